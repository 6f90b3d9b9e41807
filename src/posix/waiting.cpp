#include "posix/waiting.h"

#include <unistd.h>

// poll() does not work on terminal devices on macOS; select() does
// everywhere, but cannot tell a hang-up from a key. A build for POSIX alone
// takes select() too, so that this path is built and run here.
#if defined(__APPLE__) || defined(TITLOMAT_POSIX_ONLY)
#define TITLOMAT_WAIT_WITH_SELECT 1
#include <sys/ioctl.h>
#include <sys/select.h>
#else
#include <poll.h>
#endif

#include <cerrno>
#include <initializer_list>

namespace titlomat::posix {

timespec monotonic_now() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

timespec plus_ms(timespec t, long long ms) noexcept { return plus_ns(t, ms * 1'000'000LL); }

timespec plus_ns(timespec t, long long ns) noexcept {
    t.tv_sec += static_cast<time_t>(ns / 1'000'000'000LL);
    t.tv_nsec += static_cast<long>(ns % 1'000'000'000LL);
    if (t.tv_nsec >= 1'000'000'000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1'000'000'000L;
    }
    return t;
}

namespace {
// From `from` to `to`, never below 0.
long long ns_between(const timespec& from, const timespec& to) noexcept {
    const long long ns = (to.tv_sec - from.tv_sec) * 1'000'000'000LL + (to.tv_nsec - from.tv_nsec);
    return ns < 0 ? 0 : ns;
}
}  // namespace

long long ns_since(const timespec& then) noexcept { return ns_between(then, monotonic_now()); }

long long ns_until(const timespec& deadline) noexcept { return ns_between(monotonic_now(), deadline); }

#if defined(TITLOMAT_WAIT_WITH_SELECT)

namespace {

int select_on(int read_a, int read_b, int write_fd, int timeout_ms) noexcept {
    fd_set readable;
    fd_set writable;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    int highest = -1;
    for (const int fd : {read_a, read_b}) {
        if (fd >= 0) {
            FD_SET(fd, &readable);
            highest = fd > highest ? fd : highest;
        }
    }
    if (write_fd >= 0) {
        FD_SET(write_fd, &writable);
        highest = write_fd > highest ? write_fd : highest;
    }
    timeval timeout{timeout_ms / 1000, static_cast<suseconds_t>((timeout_ms % 1000) * 1000)};
    const int ready = select(highest + 1, &readable, &writable, nullptr, timeout_ms < 0 ? nullptr : &timeout);
    if (ready <= 0) {
        return ready;
    }
    int which = 0;
    if (read_a >= 0 && FD_ISSET(read_a, &readable)) {
        which |= 1;
    }
    if (read_b >= 0 && FD_ISSET(read_b, &readable)) {
        which |= 2;
    }
    if (write_fd >= 0 && FD_ISSET(write_fd, &writable)) {
        which |= 4;
    }
    return which;
}

Ready from_select(int ready) noexcept {
    if (ready < 0) {
        return errno == EINTR ? Ready::wake : Ready::hung_up;
    }
    if (ready == 0) {
        return Ready::timeout;
    }
    return (ready & 2) != 0 ? Ready::wake : Ready::input;
}

// Keys that stay queued keep the terminal readable, so a select() that is to
// see a hang-up but leave keys alone looks at the terminal only now and then.
constexpr int hang_up_check_ms = 100;

}  // namespace

bool can_watch(int fd) noexcept { return fd >= 0 && fd < FD_SETSIZE; }

Ready wait_for(int tty, bool for_input, int wake, int timeout_ms) noexcept {
    const Ready ready = from_select(select_on(tty, wake, -1, timeout_ms));
    if (for_input || ready != Ready::input) {
        return ready;
    }
    // Readable with nothing to read: the terminal has gone away.
    int waiting = 0;
#if defined(FIONREAD)
    if (ioctl(tty, FIONREAD, &waiting) != 0) {
        waiting = 0;
    }
#else
    waiting = 1;  // no way to tell: take it for keys
#endif
    if (waiting == 0) {
        // Unless a signal came meanwhile: the quit and suspend keys' handler
        // empties the queue that made the terminal readable.
        return from_select(select_on(-1, wake, -1, 0)) == Ready::wake ? Ready::wake : Ready::hung_up;
    }
    const int slice = timeout_ms < 0 || timeout_ms > hang_up_check_ms ? hang_up_check_ms : timeout_ms;
    const Ready later = from_select(select_on(-1, wake, -1, slice));
    return later == Ready::input ? Ready::wake : later;
}

bool wait_writable(int tty, int wake) noexcept {
    const int ready = select_on(-1, wake, tty, -1);
    return ready >= 0 || errno == EINTR;
}

void wait_writable_masked(int fd, int timeout_ms, const sigset_t* mask) noexcept {
    if (!can_watch(fd)) {
        return;
    }
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(fd, &writable);
    const timespec timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1'000'000L};
    pselect(fd + 1, nullptr, &writable, nullptr, timeout_ms < 0 ? nullptr : &timeout, mask);
}

#else

bool can_watch(int fd) noexcept { return fd >= 0; }

namespace {
bool lost(short revents) { return (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0; }
}  // namespace

Ready wait_for(int tty, bool for_input, int wake, int timeout_ms) noexcept {
    pollfd fds[2] = {{tty, static_cast<short>(for_input ? POLLIN : 0), 0}, {wake, POLLIN, 0}};
    const int ready = poll(fds, 2, timeout_ms);
    if (ready < 0) {
        return errno == EINTR ? Ready::wake : Ready::hung_up;
    }
    if (ready == 0) {
        return Ready::timeout;
    }
    if (fds[1].revents != 0) {
        return Ready::wake;
    }
    if ((fds[0].revents & POLLIN) != 0) {
        return Ready::input;
    }
    return lost(fds[0].revents) ? (for_input ? Ready::input : Ready::hung_up) : Ready::wake;
}

bool wait_writable(int tty, int wake) noexcept {
    pollfd fds[2] = {{tty, POLLOUT, 0}, {wake, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
        return errno == EINTR;
    }
    return (fds[0].revents & POLLOUT) != 0 || !lost(fds[0].revents);
}

void wait_writable_masked(int fd, int timeout_ms, const sigset_t* mask) noexcept {
    pollfd out{fd, POLLOUT, 0};
    const timespec timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1'000'000L};
    ppoll(&out, 1, timeout_ms < 0 ? nullptr : &timeout, mask);
}

#endif

void sleep_ns(long long ns) noexcept {
    const timespec span{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    nanosleep(&span, nullptr);
}

void drain(int fd) noexcept {
    char sink[64];
    while (read(fd, sink, sizeof sink) > 0) {
    }
}

}  // namespace titlomat::posix
