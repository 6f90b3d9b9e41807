#include "console/signals-posix.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "console/tty-posix.h"

namespace titlomat::posix {
namespace {

enum class Kind { brk, stop, cont, resize, ending, fault };

struct Handled {
    int number;
    Kind kind;
};

// Every signal whose default action would end or stop the program with the
// terminal still taken, and the two that tell it to take it again. The
// real-time signals are added when the handlers are installed, as their
// numbers are known only then.
constexpr Handled fixed[] = {
    {SIGINT, Kind::brk},       {SIGTSTP, Kind::stop},   {SIGCONT, Kind::cont},   {SIGWINCH, Kind::resize},
    {SIGHUP, Kind::ending},    {SIGQUIT, Kind::ending}, {SIGTERM, Kind::ending}, {SIGUSR1, Kind::ending},
    {SIGUSR2, Kind::ending},   {SIGALRM, Kind::ending}, {SIGPIPE, Kind::ending},
#if defined(SIGVTALRM)
    {SIGVTALRM, Kind::ending},
#endif
#if defined(SIGPROF)
    {SIGPROF, Kind::ending},
#endif
#if defined(SIGXCPU)
    {SIGXCPU, Kind::ending},
#endif
#if defined(SIGXFSZ)
    {SIGXFSZ, Kind::ending},
#endif
#if defined(SIGPOLL)
    {SIGPOLL, Kind::ending},  // SIGIO on Linux; where only SIGIO exists, its default is to ignore
#endif
#if defined(SIGPWR)
    {SIGPWR, Kind::ending},
#endif
#if defined(SIGSTKFLT)
    {SIGSTKFLT, Kind::ending},
#endif
#if defined(SIGLOST)
    {SIGLOST, Kind::ending},
#endif
#if defined(SIGLIBRT)
    {SIGLIBRT, Kind::ending},
#endif
    {SIGSEGV, Kind::fault},    {SIGBUS, Kind::fault},   {SIGFPE, Kind::fault},   {SIGILL, Kind::fault},
    {SIGABRT, Kind::fault},
#if defined(SIGTRAP)
    {SIGTRAP, Kind::fault},
#endif
#if defined(SIGSYS)
    {SIGSYS, Kind::fault},
#endif
#if defined(SIGEMT)
    {SIGEMT, Kind::fault},
#endif
};

// Room for the fixed signals and every real-time one.
constexpr std::size_t most_handled = sizeof fixed / sizeof fixed[0] + 128;

Handled handled[most_handled];
std::size_t handled_count = 0;
struct sigaction previous[most_handled];
bool installed[most_handled] = {};
bool was_ignored[most_handled] = {};
sigset_t held_back_set;  // what SignalsHeld blocks; filled before any handler runs

volatile sig_atomic_t break_flag = 0;
volatile sig_atomic_t ending = 0;
volatile sig_atomic_t stop_requested = 0;
volatile sig_atomic_t continued = 0;
volatile sig_atomic_t resized = 0;
volatile sig_atomic_t wake_fd = -1;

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

extern "C" void on_signal(int signal) {
    const int saved_errno = errno;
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
    restore_terminal();
    default_action(signal);
    unblock(signal);
    raise(signal);  // a fault raised from outside would not come again by itself
}

void gather_handled() noexcept {
    handled_count = 0;
    for (const Handled& h : fixed) {
        handled[handled_count++] = h;
    }
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int number = SIGRTMIN; number <= SIGRTMAX && handled_count < most_handled; ++number) {
        handled[handled_count++] = Handled{number, Kind::ending};
    }
#endif
    sigemptyset(&held_back_set);
    sigaddset(&held_back_set, SIGTTOU);
    for (std::size_t i = 0; i < handled_count; ++i) {
        sigaddset(&held_back_set, handled[i].number);
    }
}

}  // namespace

SignalsHeld::SignalsHeld() noexcept { sigprocmask(SIG_BLOCK, &held_back_set, &before_); }

