#include "posix/speaker.h"

// A build for POSIX alone leaves the speaker out, as a platform without one.
#if !defined(TITLOMAT_POSIX_ONLY) && defined(__linux__)
#include <linux/kd.h>
#include <sys/ioctl.h>
#define TITLOMAT_HAS_SPEAKER 1
#elif !defined(TITLOMAT_POSIX_ONLY) && defined(__FreeBSD__)
#include <sys/ioctl.h>
#include <sys/kbio.h>

#include "flow/run.h"
#define TITLOMAT_HAS_SPEAKER 1
#endif

namespace titlomat::posix {

#if defined(TITLOMAT_HAS_SPEAKER)

namespace {
constexpr unsigned long pit_hz = 1193180;  // the speaker's timer clock
}

#if defined(__linux__)

// Linux's console takes the timer's divisor, and sounds until it is given 0.
bool speaker_on(int fd, unsigned hz) noexcept {
    return hz > 0 && ioctl(fd, KIOCSOUND, static_cast<int>(pit_hz / hz)) == 0;
}

#else

// FreeBSD's default console, vt(4), sounds no KIOCSOUND at all, and syscons
// takes it in Hz. Both sound KDMKTONE, the timer's divisor in the low 16 bits
// (19 Hz and up) and the length in milliseconds in the high 16, for that
// long: the run's tone, which speaker_off may cut short.
bool speaker_on(int fd, unsigned hz) noexcept {
    return hz > 0 && ioctl(fd, KDMKTONE, static_cast<int>(pit_hz / hz | tone_ms << 16)) == 0;
}

#endif

// Silences Linux's speaker and a tone of syscons; vt(4) takes it and does
// nothing, its tone ending at its own time.
void speaker_off(int fd) noexcept { ioctl(fd, KIOCSOUND, 0); }

#else

bool speaker_on(int, unsigned) noexcept { return false; }

void speaker_off(int) noexcept {}

#endif

}  // namespace titlomat::posix
