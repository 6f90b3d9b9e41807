// The run's signal handlers. They only set flags and write a byte to a wake
// pipe, so that a wait can never miss them; the faults alone restore the
// terminal in the handler, since nothing after them can be trusted to.
#pragma once

namespace titlomat::posix {

// Installs the handlers, leaving alone every signal that was ignored when
// the program started: under nohup a hang-up stays harmless, and with the
// interrupt signal ignored the interrupt key is no break request.
void install_handlers(int wake_fd);
// Puts back what was there before.
void remove_handlers() noexcept;

bool break_requested() noexcept;
void clear_break() noexcept;

// A signal that is to end the program once the terminal is restored, or 0.
int ending_signal() noexcept;

struct SignalEvents {
    bool stop = false;       // the suspend key (or SIGTSTP)
    bool continued = false;  // SIGCONT
    bool resized = false;    // SIGWINCH
};
// What came since the last call.
SignalEvents take_signal_events() noexcept;

// Stops the program as SIGTSTP would, and returns once it is continued.
void stop_now() noexcept;

// Ends the process by `signal` as its default action would.
[[noreturn]] void end_by_signal(int signal) noexcept;

}  // namespace titlomat::posix
