// Escape sequences written to the terminal:
//   ESC [ 6 n              ask for the cursor position (answer: ESC [ row ; col R)
//   ESC [ 0 ; ... m        select the drawing attribute (see render_sgr)
//   ESC [ 0 m              reset the attribute at every way out
//   ESC [ 2 K              erase the cursor's row
//   ESC [ M                delete the cursor's row
//   ESC [ col G            cursor to a column of its row
//   ESC [ row ; col H      cursor to a position
//   CR LF                  line end, and the wrap at the last column
//   BEL                    the tone, where there is no speaker to drive
#include "console/terminal_console.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "console/key_input.h"

namespace titlomat {
namespace {

constexpr int report_timeout_ms = 250;
constexpr int escape_timeout_ms = 50;
constexpr int restore_patience_ms = 200;
constexpr long pit_hz = 1193180;  // the PC speaker's timer clock

constexpr int handled_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH};
struct sigaction previous_actions[std::size(handled_signals)];

// Set by the handlers, read and cleared by the run. Each handler also writes a
// byte to the wake pipe, so that a wait can never miss a signal.
volatile std::sig_atomic_t break_flag = 0;
volatile std::sig_atomic_t fatal_signal = 0;
volatile std::sig_atomic_t stop_requested = 0;
volatile std::sig_atomic_t continued = 0;
volatile std::sig_atomic_t resized = 0;
volatile std::sig_atomic_t wake_fd = -1;

extern "C" void on_signal(int signal) {
    const int saved_errno = errno;
    switch (signal) {
        case SIGINT: break_flag = 1; break;
        case SIGTSTP: stop_requested = 1; break;
        case SIGCONT: continued = 1; break;
        case SIGWINCH: resized = 1; break;
        default: fatal_signal = signal; break;
    }
    if (wake_fd >= 0) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t n = write(wake_fd, &byte, 1);
    }
    errno = saved_errno;
}

timespec monotonic_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

