#include "console/signals-posix.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

#include "console/tty-posix.h"

namespace titlomat::posix {
namespace {

enum class Kind { brk, stop, cont, resize, ending, fault };

struct Handled {
    int number;
    Kind kind;
};

// Every signal whose default action would end or stop the program with the
// terminal still taken, and the two that tell it to take it again.
constexpr Handled handled[] = {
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
    {SIGSEGV, Kind::fault},    {SIGBUS, Kind::fault},   {SIGFPE, Kind::fault},   {SIGILL, Kind::fault},
    {SIGABRT, Kind::fault},
#if defined(SIGTRAP)
    {SIGTRAP, Kind::fault},
#endif
#if defined(SIGSYS)
    {SIGSYS, Kind::fault},
#endif
};

struct sigaction previous[std::size(handled)];
bool installed[std::size(handled)] = {};

volatile sig_atomic_t break_flag = 0;
volatile sig_atomic_t ending = 0;
volatile sig_atomic_t stop_requested = 0;
volatile sig_atomic_t continued = 0;
volatile sig_atomic_t resized = 0;
volatile sig_atomic_t wake_fd = -1;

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

#if defined(SA_ONSTACK)
// Room for the fault handler when the fault is the stack running out.
alignas(16) char fault_stack[64 * 1024];
#endif

}  // namespace

void install_handlers(int wake) {
    break_flag = 0;
    ending = 0;
    stop_requested = 0;
    continued = 0;
    resized = 0;
    wake_fd = wake;
    bool alternate_stack = false;
#if defined(SA_ONSTACK)
    stack_t stack{};
    stack.ss_sp = fault_stack;
    stack.ss_size = sizeof fault_stack;
    alternate_stack = sigaltstack(&stack, nullptr) == 0;
#endif
    for (std::size_t i = 0; i < std::size(handled); ++i) {
        const Handled& h = handled[i];
        if (sigaction(h.number, nullptr, &previous[i]) != 0 || previous[i].sa_handler == SIG_IGN) {
            continue;  // ignored when the program started: it stays ignored
        }
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        if (h.kind == Kind::fault) {
            action.sa_handler = on_fault;
            // Any other signal waits until the terminal is restored.
            sigfillset(&action.sa_mask);
#if defined(SA_ONSTACK)
            action.sa_flags = alternate_stack ? SA_ONSTACK : 0;
#endif
        } else {
            action.sa_handler = on_signal;
            for (const Handled& other : handled) {
                if (other.kind != Kind::fault) {
                    sigaddset(&action.sa_mask, other.number);
                }
            }
            action.sa_flags = 0;  // no SA_RESTART: a signal must end a wait
        }
        installed[i] = sigaction(h.number, &action, nullptr) == 0;
    }
    (void)alternate_stack;
}

void remove_handlers() noexcept {
    for (std::size_t i = 0; i < std::size(handled); ++i) {
        if (installed[i]) {
            sigaction(handled[i].number, &previous[i], nullptr);
            installed[i] = false;
        }
    }
    wake_fd = -1;
}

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

void stop_now() noexcept {
    struct sigaction ours {};
    struct sigaction stop_default {};
    stop_default.sa_handler = SIG_DFL;
    sigemptyset(&stop_default.sa_mask);
    sigaction(SIGTSTP, &stop_default, &ours);
    unblock(SIGTSTP);
    raise(SIGTSTP);  // stopped here until SIGCONT
    sigaction(SIGTSTP, &ours, nullptr);
}

void end_by_signal(int signal) noexcept {
    default_action(signal);
    unblock(signal);
    raise(signal);
    _exit(128 + signal);  // its default action does not end a process
}

}  // namespace titlomat::posix
