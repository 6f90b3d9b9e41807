#include "e2e/pty_terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// A process's state and its pending signals: /proc on Linux, the kernel's
// process table elsewhere. The orphan's reaper: the harness itself, where the
// system lets a process take that part.
#if defined(__linux__)
#include <sys/prctl.h>
#include <sys/syscall.h>
#elif defined(__FreeBSD__)
#include <sys/procctl.h>
#include <sys/sysctl.h>
#include <sys/user.h>
#elif defined(__APPLE__)
#include <sys/sysctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <stdexcept>

#include "support/spaceless_path.h"

namespace titlomat::e2e {
namespace {

// What the session leader tells the harness about the program it runs.
struct Report {
    char kind;  // 'P' started (pid), 'S' stopped, 'E' ended
    pid_t pid;
    int status;
    long cpu_us;
    long peak_rss_kib;
    long write_calls;
};

#if defined(__linux__)
// The program's count of write system calls, read while it is a zombie.
long write_calls_of(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/io";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    char text[512] = {};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    const char* at = n > 0 ? std::strstr(text, "syscw: ") : nullptr;
    return at == nullptr ? -1 : std::strtol(at + 7, nullptr, 10);
}
#endif

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

Ending ending_from(int status, long cpu_us, long peak_rss_kib, long write_calls) {
    Ending e;
    e.signalled = WIFSIGNALED(status);
    e.value = e.signalled ? WTERMSIG(status) : WEXITSTATUS(status);
    e.cpu_ms = static_cast<double>(cpu_us) / 1000.0;
    e.peak_rss_kib = peak_rss_kib;
    e.write_calls = write_calls;
    return e;
}

long cpu_us_of(const rusage& usage) {
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000L + usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
}

void write_report(int fd, const Report& report) {
    [[maybe_unused]] const ssize_t n = write(fd, &report, sizeof report);
}

// In the job's process, just forked: the program with the launch's streams
// and signal dispositions.
[[noreturn]] void exec_program(const char* program, const Launch& launch) {
    for (const std::string& variable : launch.environment) {
        putenv(const_cast<char*>(variable.c_str()));  // the launch outlives the exec
    }
    if (!launch.preload.empty()) {
        // A program run under an emulator gets the library from the wrapper
        // that starts it: the emulator itself is not to load it.
        if (program_is_emulated()) {
            setenv("TITLOMAT_GUEST_PRELOAD", launch.preload.c_str(), 1);
        } else {
#if defined(__APPLE__)
            // dyld's: the library's __interpose section names its stand-ins.
            // (It strips this from programs it protects, /bin/sh among them:
            // the library goes to the program itself, never through a shell.)
            setenv("DYLD_INSERT_LIBRARIES", launch.preload.c_str(), 1);
#else
            setenv("LD_PRELOAD", launch.preload.c_str(), 1);
#endif
            // A sanitized program wants its runtime first of all libraries.
            const char* asan = std::getenv("ASAN_OPTIONS");
            std::string options = asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : std::string();
            setenv("ASAN_OPTIONS", (options + "verify_asan_link_order=0").c_str(), 1);
        }
    }
    if (launch.open_descriptors > 0) {
        // Spare descriptors up to the one asked for, so that the program's
        // own come above it.
        rlimit files{};
        getrlimit(RLIMIT_NOFILE, &files);
        const rlim_t wanted = static_cast<rlim_t>(launch.open_descriptors) + 64;
        if (files.rlim_cur < wanted) {
            files.rlim_cur = wanted;
            files.rlim_max = std::max(files.rlim_max, wanted);
            setrlimit(RLIMIT_NOFILE, &files);
        }
        // Those the exec would close too; the ones it keeps are meant for
        // the program.
        for (int fd = 3; fd <= launch.open_descriptors; ++fd) {
            const int flags = fcntl(fd, F_GETFD);
            if (flags < 0 || (flags & FD_CLOEXEC) != 0) {
                dup2(STDERR_FILENO, fd);
            }
        }
    }
    // What the test run itself was started with (a shell's `&` ignores
    // SIGINT and SIGQUIT) is not what the case starts the program with.
    for (const int number : {SIGINT, SIGQUIT, SIGTERM, SIGTTOU}) {
        signal(number, SIG_DFL);
    }
    sigset_t mask;
    sigemptyset(&mask);
    for (const int number : launch.blocked_signals) {
        sigaddset(&mask, number);  // kept across exec too
    }
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    for (const int number : launch.ignored_signals) {
        signal(number, SIG_IGN);  // kept across exec, as nohup relies on
    }
    if (launch.stdin_from_null) {
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        close(null);
    }
    if (launch.stdin_closed) {
        close(STDIN_FILENO);
    }
    if (!launch.output_file.empty()) {
        const int out = open(launch.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        close(out);
    }
    if (launch.output_held) {
        tcflow(STDERR_FILENO, TCOOFF);
    }
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    std::vector<char*> argv = {const_cast<char*>(program)};
    for (const std::string& argument : launch.arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    execv(program, argv.data());
    _exit(127);
}

// Reports each stop of `job` and then its end, as its parent.
[[noreturn]] void report_on(pid_t job, int reports) {
    for (;;) {
        long write_calls = -1;
#if defined(__linux__)
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(job), &info, WEXITED | WSTOPPED | WNOWAIT) < 0) {
            if (errno == EINTR) {
                continue;
            }
            _exit(1);
        }
        // Still unreaped: its counters can be read now.
        write_calls = info.si_code == CLD_STOPPED ? 0 : write_calls_of(job);
#endif
        int status = 0;
        rusage usage{};
        pid_t reaped = -1;
        while ((reaped = wait4(job, &status, WUNTRACED, &usage)) < 0 && errno == EINTR) {
        }
        if (reaped < 0) {
            _exit(1);
        }
        if (WIFSTOPPED(status)) {
            write_report(reports, Report{'S', job, status, 0, 0, 0});
            continue;
        }
        write_report(reports, Report{'E', job, status, cpu_us_of(usage), usage.ru_maxrss, write_calls});
        _exit(0);
    }
}

bool is_orphan_start(Start start) {
    return start == Start::orphaned || start == Start::orphaned_in_foreground ||
           start == Start::background_then_orphaned;
}

// An orphaned background start, as `sh -c 'titlomat &'` from an interactive
// shell makes one: a job in a process group of its own whose parent is gone
// by the time the program runs. Its end is reaped by the harness, which the
// orphan comes back to. The group is orphaned only once the middle process,
// a member whose parent is in the session, is gone: the program starts once
// the session leader has reaped it. macOS lets no process take in orphans:
// there the parent leaves the session instead, which orphans the job's group
// just as well (no parent of a member is in the session), and reaps the job
// itself. Start::background_then_orphaned starts the program at once, and the
// middle process, its shell, goes only when the harness asks (orphan()).
[[noreturn]] void start_orphan(const char* program, const Launch& launch, int reports, int commands) {
    const bool at_once = launch.start == Start::background_then_orphaned;
    int gate[2];  // the job starts the program at its end of file
    if (!cloexec_pipe(gate)) {
        _exit(1);
    }
    const pid_t middle = fork();
    if (middle == 0) {
#if !defined(__APPLE__)
        setpgid(0, 0);
        if (launch.start == Start::orphaned_in_foreground) {
            signal(SIGTTOU, SIG_IGN);
            tcsetpgrp(STDIN_FILENO, getpgrp());
        }
        if (at_once) {
            // The terminal stops the whole process group: the shell, which
            // waits in it for the harness, is not stopped with its job (the
            // job starts the program with the signal's default action).
            signal(SIGTTOU, SIG_IGN);
        }
#endif
        const pid_t job = fork();
        if (job == 0) {
            close(gate[1]);
#if defined(__APPLE__)
            setpgid(0, 0);
#endif
            char byte = 0;
            while (!at_once && read(gate[0], &byte, 1) < 0 && errno == EINTR) {
            }
            signal(SIGHUP, SIG_DFL);  // the session leader's own is no program's
            exec_program(program, launch);
        }
#if defined(__APPLE__)
        setpgid(job, job);
        if (setsid() < 0) {
            _exit(1);
        }
        write_report(reports, Report{'P', job, 0, 0, 0, 0});
        close(gate[1]);
        report_on(job, reports);
#else
        close(gate[1]);
        write_report(reports, Report{'P', job, 0, 0, 0, 0});
        if (at_once) {
            // The shell stays until the harness orphans its job.
            char byte = 0;
            while (read(commands, &byte, 1) < 0 && errno == EINTR) {
            }
        }
        _exit(0);
#endif
    }
#if defined(__APPLE__)
    close(gate[1]);
#endif
    waitpid(middle, nullptr, 0);
    close(gate[1]);  // reaped: the job's group has no member with a parent in the session
    // The terminal taken back, as a shell takes it, when the harness asks
    // for it; the orphan's group is the middle one's.
    signal(SIGTTOU, SIG_IGN);
    char byte = 0;
    while (read(commands, &byte, 1) == 1) {
        tcsetpgrp(STDIN_FILENO, byte == 'f' ? middle : getpgrp());
    }
    for (;;) {
        pause();  // the session lives on while the program runs
    }
}

volatile sig_atomic_t hang_up_to = 0;  // the job's process group

extern "C" void pass_hang_up_on(int) {
    if (hang_up_to > 0) {
        kill(-hang_up_to, SIGHUP);
        kill(-hang_up_to, SIGCONT);
    }
}

// In the forked session leader: start the program as a job, as a
// job-control shell does, and report on it until it ends.
[[noreturn]] void lead_session(const char* program, const Launch& launch, int reports, int commands) {
    signal(SIGHUP, SIG_IGN);  // outlive a hang-up, to tell how the program took it
    if (is_orphan_start(launch.start)) {
        start_orphan(program, launch, reports, commands);
    }
    const pid_t job = fork();
    if (job == 0) {
        setpgid(0, 0);
        if (launch.start == Start::foreground) {
            signal(SIGTTOU, SIG_IGN);
            tcsetpgrp(STDIN_FILENO, getpid());
            signal(SIGTTOU, SIG_DFL);
        }
        signal(SIGHUP, SIG_DFL);
        exec_program(program, launch);
    }
    setpgid(job, job);
    if (launch.forward_hang_up) {
        hang_up_to = job;
        struct sigaction pass {};
        pass.sa_handler = pass_hang_up_on;
        sigemptyset(&pass.sa_mask);
        sigaction(SIGHUP, &pass, nullptr);
    }
    if (fork() == 0) {
        // `fg` ('f'), or the terminal taken back as a shell takes it when its
        // job stops ('b'), when the harness asks for it.
        signal(SIGTTOU, SIG_IGN);
        char byte = 0;
        while (read(commands, &byte, 1) == 1) {
            tcsetpgrp(STDIN_FILENO, byte == 'f' ? job : getpgrp());
            if (byte == 'f') {
                kill(-job, SIGCONT);
            }
        }
        _exit(0);
    }
    write_report(reports, Report{'P', job, 0, 0, 0, 0});
    report_on(job, reports);
}

}  // namespace

#if defined(__linux__)
char process_state(pid_t pid) {
    // Read with one call: the process may go while it is read.
    const int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return '\0';
    }
    char buffer[512];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    close(fd);
    const std::string text(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    const auto after_name = text.rfind(") ");
    return after_name == std::string::npos || after_name + 2 >= text.size() ? '\0' : text[after_name + 2];
}

bool pending_signals_shown() { return true; }

namespace {
// Whether `number` is in any of the signal sets of /proc's status of `pid`
// that `fields` name ("SigPnd:" and the like, all seven characters long).
bool in_status_sets(pid_t pid, int number, std::initializer_list<const char*> fields) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const unsigned long long bit = 1ULL << (number - 1);
    while (std::getline(status, line)) {
        for (const char* field : fields) {
            if (line.rfind(field, 0) == 0 && (std::strtoull(line.c_str() + 7, nullptr, 16) & bit) != 0) {
                return true;
            }
        }
    }
    return false;
}
}  // namespace

