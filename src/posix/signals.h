// The run's signal handlers. They only set flags and write a byte to a wake
// pipe, so that a wait can never miss them; the faults alone restore the
// terminal in the handler, since nothing after them can be trusted to.
//
// The words used here and by the rest of the backend:
//   handled        given a handler of the program's: every signal whose
//                  default action ends or stops it, but those ignored at start
//   deferred       handled by a flag alone: the handler notes the signal, and
//                  the run acts on it at its next look (end_if_signalled(),
//                  take_signal_events(), break_requested())
//   ending signal  a deferred one whose default action ends the program: the
//                  run restores the terminal and ends by it
//   fault          SIGSEGV, SIGBUS and the like: restored and ended in the
//                  handler itself
//   break request  SIGINT, the interrupt key: "^C" and exit 255, no signal
//   stop           SIGTSTP, the suspend key: the terminal restored for the
//                  shell, as ncurses' endwin() leaves it, and taken again once
//                  continued (SIGCONT)
//   blocked        held back by the signal mask, and let in again later
#pragma once

#include <signal.h>

namespace titlomat::posix {

// Puts the terminal back; async-signal-safe, as the fault handler calls it.
using RestoreTerminal = void (*)() noexcept;

// Installs the handlers for every signal whose default action would end or
// stop the program with the terminal taken, leaving alone every signal that
// was ignored when the program started: under nohup a hang-up stays
// harmless, and with the interrupt signal ignored the interrupt key is no
// break request. A fault runs `restore` before it ends the program. The
// quit and suspend keys throw away what was typed on `keyboard_fd` and not
// yet read, as the terminal itself does for a program that reads no keys.
// Called once in the program's life.
void install_handlers(int wake_fd, int keyboard_fd, RestoreTerminal restore);
// Puts back what was there before, the signal stack included.
void remove_handlers() noexcept;

// Whether `signal` was ignored when the handlers were installed.
bool ignored_at_start(int signal) noexcept;

// Interrupt and quit both ignored: as a shell without job control starts an
// asynchronous list, which it goes on without waiting for and leaves behind
// in the background. Also as `trap '' INT QUIT` starts one in the foreground.
bool interrupt_and_quit_ignored() noexcept;

bool break_requested() noexcept;
void clear_break() noexcept;

// A signal that is to end the program once the terminal is restored, or 0.
int ending_signal() noexcept;

// An ending signal came, ending_signal(): raised again once the terminal is
// restored.
struct EndedBySignal {};

// Throws EndedBySignal when an ending signal has come.
void end_if_signalled();

struct SignalEvents {
    bool stop = false;       // the suspend key (or SIGTSTP)
    bool continued = false;  // SIGCONT
    bool resized = false;    // SIGWINCH
};
// What came since the last call.
SignalEvents take_signal_events() noexcept;

// The mask in force with every handled signal let in: for a wait, with the
// handled signals blocked, that an ending signal is to cut short. A fault's
// handler restores the terminal and ends the program in the wait itself.
// Async-signal-safe.
sigset_t mask_letting_signals_in() noexcept;

enum class Stop {
    continued,  // stopped and continued, or continued before the stop
    ending,     // an ending signal came: the run is to end by it
    discarded,  // the system discarded the stop, as it does for an orphaned process group
};
// With the handled signals blocked: stops the program as SIGTSTP would,
// unless an ending signal or a continue has come, also one blocked until
// now; a stop would throw the continue away. A fault that has come ends the
// program here. A signal that comes from the last look on waits for the
// continue.
Stop stop_unless_ending() noexcept;

// Ends the process by `signal` as its default action would.
[[noreturn]] void end_by_signal(int signal) noexcept;

// Holds back every handled signal, and SIGTTOU, for as long as it lives: the
// terminal changes hands meanwhile, and a signal that comes waits until the
// change is complete. Async-signal-safe. With SIGTTOU blocked, a program in
// the background may set the modes too; taking the terminal checks the
// foreground before.
class SignalsBlocked {
public:
    SignalsBlocked() noexcept;
    ~SignalsBlocked();
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t before_;
};

}  // namespace titlomat::posix
