#include "posix/signals.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <iterator>

namespace titlomat::posix {
namespace {

// Every signal whose default action would end or stop the program with the
// terminal still taken, and the two that tell it to take it again: deferred,
// their handler notes a flag. The real-time signals are added when the
// handlers are installed, as their numbers are known only then.
constexpr int deferred[] = {
    SIGINT,    SIGTSTP, SIGCONT, SIGWINCH, SIGHUP, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE,
#if defined(SIGVTALRM)
    SIGVTALRM,
#endif
#if defined(SIGPROF)
    SIGPROF,
#endif
#if defined(SIGXCPU)
    SIGXCPU,
#endif
#if defined(SIGXFSZ)
    SIGXFSZ,
#endif
#if defined(SIGPOLL)
    SIGPOLL,  // SIGIO on Linux; where only SIGIO exists, its default is to ignore
#endif
#if defined(SIGPWR)
    SIGPWR,
#endif
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
#if defined(SIGLOST)
    SIGLOST,
#endif
#if defined(SIGLIBRT)
    SIGLIBRT,
#endif
};

// The faults: nothing after them can be trusted, so their handler restores
// the terminal itself.
constexpr int faults[] = {
    SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT,
#if defined(SIGTRAP)
    SIGTRAP,
#endif
#if defined(SIGSYS)
    SIGSYS,
#endif
#if defined(SIGEMT)
    SIGEMT,
#endif
};

struct Handled {
    int number;
    bool fault;
};

// Room for the signals above and every real-time one.
constexpr std::size_t most_handled = std::size(deferred) + std::size(faults) + 128;

Handled handled[most_handled];
std::size_t handled_count = 0;
struct sigaction previous[most_handled];
bool installed[most_handled] = {};
bool was_ignored[most_handled] = {};
sigset_t blocked_set;  // what SignalsBlocked blocks; filled before any handler runs

volatile sig_atomic_t break_flag = 0;
volatile sig_atomic_t ending = 0;
volatile sig_atomic_t stop_requested = 0;
volatile sig_atomic_t continued = 0;
volatile sig_atomic_t resized = 0;
volatile sig_atomic_t wake_fd = -1;
volatile sig_atomic_t keyboard_fd = -1;
RestoreTerminal restore_for_fault = nullptr;

#if defined(SA_ONSTACK)
// Room for the fault handler when the fault is the stack running out.
alignas(16) char fault_stack[64 * 1024];
stack_t previous_stack{};
bool stack_set = false;
#endif

void default_action(int signal) noexcept {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

void unblock(int signal) noexcept {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// Sent by a process (kill, sigqueue, raise), not made by the terminal
// from a key.
bool sent_by_a_process(const siginfo_t* info) noexcept {
    switch (info->si_code) {
        case SI_USER:
        case SI_QUEUE:
#if defined(SI_TKILL)
        case SI_TKILL:
#endif
#if defined(SI_LWP)
        case SI_LWP:
#endif
            return true;
        default: return false;
    }
}

extern "C" void on_signal(int signal, siginfo_t* info, void*) {
    const int saved_errno = errno;
    // The run's modes keep the terminal from flushing on these keys, so
    // that none of the run's output is lost: the typed-ahead input goes
    // here instead, as the keyboard meant it to.
    if ((signal == SIGQUIT || signal == SIGTSTP) && info != nullptr && !sent_by_a_process(info) && keyboard_fd >= 0) {
        tcflush(keyboard_fd, TCIFLUSH);
    }
    switch (signal) {
        case SIGINT: break_flag = 1; break;
        case SIGTSTP: stop_requested = 1; break;
        case SIGCONT: continued = 1; break;
        case SIGWINCH: resized = 1; break;
        default:
            if (ending == 0) {
                ending = signal;
            }
            break;
    }
    if (wake_fd >= 0) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t n = write(wake_fd, &byte, 1);
    }
    errno = saved_errno;
}

extern "C" void on_fault(int signal) {
    if (restore_for_fault != nullptr) {
        restore_for_fault();
    }
    default_action(signal);
    unblock(signal);
    raise(signal);  // a fault raised from outside would not come again by itself
}

void gather_handled() noexcept {
    handled_count = 0;
    for (const int number : deferred) {
        handled[handled_count++] = Handled{number, false};
    }
    for (const int number : faults) {
        handled[handled_count++] = Handled{number, true};
    }
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int number = SIGRTMIN; number <= SIGRTMAX && handled_count < most_handled; ++number) {
        handled[handled_count++] = Handled{number, false};
    }
#endif
    sigemptyset(&blocked_set);
    sigaddset(&blocked_set, SIGTTOU);
    for (std::size_t i = 0; i < handled_count; ++i) {
        sigaddset(&blocked_set, handled[i].number);
    }
}

}  // namespace

SignalsBlocked::SignalsBlocked() noexcept { sigprocmask(SIG_BLOCK, &blocked_set, &before_); }

SignalsBlocked::~SignalsBlocked() { sigprocmask(SIG_SETMASK, &before_, nullptr); }

// Once: the flags still have the values they start with.
void install_handlers(int wake, int keyboard, RestoreTerminal restore) {
    restore_for_fault = restore;
    keyboard_fd = keyboard;
    wake_fd = wake;
    gather_handled();
#if defined(SA_ONSTACK)
    stack_t stack{};
    stack.ss_sp = fault_stack;
    stack.ss_size = sizeof fault_stack;
    stack_set = sigaltstack(&stack, &previous_stack) == 0;
    const int fault_flags = stack_set ? SA_ONSTACK : 0;
#else
    const int fault_flags = 0;
#endif
    // Each handler holds back the others: a fault's restore is not
    // interrupted, and the flags are set one at a time.
    sigset_t others;
    sigemptyset(&others);
    for (std::size_t i = 0; i < handled_count; ++i) {
        if (!handled[i].fault) {
            sigaddset(&others, handled[i].number);
        }
    }
    for (std::size_t i = 0; i < handled_count; ++i) {
        const Handled& h = handled[i];
        installed[i] = false;
        was_ignored[i] = false;
        if (sigaction(h.number, nullptr, &previous[i]) != 0) {
            continue;
        }
        if (previous[i].sa_handler == SIG_IGN) {
            was_ignored[i] = true;  // ignored when the program started: it stays ignored
            continue;
        }
        struct sigaction action {};
        if (h.fault) {
            action.sa_handler = on_fault;
            // Every other signal, SIGTTOU included, waits until the terminal
            // is restored.
            sigfillset(&action.sa_mask);
            action.sa_flags = fault_flags;
        } else {
            action.sa_sigaction = on_signal;
            action.sa_mask = others;
            action.sa_flags = SA_SIGINFO;  // no SA_RESTART: a signal must end a wait
        }
        installed[i] = sigaction(h.number, &action, nullptr) == 0;
    }
}

void remove_handlers() noexcept {
    for (std::size_t i = 0; i < handled_count; ++i) {
        if (installed[i]) {
            sigaction(handled[i].number, &previous[i], nullptr);
            installed[i] = false;
        }
    }
#if defined(SA_ONSTACK)
    if (stack_set) {
        sigaltstack(&previous_stack, nullptr);
        stack_set = false;
    }
#endif
    wake_fd = -1;
    keyboard_fd = -1;
}

bool ignored_at_start(int signal) noexcept {
    for (std::size_t i = 0; i < handled_count; ++i) {
        if (handled[i].number == signal) {
            return was_ignored[i];
        }
    }
    return false;
}

bool interrupt_and_quit_ignored() noexcept { return ignored_at_start(SIGINT) && ignored_at_start(SIGQUIT); }

bool break_requested() noexcept { return break_flag != 0; }

void clear_break() noexcept { break_flag = 0; }

int ending_signal() noexcept { return ending; }

void end_if_signalled() {
    if (ending_signal() != 0) {
        throw EndedBySignal{};
    }
}

SignalEvents take_signal_events() noexcept {
    SignalEvents events;
    events.stop = stop_requested != 0;
    events.continued = continued != 0;
    events.resized = resized != 0;
    stop_requested = 0;
    continued = 0;
    resized = 0;
    return events;
}

sigset_t mask_letting_signals_in() noexcept {
    sigset_t mask;
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    for (std::size_t i = 0; i < handled_count; ++i) {
        if (installed[i]) {
            sigdelset(&mask, handled[i].number);
        }
    }
    return mask;
}

namespace {

// Whether a handled signal waits in `pending`, the suspend key's aside.
bool handled_pending(const sigset_t& pending) noexcept {
    for (std::size_t i = 0; i < handled_count; ++i) {
        if (installed[i] && handled[i].number != SIGTSTP && sigismember(&pending, handled[i].number) == 1) {
            return true;
        }
    }
    return false;
}

}  // namespace

Stop stop_unless_ending() noexcept {
    sigset_t blocked_now;
    sigprocmask(SIG_BLOCK, nullptr, &blocked_now);
    // A suspend key that waits stays for the stop itself: one stop for both.
    // A fault that waits ends the program here, as an ending signal does.
    sigset_t open = mask_letting_signals_in();
    sigaddset(&open, SIGTSTP);
    sigset_t pending{};  // filled in whole by sigpending()
    do {
        // What was blocked comes in now: an ending signal among it, or a
        // continue that came before the stop it was meant to end, is noted.
        sigprocmask(SIG_SETMASK, &open, nullptr);
        sigprocmask(SIG_SETMASK, &blocked_now, nullptr);
        if (ending != 0) {
            return Stop::ending;
        }
        if (continued != 0) {
            continued = 0;
            return Stop::continued;
        }
        // The stop throws a waiting continue away: whatever came meanwhile
        // is let in first. What comes after this look waits for the continue.
        sigpending(&pending);
    } while (handled_pending(pending));
    struct sigaction ours {};
    struct sigaction stop_default {};
    stop_default.sa_handler = SIG_DFL;
    sigemptyset(&stop_default.sa_mask);
    sigaction(SIGTSTP, &stop_default, &ours);
    sigset_t stop_only = blocked_now;
    sigdelset(&stop_only, SIGTSTP);
    // Raised while blocked, it joins a suspend key that waits: one stop.
    raise(SIGTSTP);
    sigprocmask(SIG_SETMASK, &stop_only, nullptr);  // stopped here until SIGCONT
    sigprocmask(SIG_SETMASK, &blocked_now, nullptr);
    sigaction(SIGTSTP, &ours, nullptr);
    // The continue waits, blocked. Where none waits, the system threw the
    // stop away, as it does for an orphaned process group (or SIGCONT is
    // ignored and no continue can be told apart).
    sigpending(&pending);
    const bool stopped = sigismember(&pending, SIGCONT) == 1;
    // The continue comes in, and what came during the stop: the continue is
    // the one that ended this stop.
    sigprocmask(SIG_SETMASK, &open, nullptr);
    sigprocmask(SIG_SETMASK, &blocked_now, nullptr);
    continued = 0;
    if (ending != 0) {
        return Stop::ending;
    }
    return stopped ? Stop::continued : Stop::discarded;
}

void end_by_signal(int signal) noexcept {
    default_action(signal);
    unblock(signal);
    raise(signal);
    _exit(128 + signal);  // its default action does not end a process
}

}  // namespace titlomat::posix