bool signal_pending(pid_t pid, int number) { return in_status_sets(pid, number, {"SigPnd:", "ShdPnd:"}); }

bool signal_caught(pid_t pid, int number) { return in_status_sets(pid, number, {"SigCgt:"}); }

bool blocked_writing(pid_t pid, int fd) {
    // The call and its arguments while it waits; "running" otherwise.
    std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    std::string first;
    return static_cast<bool>(call >> number >> first) && number == SYS_write &&
           std::strtol(first.c_str(), nullptr, 16) == fd;
}
#elif defined(__FreeBSD__) || defined(__APPLE__)
namespace {
// The kernel's entry for `pid`, if it has one.
std::optional<kinfo_proc> process_entry(pid_t pid) {
    int name[] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, static_cast<int>(pid)};
    kinfo_proc entry{};
    std::size_t size = sizeof entry;
    if (sysctl(name, 4, &entry, &size, nullptr, 0) != 0 || size < sizeof entry) {
        return std::nullopt;
    }
    return entry;
}
}  // namespace

char process_state(pid_t pid) {
    const std::optional<kinfo_proc> entry = process_entry(pid);
    if (!entry) {
        return '\0';
    }
#if defined(__FreeBSD__)
    const int state = entry->ki_stat;
#else
    const int state = entry->kp_proc.p_stat;
#endif
    switch (state) {
        case SSTOP: return 'T';
        case SZOMB: return 'Z';
        case SRUN: return 'R';
        default: return 'S';
    }
}