SignalsHeld::~SignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }

void install_handlers(int wake) {
    break_flag = 0;
    ending = 0;
    stop_requested = 0;
    continued = 0;
    resized = 0;
    wake_fd = wake;
    gather_handled();
    bool alternate_stack = false;
#if defined(SA_ONSTACK)
    stack_t stack{};
    stack.ss_sp = fault_stack;
    stack.ss_size = sizeof fault_stack;
    stack_set = sigaltstack(&stack, &previous_stack) == 0;
    alternate_stack = stack_set;
#endif
    // Each handler holds back the others: a fault's restore is not
    // interrupted, and the flags are set one at a time.
    sigset_t others;
    sigemptyset(&others);
    for (std::size_t i = 0; i < handled_count; ++i) {
        if (handled[i].kind != Kind::fault) {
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
        if (h.kind == Kind::fault) {
            action.sa_handler = on_fault;
            // Every other signal, SIGTTOU included, waits until the terminal
            // is restored.
            sigfillset(&action.sa_mask);
#if defined(SA_ONSTACK)
            action.sa_flags = alternate_stack ? SA_ONSTACK : 0;
#endif
        } else {
            action.sa_handler = on_signal;
            action.sa_mask = others;
            action.sa_flags = 0;  // no SA_RESTART: a signal must end a wait
        }
        installed[i] = sigaction(h.number, &action, nullptr) == 0;
    }
    (void)alternate_stack;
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
}

bool ignored_at_start(int signal) noexcept {
    for (std::size_t i = 0; i < handled_count; ++i) {
        if (handled[i].number == signal) {
            return was_ignored[i];
        }
    }
    return false;
}

bool started_without_job_control() noexcept { return ignored_at_start(SIGINT) && ignored_at_start(SIGQUIT); }

bool break_requested() noexcept { return break_flag != 0; }

void clear_break() noexcept { break_flag = 0; }

int ending_signal() noexcept { return ending; }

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

bool take_resized() noexcept {
    const bool was = resized != 0;
    resized = 0;
    return was;
}

sigset_t mask_letting_notes_in() noexcept {
    sigset_t mask;
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    for (std::size_t i = 0; i < handled_count; ++i) {
        if (installed[i] && handled[i].kind != Kind::fault) {
            sigdelset(&mask, handled[i].number);
        }
    }
    return mask;
}

Stop stop_unless_ending() noexcept {
    sigset_t held;
    sigprocmask(SIG_BLOCK, nullptr, &held);
    // What was held back comes in now: an ending signal among it is noted.
    const sigset_t open = mask_letting_notes_in();
    sigprocmask(SIG_SETMASK, &open, nullptr);
    sigprocmask(SIG_SETMASK, &held, nullptr);
    if (ending != 0) {
        return Stop::ending;
    }
    struct sigaction ours {};
    struct sigaction stop_default {};
    stop_default.sa_handler = SIG_DFL;
    sigemptyset(&stop_default.sa_mask);
    sigaction(SIGTSTP, &stop_default, &ours);
    sigset_t stop_only = held;
    sigdelset(&stop_only, SIGTSTP);
    sigprocmask(SIG_SETMASK, &stop_only, nullptr);
    raise(SIGTSTP);  // stopped here until SIGCONT
    sigprocmask(SIG_SETMASK, &held, nullptr);
    sigaction(SIGTSTP, &ours, nullptr);
    // The continue waits, held back, for the caller. Where none waits, the
    // system threw the stop away, as it does for an orphaned process group
    // (or SIGCONT is ignored and no continue can be told apart).
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    return sigismember(&pending, SIGCONT) == 1 ? Stop::continued : Stop::refused;
}

void end_by_signal(int signal) noexcept {
    default_action(signal);
    unblock(signal);
    raise(signal);
    _exit(128 + signal);  // its default action does not end a process
}

}  // namespace titlomat::posix
