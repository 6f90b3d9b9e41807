// Waiting: for the terminal, for the wake pipe of the signal handlers, or
// for a deadline on the monotonic clock.
#pragma once

#include <signal.h>
#include <time.h>

namespace titlomat::posix {

timespec monotonic_now() noexcept;
timespec plus_ms(timespec t, long long ms) noexcept;
timespec plus_ns(timespec t, long long ns) noexcept;
// Time since `then`, never below 0.
long long ns_since(const timespec& then) noexcept;
// Time left until `deadline`, never below 0.
long long ns_until(const timespec& deadline) noexcept;

enum class Ready {
    input,    // the terminal has a byte to read, or has gone away
    wake,     // a signal came
    hung_up,  // the terminal went away (seen while not watching for input)
    timeout,
};

// Whether the waits below can watch `fd`: select() cannot watch a
// descriptor at or past FD_SETSIZE.
bool can_watch(int fd) noexcept;

// Waits up to `timeout_ms` (-1: no limit) for a byte on `tty` (only when
// `for_input`; otherwise keys typed now stay queued, and only a hang-up is
// seen, where the platform tells it apart) or a byte on `wake`.
Ready wait_for(int tty, bool for_input, int wake, int timeout_ms) noexcept;

// Waits until `tty` takes output again, or a signal comes; false when the
// wait itself fails. A terminal that has gone away fails the write after it.
bool wait_writable(int tty, int wake) noexcept;

// Waits up to `timeout_ms` (-1: no limit) for `fd` to take output, with the
// signal mask set to `mask` while it waits (the mask in force if null), so
// that a signal unblocked only for the wait cannot come just before it and be
// missed. Returns early on a signal. Async-signal-safe.
void wait_writable_masked(int fd, int timeout_ms, const sigset_t* mask) noexcept;

// Sleeps `ns`, or less when a signal comes.
void sleep_ns(long long ns) noexcept;

// Reads and drops whatever is in the (non-blocking) wake pipe.
void drain(int fd) noexcept;

}  // namespace titlomat::posix