#if defined(__FreeBSD__)
// The signals pending for the process as a whole: those that every thread
// blocks, as the cases ask about.
bool pending_signals_shown() { return true; }

bool signal_pending(pid_t pid, int number) {
    const std::optional<kinfo_proc> entry = process_entry(pid);
    return entry && sigismember(&entry->ki_siglist, number) == 1;
}
#else
// macOS keeps a signal pending on a thread, and its process table shows none.
bool pending_signals_shown() { return false; }

bool signal_pending(pid_t, int) { return false; }
#endif
#endif

std::string program_under_test() {
    if (const char* path = std::getenv("TITLOMAT_BINARY"); path != nullptr && *path != '\0') {
        return path;
    }
    return TITLOMAT_BUILT_BINARY;
}

bool program_is_emulated() {
    const char* via = std::getenv("TITLOMAT_GUEST_PRELOAD_VIA_WRAPPER");
    return via != nullptr && std::strcmp(via, "1") == 0;
}

bool emulated_libraries_convert() {
    const char* root = std::getenv("TITLOMAT_EMULATOR_ROOT");
    std::error_code failed;
    if (root == nullptr || *root == '\0' || !std::filesystem::is_directory(std::string(root) + "/usr/lib", failed)) {
        return false;
    }
    for (const auto& entry : std::filesystem::directory_iterator(std::string(root) + "/usr/lib", failed)) {
        if (std::filesystem::exists(entry.path() / "gconv" / "gconv-modules", failed)) {
            return true;
        }
    }
    return false;
}