timespec plus_ms(timespec t, long long ms) {
    t.tv_sec += static_cast<time_t>(ms / 1000);
    t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

long long ns_until(const timespec& deadline) {
    const timespec now = monotonic_now();
    const long long ns = (deadline.tv_sec - now.tv_sec) * 1'000'000'000LL + (deadline.tv_nsec - now.tv_nsec);
    return ns < 0 ? 0 : ns;
}

// Time left until `deadline`, rounded up so that a wait never ends early.
int ms_until(const timespec& deadline) { return static_cast<int>((ns_until(deadline) + 999'999) / 1'000'000); }

void drain(int fd) {
    char sink[64];
    while (read(fd, sink, sizeof sink) > 0) {
    }
}

bool lost(short revents) { return (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0; }

// Writes all of `bytes`, as one write where the terminal takes them at once.
// `blocked` runs whenever it takes no more for now, and says whether to go on.
template <typename Blocked>
bool write_fully(int fd, std::string_view bytes, Blocked blocked) {
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            if (!blocked()) {
                return false;
            }
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

TerminalConsole::TerminalConsole() : Console(0x07) {
    // A cell cannot be read back from a terminal: light grey on black stands
    // for the terminal's own default colours.
    fd_ = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) {
        throw NoTerminal(std::string("cannot open the terminal /dev/tty: ") + std::strerror(errno));
    }
    if (tcgetattr(fd_, &saved_) != 0) {
        const int error = errno;
        close(fd_);
        throw NoTerminal(std::string("cannot use the terminal /dev/tty: ") + std::strerror(error));
    }
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int error = errno;
        close(fd_);
        throw NoTerminal(std::string("cannot set up the break reaction: ") + std::strerror(error));
    }
    mode_ = saved_;
    // Single keys without echo; the interrupt key stays a signal (the break
    // request) and does not throw away output; every other key, Ctrl-S and
    // Ctrl-Q and Ctrl-V included, is a key.
    mode_.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN);
    mode_.c_lflag |= ISIG | NOFLSH;
    mode_.c_iflag &= ~static_cast<tcflag_t>(IXON);
    mode_.c_cc[VMIN] = 1;
    mode_.c_cc[VTIME] = 0;
    install_handlers();
    try {
        enter_mode();
        read_size();
        query_cursor();  // a signal or a hang-up can end the run here already
    } catch (...) {
        shut_down();  // no destructor runs for a console never finished
        throw;
    }
}

TerminalConsole::~TerminalConsole() { shut_down(); }

void TerminalConsole::shut_down() noexcept {
    leave_mode();
    // Bytes read past the key (rare: only when a sequence was cut short) go
    // back to the keyboard queue where the kernel allows it.
    for (const char byte : pending_) {
        if (ioctl(fd_, TIOCSTI, &byte) != 0) {
            break;
        }
    }
    remove_handlers();
    close(wake_[0]);
    close(wake_[1]);
    close(fd_);
}

void TerminalConsole::install_handlers() {
    break_flag = 0;
    fatal_signal = 0;
    stop_requested = 0;
    continued = 0;
    resized = 0;
    wake_fd = wake_[1];
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (const int s : handled_signals) {
        sigaddset(&action.sa_mask, s);
    }
    action.sa_flags = 0;  // no SA_RESTART: a signal must end a wait
    for (std::size_t i = 0; i < std::size(handled_signals); ++i) {
        sigaction(handled_signals[i], &action, &previous_actions[i]);
    }
    handlers_installed_ = true;
}

void TerminalConsole::remove_handlers() noexcept {
    if (!handlers_installed_) {
        return;
    }
    for (std::size_t i = 0; i < std::size(handled_signals); ++i) {
        sigaction(handled_signals[i], &previous_actions[i], nullptr);
    }
    wake_fd = -1;
    handlers_installed_ = false;
}

void TerminalConsole::enter_mode() {
    // TCSANOW: keys typed ahead stay queued.
    tcsetattr(fd_, TCSANOW, &mode_);
    drawn_.reset();
}

void TerminalConsole::leave_mode() noexcept {
    if (tone_ == Tone::speaker) {
        ioctl(fd_, KIOCSOUND, 0);
    }
    write_all("\x1b[0m", restore_patience_ms);
    drawn_.reset();
    tcsetattr(fd_, TCSANOW, &saved_);
}

void TerminalConsole::read_size() {
    winsize size{};
    if (ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        columns_ = size.ws_col;
        rows_ = size.ws_row;
    }
    column_ = std::min(column_, columns_);
    row_ = std::min(row_, rows_);
}

void TerminalConsole::query_cursor() {
    // Without a report the run starts at column 1 of the bottom row, which is
    // where a shell most often leaves the cursor; the run itself moves only
    // within the current row, so a wrong guess costs nothing but the wrap of
    // the first text.
    column_ = 1;
    row_ = rows_;
    // Keys typed ahead would have to be read to reach the report, and could
    // not all be given back: ask only when none are waiting.
    int waiting = 0;
    if (ioctl(fd_, FIONREAD, &waiting) != 0 || waiting > 0) {
        return;
    }
    emit("\x1b[6n");
    report_outstanding_ = true;
    const timespec deadline = plus_ms(monotonic_now(), report_timeout_ms);
    while (report_outstanding_) {
        const int left = ms_until(deadline);
        if (left == 0 || wait_for_byte(left) == Wait::timeout) {
            return;  // still outstanding: a late report is not a key
        }
        take_cursor_report();
    }
}

void TerminalConsole::take_cursor_report() {
    std::size_t at = 0;
    while (report_outstanding_ && at < pending_.size()) {
        const std::string_view rest = std::string_view(pending_).substr(at);
        const KeyScan key = scan_key(rest, true);
        if (!key.complete) {
            return;
        }
        if (const auto position = parse_cursor_report(rest.substr(0, key.length))) {
            report_outstanding_ = false;
            pending_.erase(at, key.length);
            row_ = std::clamp(position->row, 1, rows_);
            column_ = std::clamp(position->column, 1, columns_);
            return;
        }
        at += key.length;
    }
}

void TerminalConsole::service_signals() {
    if (fatal_signal != 0) {
        throw EndedBySignal{fatal_signal};
    }
    if (stop_requested != 0) {
        stop_requested = 0;
        suspend();
    }
    if (continued != 0) {
        continued = 0;
        enter_mode();
    }
    if (resized != 0) {
        resized = 0;
        read_size();
    }
}

void TerminalConsole::suspend() {
    const Tone tone = tone_;
    leave_mode();
    tone_ = tone;
    struct sigaction stop_default {};
    stop_default.sa_handler = SIG_DFL;
    sigemptyset(&stop_default.sa_mask);
    struct sigaction ours {};
    sigaction(SIGTSTP, &stop_default, &ours);
    raise(SIGTSTP);  // stopped here until SIGCONT
    sigaction(SIGTSTP, &ours, nullptr);
    continued = 0;
    enter_mode();
    if (tone_ == Tone::speaker) {
        ioctl(fd_, KIOCSOUND, static_cast<int>(pit_hz / tone_hz_));
    }
}

TerminalConsole::Wait TerminalConsole::wait_for_byte(int timeout_ms) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int ready = poll(fds, 2, timeout_ms);
    if (ready < 0) {
        if (errno != EINTR) {
            throw TerminalLost();
        }
        service_signals();
        return Wait::woken;
    }
    if (ready == 0) {
        return Wait::timeout;
    }
    if (fds[1].revents != 0) {
        drain(wake_[0]);
        service_signals();
        return Wait::woken;
    }
    if ((fds[0].revents & POLLIN) != 0) {
        char byte = 0;
        const ssize_t n = read(fd_, &byte, 1);  // one byte: never read past a key
        if (n == 1) {
            pending_ += byte;
            return Wait::byte;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            return Wait::woken;
        }
        throw TerminalLost();
    }
    if (lost(fds[0].revents)) {
        throw TerminalLost();
    }
    return Wait::woken;
}

int TerminalConsole::read_key() {
    service_signals();
    for (;;) {
        if (!pending_.empty()) {
            const KeyScan key = scan_key(pending_, true);
            if (key.complete) {
                const std::string bytes = pending_.substr(0, key.length);
                pending_.erase(0, key.length);
                if (report_outstanding_ && parse_cursor_report(bytes)) {
                    report_outstanding_ = false;  // the late answer, not a key
                    continue;
                }
                return key.code;
            }
        }
        if (break_flag != 0) {
            return 0;  // the break request ends the wait
        }
        const bool unfinished = !pending_.empty();
        const Wait wait = wait_for_byte(unfinished ? escape_timeout_ms : -1);
        if (wait == Wait::timeout && unfinished) {
            const KeyScan key = scan_key(pending_, false);
            pending_.erase(0, key.length);
            return key.code;
        }
    }
}

void TerminalConsole::pause_ms(unsigned ms) {
    // To an absolute deadline: signals wake the wait but do not shorten it.
    const timespec deadline = plus_ms(monotonic_now(), ms);
    for (;;) {
        const long long left = ns_until(deadline);
        if (left == 0) {
            return;
        }
        // The kernel lets a poll oversleep by a thousandth of its timeout, 7 ms
        // of a 7 s pause: wait for all but a hundredth of what is left, then
        // again, so that the slack always falls before the deadline.
        const long long stretch = left > 100'000'000 ? left - left / 100 : left;
        const timespec timeout{static_cast<time_t>(stretch / 1'000'000'000),
                               static_cast<long>(stretch % 1'000'000'000)};
        // The terminal is watched only for hang-up: keys typed now stay queued.
        pollfd fds[2] = {{fd_, 0, 0}, {wake_[0], POLLIN, 0}};
        const int ready = ppoll(fds, 2, &timeout, nullptr);
        if (ready < 0 && errno != EINTR) {
            throw TerminalLost();
        }
        if (ready > 0 && lost(fds[0].revents)) {
            service_signals();  // a hang-up signal first, if one came with it
            throw TerminalLost();
        }
        if (ready != 0) {
            drain(wake_[0]);
            service_signals();
        }
    }
}

void TerminalConsole::tone_on(unsigned hz) {
    if (hz > 0 && ioctl(fd_, KIOCSOUND, static_cast<int>(pit_hz / hz)) == 0) {
        tone_ = Tone::speaker;
        tone_hz_ = hz;
        return;
    }
    tone_ = Tone::bell;
    emit("\a");
}

void TerminalConsole::tone_off() {
    if (tone_ == Tone::speaker) {
        ioctl(fd_, KIOCSOUND, 0);
    }
    tone_ = Tone::off;
}

bool TerminalConsole::break_requested() const { return break_flag != 0; }

void TerminalConsole::clear_break() { break_flag = 0; }

void TerminalConsole::discard_keys() {
    pending_.clear();
    tcflush(fd_, TCIFLUSH);
}

std::string TerminalConsole::paint() {
    if (drawn_ == current_attribute()) {
        return {};
    }
    drawn_ = current_attribute();
    return render_sgr(current_attribute(), startup_attribute());
}

void TerminalConsole::advance_row() {
    column_ = 1;
    row_ = std::min(row_ + 1, rows_);
}

void TerminalConsole::write_text(std::string_view text) {
    service_signals();
    std::string out = paint();
    for (const char ch : text) {
        out += ch;
        // Wrap at once, as the contract says; terminals would defer it, each
        // in its own way.
        if (++column_ > columns_) {
            out += "\r\n";
            advance_row();
        }
    }
    emit(out);
}

void TerminalConsole::write_line_end() {
    service_signals();
    // The attribute first: a scroll blanks the new row in it.
    emit(paint() + "\r\n");
    advance_row();
}

void TerminalConsole::delete_line() {
    service_signals();
    // Erase first: on its bottom row the Linux console ignores a row
    // deletion, and the erase blanks the row in the current attribute there.
    std::string out = paint() + "\x1b[2K\x1b[M";
    // Some terminals send the cursor to column 1 on a row deletion; others
    // leave it. Put it back where it was.
    if (column_ > 1) {
        out += "\x1b[" + std::to_string(column_) + "G";
    }
    emit(out);
}

void TerminalConsole::move_cursor(int column, int row) {
    service_signals();
    if (column < 1 || column > columns_ || row < 1 || row > rows_) {
        return;
    }
    std::string out;
    if (row == row_) {
        out = column == 1 ? "\r" : "\x1b[" + std::to_string(column) + "G";
    } else {
        out = "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
    }
    column_ = column;
    row_ = row;
    emit(out);
}

void TerminalConsole::emit(const std::string& bytes) {
    const bool written = write_fully(fd_, bytes, [this] {
        // The terminal is not taking output now; wait for it, or a signal.
        pollfd fds[2] = {{fd_, POLLOUT, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            return false;
        }
        if (fds[1].revents != 0) {
            drain(wake_[0]);
            service_signals();
        }
        return (fds[0].revents & POLLOUT) != 0 || !lost(fds[0].revents);
    });
    if (!written) {
        throw TerminalLost();
    }
}

bool TerminalConsole::write_all(const std::string& bytes, int patience_ms) noexcept {
    const timespec deadline = plus_ms(monotonic_now(), patience_ms);
    return write_fully(fd_, bytes, [&] {
        const int left = ms_until(deadline);
        pollfd out{fd_, POLLOUT, 0};
        return left > 0 && poll(&out, 1, left) >= 0;
    });
}

int pending_fatal_signal() { return fatal_signal; }

void end_by_signal(int signal) {
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    _exit(128 + signal);  // the signal was ignored by its default action
}

}  // namespace titlomat
