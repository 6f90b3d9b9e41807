#include "posix/speaker.h"

// A build for POSIX alone leaves the speaker out, as a platform without one.
#if !defined(TITLOMAT_POSIX_ONLY) && defined(__linux__)
#include <linux/kd.h>
#include <sys/ioctl.h>
#define TITLOMAT_HAS_SPEAKER 1
#elif !defined(TITLOMAT_POSIX_ONLY) && defined(__FreeBSD__)
#include <sys/ioctl.h>
#include <sys/kbio.h>
#define TITLOMAT_HAS_SPEAKER 1
#endif

namespace titlomat::posix {

#if defined(TITLOMAT_HAS_SPEAKER)

namespace {
constexpr unsigned long pit_hz = 1193180;  // the speaker's timer clock
}

bool speaker_on(int fd, unsigned hz) noexcept {
    return hz > 0 && ioctl(fd, KIOCSOUND, static_cast<int>(pit_hz / hz)) == 0;
}

void speaker_off(int fd) noexcept { ioctl(fd, KIOCSOUND, 0); }

#else

bool speaker_on(int, unsigned) noexcept { return false; }

void speaker_off(int) noexcept {}

#endif

}  // namespace titlomat::posix