std::string hold_library() {
    const char* named = std::getenv("TITLOMAT_HOLD_LIBRARY");
    // The loader splits LD_PRELOAD at spaces and colons, and says nothing of a
    // name it cannot load: from a build tree in a folder whose name has a
    // space, every case would wait for a hold that never comes.
    return testing_support::spaceless(named != nullptr && *named != '\0' ? named : TITLOMAT_BUILT_HOLD_LIBRARY);
}

bool bytes_go_back() {
    // Asked once, of a pseudo-terminal of its own, by a process for which it
    // is the controlling terminal, as the program's is: the kernel answers
    // every process of this user the same (Linux refuses TIOCSTI with
    // dev.tty.legacy_tiocsti=0 to any process without CAP_SYS_ADMIN).
    static const bool taken = [] {
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            fail("posix_openpt");
        }
        const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0) {
            fail("open the pseudo-terminal");
        }
        const pid_t child = fork();
        if (child < 0) {
            fail("fork");
        }
        if (child == 0) {
            const char byte = 'x';
            _exit(setsid() >= 0 && ioctl(slave, TIOCSCTTY, 0) == 0 && ioctl(slave, TIOCSTI, &byte) == 0 ? 0 : 1);
        }
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        close(slave);
        close(master);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    return taken;
}

