#include "console/terminal_console-posix.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "console/signals-posix.h"
#include "console/speaker-posix.h"
#include "console/timing-posix.h"

namespace titlomat::posix {
namespace {

constexpr std::string_view paste_on = "\x1b[?2004h";
constexpr std::string_view paste_off = "\x1b[?2004l";

}  // namespace

TerminalConsole::WakePipe TerminalConsole::make_wake_pipe(int tty) {
    int fds[2];
    if (pipe(fds) != 0) {
        const int error = errno;
        close(tty);
        throw NoTerminal(std::string("cannot set up the break reaction: ") + std::strerror(error));
    }
    for (const int fd : fds) {
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    return WakePipe{fds[0], fds[1]};
}

// A cell cannot be read back from a terminal: light grey on black stands for
// the terminal's own default colours.
TerminalConsole::TerminalConsole()
    : Console(0x07),
      fd_(open_terminal()),
      wake_(make_wake_pipe(fd_)),
      out_(startup_attribute(), 80, 24),
      keyboard_(fd_, wake_.read, [this] { service_signals(); }) {
    install_handlers(wake_.write);
    try {
        take_terminal(fd_);
        read_size();
    } catch (...) {
        shut_down();  // no destructor runs for a console never finished
        throw;
    }
}

TerminalConsole::~TerminalConsole() { shut_down(); }

void TerminalConsole::shut_down() noexcept {
    restore_terminal();
    remove_handlers();
    close(wake_.read);
    close(wake_.write);
    close(fd_);
}

void TerminalConsole::read_size() {
    winsize size{};
    if (ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        out_.resize(size.ws_col, size.ws_row);
    }
}

void TerminalConsole::service_signals() {
    if (const int signal = ending_signal(); signal != 0) {
        throw EndedBySignal{signal};
    }
    const SignalEvents events = take_signal_events();
    if (events.stop) {
        suspend();
    } else if (events.continued) {
        resume();  // stopped by something that could not be caught
    }
    if (events.resized) {
        read_size();
    }
}

void TerminalConsole::suspend() {
    restore_terminal();
    stop_now();
    take_signal_events();  // the SIGCONT that ended the stop
    resume();
}

void TerminalConsole::resume() {
    retake_terminal();
    out_.forget_drawn();
    if (waiting_for_key_) {
        emit(paste_on);
        note_paste(true);
    }
    if (tone_ == Tone::speaker && speaker_on(fd_, tone_hz_)) {
        note_tone(true);
    }
    read_size();  // it may have changed while the program was stopped
}

void TerminalConsole::write_text(std::string_view text) {
    service_signals();
    emit(out_.text(text, current_attribute()));
}

void TerminalConsole::write_line_end() {
    service_signals();
    emit(out_.line_end(current_attribute()));
}

void TerminalConsole::delete_line() {
    service_signals();
    emit(out_.delete_line(current_attribute()));
}

void TerminalConsole::move_cursor(int column, int row) {
    service_signals();
    emit(out_.move_cursor(column, row));
}

int TerminalConsole::read_key() {
    service_signals();
    // While the key is waited for, a paste arrives marked, and is taken
    // whole as the key: none of it is left to run in the shell.
    emit(paste_on);
    note_paste(true);
    waiting_for_key_ = true;
    int key = 0;
    try {
        key = keyboard_.read_key();
    } catch (...) {
        waiting_for_key_ = false;
        throw;
    }
    waiting_for_key_ = false;
    emit(paste_off);
    note_paste(false);
    keyboard_.give_back();  // still without echo
    return key;
}

void TerminalConsole::pause_ms(unsigned ms) {
    // To an absolute deadline: signals wake the wait but do not shorten it.
    const timespec deadline = plus_ms(monotonic_now(), ms);
    for (;;) {
        const long long left = ns_until(deadline);
        if (left == 0) {
            return;
        }
        if (left < 2'000'000) {
            // The last stretch to the nanosecond; a wait in milliseconds
            // would overshoot.
            sleep_ns(left);
            continue;
        }
        // The kernel lets a wait oversleep by a thousandth of its timeout, 7
        // ms of a 7 s pause: wait for all but a hundredth of what is left,
        // then again, so that the slack always falls before the deadline.
        const long long stretch = left > 100'000'000 ? left - left / 100 : left - 1'000'000;
        // Only for a hang-up or a signal: keys typed now stay queued.
        switch (wait_for(fd_, false, wake_.read, static_cast<int>(stretch / 1'000'000))) {
            case Ready::hung_up:
                service_signals();  // a hang-up signal first, if one came with it
                throw TerminalLost();
            case Ready::wake:
            case Ready::input:
                drain(wake_.read);
                service_signals();
                break;
            case Ready::timeout: break;
        }
    }
}

void TerminalConsole::tone_on(unsigned hz) {
    service_signals();
    if (speaker_on(fd_, hz)) {
        tone_ = Tone::speaker;
        tone_hz_ = hz;
        note_tone(true);
        return;
    }
    tone_ = Tone::bell;
    emit("\a");
}

void TerminalConsole::tone_off() {
    if (tone_ == Tone::speaker) {
        speaker_off(fd_);
        note_tone(false);
    }
    tone_ = Tone::off;
}

bool TerminalConsole::break_requested() const { return posix::break_requested(); }

void TerminalConsole::clear_break() { posix::clear_break(); }

void TerminalConsole::discard_keys() { keyboard_.discard(); }

void TerminalConsole::emit(std::string_view bytes) {
    note_written();
    while (!bytes.empty()) {
        const ssize_t n = write(fd_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            // The terminal is not taking output now; wait for it, or a signal.
            if (!wait_writable(fd_, wake_.read)) {
                throw TerminalLost();
            }
            drain(wake_.read);
            service_signals();
        } else {
            throw TerminalLost();
        }
    }
}

}  // namespace titlomat::posix
