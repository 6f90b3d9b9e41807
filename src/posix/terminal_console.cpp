#include "posix/terminal_console.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "console/terminal_sequences.h"
#include "posix/signals.h"
#include "posix/waiting.h"

namespace titlomat::posix {
namespace {

// Started as an asynchronous list by a shell without job control, which goes
// on without waiting for it: such a shell ignores the interrupt and quit
// signals for it and gives it the null device as standard input. A `trap ''
// INT QUIT` in the foreground leaves the terminal on standard input.
bool started_without_job_control() {
    struct stat in {};
    struct stat null {};
    return interrupt_and_quit_ignored() && fstat(STDIN_FILENO, &in) == 0 && stat("/dev/null", &null) == 0 &&
           S_ISCHR(in.st_mode) && S_ISCHR(null.st_mode) && in.st_rdev == null.st_rdev;
}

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
    for (const int fd : {tty, fds[0]}) {
        if (!can_watch(fd)) {
            close(fds[0]);
            close(fds[1]);
            close(tty);
            throw NoTerminal("cannot watch the terminal: descriptor " + std::to_string(fd) +
                             " is past the FD_SETSIZE that select() can watch");
        }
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
      keyboard_(fd_, wake_.read, [this] { service_signals(); }),
      while_blocked_([this] { wait_for_output(); }) {
    install_handlers(wake_.write, fd_, restore_terminal);
    try {
        // Its shell goes on without waiting and leaves it in the background:
        // no place to run, and no way to give the terminal back there.
        if (started_without_job_control()) {
            throw NoTerminal("cannot take over the terminal: started in the background by a shell without job control");
        }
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
    end_if_signalled();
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
    // From the stop until the terminal is the run's again, however long it
    // takes (`bg` stops it once more), is no time of the run's.
    const timespec stopped = monotonic_now();
    stop_with_terminal_restored(out_.clear_line());
    take_signal_events();  // the SIGCONT that ended the stop
    // An ending signal that came before the stop, or during it, ends the run
    // here; then the time no longer matters.
    resume();
    stopped_ns_ += ns_since(stopped);
}

void TerminalConsole::resume() {
    retake_terminal();
    // The size may have changed while the program was stopped: the line is
    // laid out at the width the terminal has now.
    read_size();
    // The shell may have drawn meanwhile, and the line was cleared for it:
    // the run's line again where the cursor is now, as it was.
    out_.forget_drawn();
    emit(out_.redraw_line());
    if (waiting_for_key_) {
        set_bracketed_paste(true, while_blocked_);
    }
    if (tone_ == Tone::speaker) {
        set_speaker(tone_hz_);
    }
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
    waiting_for_key_ = true;
    int key = 0;
    try {
        set_reading_keys(true);
        set_bracketed_paste(true, while_blocked_);
        key = keyboard_.read_key();
    } catch (...) {
        waiting_for_key_ = false;
        throw;
    }
    waiting_for_key_ = false;
    set_bracketed_paste(false, while_blocked_);
    keyboard_.give_back();  // still without echo, and Ctrl-S given back as a byte
    set_reading_keys(false);
    return key;
}

void TerminalConsole::pause_ms(unsigned ms) {
    // A stop noted while output was blocked is taken before the pause.
    service_signals();
    // To an absolute deadline: signals wake the wait but do not shorten it,
    // and the time stopped moves it on.
    const timespec unstopped_deadline = plus_ms(monotonic_now(), ms);
    const long long stopped_before = stopped_ns_;
    for (;;) {
        const long long left = ns_until(plus_ns(unstopped_deadline, stopped_ns_ - stopped_before));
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
    if (set_speaker(hz)) {
        tone_ = Tone::speaker;
        tone_hz_ = hz;
        return;
    }
    tone_ = Tone::bell;
    emit(sequences::bell);
}

void TerminalConsole::tone_off() {
    if (tone_ == Tone::speaker) {
        set_speaker(0);
    }
    tone_ = Tone::off;
}

bool TerminalConsole::break_requested() const { return posix::break_requested(); }

void TerminalConsole::clear_break() { posix::clear_break(); }

void TerminalConsole::discard_keys() { keyboard_.discard(); }

void TerminalConsole::emit(std::string_view bytes) { draw(bytes, while_blocked_); }

void TerminalConsole::wait_for_output() {
    if (!wait_writable(fd_, wake_.read)) {
        throw TerminalLost();
    }
    drain(wake_.read);
    // A resize stays noted: the next operation takes the new size before it
    // lays out its text.
    end_if_signalled();
}

}  // namespace titlomat::posix