PtyTerminal::PtyTerminal(const Launch& launch)
    : Emulator(launch.columns, launch.rows), orphaned_(is_orphan_start(launch.start)) {
    show(launch.shown_before);

    int pipe_fds[2];
    int command_fds[2];
    if (!cloexec_pipe(pipe_fds) || !cloexec_pipe(command_fds)) {
        fail("pipe");
    }
    if (orphaned_) {
        // The orphan comes back to this process, outside the session, so
        // that its process group stays orphaned.
#if defined(__linux__)
        prctl(PR_SET_CHILD_SUBREAPER, 1);
#elif defined(__FreeBSD__)
        procctl(P_PID, getpid(), PROC_REAP_ACQUIRE, nullptr);
#endif
    }
    const std::string& program = launch.program;
    // The pseudo-terminal as POSIX opens one.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        fail("posix_openpt");
    }
    const char* slave_name = ptsname(master);
    slave_ = slave_name == nullptr ? -1 : open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
        fail("open the pseudo-terminal's terminal side");
    }
    fcntl(master, F_SETFD, FD_CLOEXEC);
    winsize size{};
    size.ws_col = static_cast<unsigned short>(launch.reported_columns >= 0 ? launch.reported_columns : launch.columns);
    size.ws_row = static_cast<unsigned short>(launch.reported_rows >= 0 ? launch.reported_rows : launch.rows);
    ioctl(slave_, TIOCSWINSZ, &size);
    // Before the program can touch them.
    tcgetattr(slave_, &modes_before_);
    started_ = Clock::now();
    leader_ = fork();
    if (leader_ < 0) {
        fail("fork");
    }
    if (leader_ == 0) {
        close(pipe_fds[0]);
        close(command_fds[1]);
        close(master);  // the emulator's side is the harness's alone: closing it hangs up
        setsid();
        ioctl(slave_, TIOCSCTTY, 0);
        dup2(slave_, STDIN_FILENO);
        dup2(slave_, STDOUT_FILENO);
        dup2(slave_, STDERR_FILENO);
        lead_session(program.c_str(), launch, pipe_fds[1], command_fds[0]);
    }
    close(pipe_fds[1]);
    close(command_fds[0]);
    commands_ = command_fds[1];
    reports_ = pipe_fds[0];
    Report started{};
    if (read(reports_, &started, sizeof started) != sizeof started || started.kind != 'P') {
        fail("the session leader did not start the program");
    }
    program_ = started.pid;
    fcntl(reports_, F_SETFL, O_NONBLOCK);
    attach(master);
}

PtyTerminal::~PtyTerminal() {
    if (!ending_) {
        kill(program_, SIGKILL);
        if (orphaned_) {
            waitpid(program_, nullptr, 0);
        }
    }
    int status = 0;
    kill(leader_, SIGKILL);
    waitpid(leader_, &status, 0);
    if (master() >= 0) {
        close(master());
    }
    close(slave_);
    if (reports_ >= 0) {
        close(reports_);
    }
    close(commands_);
}

void PtyTerminal::type(std::string_view bytes) {
    if (!Emulator::type(bytes)) {
        fail("type into the terminal");
    }
}

void PtyTerminal::signal(int number) const { kill(program_, number); }

void PtyTerminal::resize(int columns, int rows) {
    vterm_set_size(vt_, rows, columns);
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    ioctl(master(), TIOCSWINSZ, &size);  // the kernel tells the foreground job
}

void PtyTerminal::bring_to_foreground() {
    const char byte = 'f';
    if (write(commands_, &byte, 1) != 1) {
        fail("ask the session leader for fg");
    }
}

void PtyTerminal::take_terminal_back() {
    const char byte = 'b';
    if (write(commands_, &byte, 1) != 1) {
        fail("ask the session leader for the terminal");
    }
}

void PtyTerminal::orphan() {
    const char byte = 'o';
    if (write(commands_, &byte, 1) != 1) {
        fail("ask the program's shell to go");
    }
}

void PtyTerminal::reap_orphan() {
    int status = 0;
    rusage usage{};
    if (!ending_ && wait4(program_, &status, WNOHANG, &usage) == program_) {
        ending_ = ending_from(status, cpu_us_of(usage), usage.ru_maxrss, -1);
    }
}

bool PtyTerminal::read_reports() {
    Report report{};
    ssize_t n = 0;
    while ((n = read(reports_, &report, sizeof report)) == sizeof report) {
        if (report.kind == 'S') {
            stopped_ = true;
            stop_signals_.push_back(WSTOPSIG(report.status));
            stopped_at_ = Clock::now();
        } else if (report.kind == 'E') {
            ending_ = ending_from(report.status, report.cpu_us, report.peak_rss_kib, report.write_calls);
        }
    }
    if (n == 0) {  // the session leader is gone: nothing more will come
        close(reports_);
        reports_ = -1;
    }
    return n != 0;
}

bool PtyTerminal::pump(int timeout_ms) {
    if (orphaned_) {
        reap_orphan();
    }
    return pump_output(timeout_ms, reports_, [this] { return read_reports(); });
}

testing::AssertionResult PtyTerminal::wait_until(const std::function<bool()>& done, milliseconds limit) {
    if (Emulator::wait_until(done, limit)) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "not within " << limit.count() << " ms; " << describe();
}

testing::AssertionResult PtyTerminal::wait_for_row(int r, std::string_view text, milliseconds limit) {
    return wait_until([&] { return row(r) == text; }, limit)
           << "\n(waited for row " << r << " to read \"" << text << "\")";
}

testing::AssertionResult PtyTerminal::wait_for_text(std::string_view text, milliseconds limit) {
    return wait_until([&] { return screen_contains(text); }, limit) << "\n(waited for \"" << text << "\")";
}

Ended PtyTerminal::wait_for_end(milliseconds limit) {
    Emulator::wait_until([&] { return ending_.has_value(); }, limit);
    if (ending_) {
        pump_for(milliseconds(20));  // the last output, if still in flight
    }
    return Ended{{ending_}, describe()};
}

testing::AssertionResult PtyTerminal::wait_for_stop(milliseconds limit) {
    return wait_until([&] { return stopped_; }, limit) << "\n(waited for the program to stop)";
}

bool PtyTerminal::screen_contains(std::string_view text) const {
    int rows = 0;
    int columns = 0;
    vterm_get_size(vt_, &rows, &columns);
    for (int r = 1; r <= rows; ++r) {
        if (row(r).find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

CellView PtyTerminal::cell(int column, int r) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{r - 1, column - 1}, &cell);
    return CellView{cell.chars[0], cell.attrs.bold != 0, cell.attrs.blink != 0, VTERM_COLOR_IS_DEFAULT_FG(&cell.fg),
                    VTERM_COLOR_IS_DEFAULT_BG(&cell.bg)};
}

PictureScreen PtyTerminal::picture() const {
    int rows = 0;
    int columns = 0;
    vterm_get_size(vt_, &rows, &columns);
    PictureScreen screen(static_cast<std::size_t>(rows));
    for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= columns; ++c) {
            const CellView view = cell(c, r);
            screen[static_cast<std::size_t>(r - 1)].push_back({view.ch, view.bold, view.blink});
        }
    }
    return screen;
}

bool PtyTerminal::pen_is_reset() const {
    VTermState* state = vterm_obtain_state(vt_);
    VTermValue bold{};
    VTermValue blink{};
    VTermValue fg{};
    VTermValue bg{};
    vterm_state_get_penattr(state, VTERM_ATTR_BOLD, &bold);
    vterm_state_get_penattr(state, VTERM_ATTR_BLINK, &blink);
    vterm_state_get_penattr(state, VTERM_ATTR_FOREGROUND, &fg);
    vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &bg);
    return bold.boolean == 0 && blink.boolean == 0 && VTERM_COLOR_IS_DEFAULT_FG(&fg.color) &&
           VTERM_COLOR_IS_DEFAULT_BG(&bg.color);
}

pid_t PtyTerminal::foreground_group() const {
    pid_t group = -1;  // asked on the emulator's side: this process has another controlling terminal, or none
    ioctl(master(), TIOCGPGRP, &group);
    return group;
}

std::string shown_bytes(std::string_view bytes) {
    std::string shown;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\x1b': shown += "\\e"; break;
            case '\r': shown += "\\r"; break;
            case '\n': shown += "\\n"; break;
            case '\t': shown += "\\t"; break;
            case '\a': shown += "\\a"; break;
            case '\\': shown += "\\\\"; break;
            default:
                if (byte < 0x20 || byte >= 0x7f) {
                    const char* digits = "0123456789ABCDEF";
                    shown += std::string("\\x") + digits[byte >> 4] + digits[byte & 0xf];
                } else {
                    shown += c;
                }
        }
    }
    return shown;
}

std::string PtyTerminal::describe() const {
    int rows = 0;
    int columns = 0;
    vterm_get_size(vt_, &rows, &columns);
    int last = cursor_row();
    for (int r = rows; r > last; --r) {
        if (!row(r).empty()) {
            last = r;
            break;
        }
    }
    std::string text = "the screen, cursor at row " + std::to_string(cursor_row()) + " column " +
                       std::to_string(cursor_column()) + ":\n";
    for (int r = 1; r <= last; ++r) {
        const std::string number = std::to_string(r);
        text += std::string(number.size() < 3 ? 3 - number.size() : 0, ' ') + number + "|" + row(r) + "\n";
    }
    text += "the program (pid " + std::to_string(program_) + "): ";
    if (ending_) {
        text += ending_->signalled
                    ? "ended by signal " + std::to_string(ending_->value) + " (" + strsignal(ending_->value) + ")"
                    : "exited with " + std::to_string(ending_->value);
    } else {
        const char state = process_state(program_);
        text += state == 'T' || state == 't' ? "stopped"
                : state == 'Z'               ? "ended, not yet reaped"
                : state == '\0'              ? "gone"
                                             : std::string("running (state ") + state + ")";
    }
    const std::string& bytes = output();
    const std::size_t shown = std::min<std::size_t>(bytes.size(), 200);
    text += "\nits last " + std::to_string(shown) + " of " + std::to_string(bytes.size()) + " bytes written: \"" +
            shown_bytes(std::string_view(bytes).substr(bytes.size() - shown)) + "\"";
    return text;
}

termios PtyTerminal::modes() const {
    termios now{};
    tcgetattr(slave_, &now);
    return now;
}

void PtyTerminal::set_modes(const termios& modes) {
    if (tcsetattr(slave_, TCSANOW, &modes) != 0) {
        fail("tcsetattr");
    }
}

std::string PtyTerminal::unread_input() {
    termios kept{};
    tcgetattr(slave_, &kept);
    termios raw = kept;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(slave_, TCSANOW, &raw);
    std::string bytes;
    char buffer[256];
    ssize_t n = 0;
    while ((n = read(slave_, buffer, sizeof buffer)) > 0) {
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    tcsetattr(slave_, TCSANOW, &kept);
    return bytes;
}

void PtyTerminal::hang_up() {
    close(master());
    detach();
}

void PtyTerminal::hold_output(bool held) {
    if (tcflow(slave_, held ? TCOOFF : TCOON) != 0) {
        fail("tcflow");
    }
}

void PtyTerminal::write_after(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(slave_, bytes.data(), bytes.size());
        if (n < 0 && errno != EINTR) {
            fail("write on the terminal");
        }
        bytes.remove_prefix(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
}

bool cloexec_pipe(int fds[2]) {
#if defined(__APPLE__)
    // No pipe2() on macOS: the harness forks nothing in between.
    if (pipe(fds) != 0) {
        return false;
    }
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    return true;
#else
    return pipe2(fds, O_CLOEXEC) == 0;
#endif
}

Detached run_detached() {
    int err[2];
    if (!cloexec_pipe(err)) {
        fail("pipe");
    }
    const std::string program = program_under_test();
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        setsid();  // a new session: no controlling terminal
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(err[1]);
    Detached result;
    char buffer[512];
    ssize_t n = 0;
    while ((n = read(err[0], buffer, sizeof buffer)) > 0) {
        result.standard_error.append(buffer, static_cast<std::size_t>(n));
    }
    close(err[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    result.took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    result.ending = ending_from(status, cpu_us_of(usage), usage.ru_maxrss, -1);
    return result;
}

}  // namespace titlomat::e2e
