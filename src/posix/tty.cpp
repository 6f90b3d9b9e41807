#include "posix/tty.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "console/terminal_sequences.h"
#include "posix/signals.h"
#include "posix/speaker.h"
#include "posix/waiting.h"

namespace titlomat::posix {
namespace {

// The record of the terminal taken over: everything the restore needs, in
// static storage for the signal handlers. The modes are ncurses' two: the
// shell mode, as the terminal was found and is given back, and the program
// mode, the run's own. Each flag says that a change may be in force: it is
// set before the change is made and cleared only once it is undone (its
// bytes out, its modes set). The flags are volatile, so each store is made
// before the system call that follows it, which is what a handler in between
// must see. The modes are written, with every handled signal blocked, before
// their flag is set, and never while it is.
struct Record {
    int fd = -1;
    termios shell_mode{};
    termios program_mode{};
    volatile sig_atomic_t in_program_mode = 0;  // the program mode may be set
    volatile sig_atomic_t drawn = 0;            // attributes may be drawn
    volatile sig_atomic_t paste_on = 0;         // bracketed paste may be on
    volatile sig_atomic_t tone_on = 0;          // the speaker may be sounding
};
Record record;

// How long an ending waits for a terminal that takes no output: for every
// write of every restore together, from the first that found no room. A
// fifth of a second, as the manual page promises.
constexpr long long ending_patience_ms = 200;
struct Patience {
    timespec deadline{};
    volatile sig_atomic_t started = 0;
};
Patience patience;

constexpr int mode_attempts = 8;

[[noreturn]] void cannot_take(int error) {
    throw NoTerminal(std::string("cannot take over the terminal: ") + std::strerror(error));
}

// TCSANOW: keys typed ahead stay queued. Async-signal-safe.
bool set_modes(int fd, const termios& modes) noexcept {
    for (int attempt = 0; attempt < mode_attempts; ++attempt) {
        if (tcsetattr(fd, TCSANOW, &modes) == 0) {
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
    return false;
}

// What is left of the ending's patience, in nanoseconds; the first call
// starts it. Async-signal-safe; called with every handled signal blocked.
long long patience_left_ns() noexcept {
    if (patience.started == 0) {
        patience.deadline = plus_ms(monotonic_now(), ending_patience_ms);
        patience.started = 1;
    }
    return ns_until(patience.deadline);
}

// Writes all of `bytes`. Patiently, it waits for a terminal that takes no
// output for as long as it takes, until a signal that ends the program comes;
// from then on, or from the start when not patient, only for what is left of
// the ending's patience. True once every byte is out. Async-signal-safe.
bool write_out(int fd, const char* bytes, std::size_t length, bool patient) noexcept {
    while (length > 0) {
        const ssize_t n = write(fd, bytes, length);
        if (n > 0) {
            bytes += n;
            length -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN && patient && ending_signal() == 0) {
            // The handled signals are blocked: an ending one comes in only for
            // the wait, and cannot slip in between the check and the wait. A
            // fault's handler, let in too, restores and ends the program there.
            const sigset_t mask = mask_letting_signals_in();
            wait_writable_masked(fd, -1, &mask);
        } else if (n < 0 && errno == EAGAIN) {
            const long long left = patience_left_ns();
            if (left == 0) {
                return false;
            }
            wait_writable_masked(fd, static_cast<int>((left + 999'999) / 1'000'000), nullptr);
        } else {
            return false;
        }
    }
    return true;
}

// The modes given back, as ncurses' reset_shell_mode() gives them.
void reset_shell_mode() noexcept {
    if (record.in_program_mode != 0 && set_modes(record.fd, record.shell_mode)) {
        record.in_program_mode = 0;
    }
}

// Every change in force undone, each flag cleared once its undo is made;
// `then` is written after the reset. An ending gives the modes back first:
// they need no output, so a terminal that takes none cannot keep them from
// the user. A stop gives them back last, so that nothing typed while it
// waits for the terminal is echoed onto the row before it is cleared. Where
// the terminal has taken no bytes by the end of the ending's patience, they
// are lost: what the run drew with stays set, and bracketed paste on.
// Async-signal-safe.
void restore(bool patient, std::string_view then = {}) noexcept {
    // A signal that comes now waits, and then finds the terminal restored.
    const SignalsBlocked blocked;
    if (record.tone_on != 0) {
        speaker_off(record.fd);
        record.tone_on = 0;
    }
    if (!patient) {
        reset_shell_mode();
    }
    if (record.paste_on != 0 &&
        write_out(record.fd, sequences::paste_off.data(), sequences::paste_off.size(), patient)) {
        record.paste_on = 0;
    }
    // Whatever was drawn last, and even a sequence cut off half-way.
    if (record.drawn != 0 && write_out(record.fd, sequences::reset.data(), sequences::reset.size(), patient)) {
        record.drawn = 0;
    }
    write_out(record.fd, then.data(), then.size(), patient);
    reset_shell_mode();
}

// Keys are read (or may still be typed ahead of the prompt): Ctrl-S and
// Ctrl-Q are keys then, not flow control.
bool reading_keys = true;

// The program mode, the run's own, from the shell mode: single keys without
// echo; the interrupt, quit and suspend keys stay signals and throw away
// nothing themselves, so that no output of the run is lost (the break
// request and the handlers throw away what was typed); every other key,
// Ctrl-V included, is a key, and so are Ctrl-S and Ctrl-Q while keys are
// read.
termios program_mode_from(termios mode) noexcept {
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN);
    mode.c_lflag |= ISIG | NOFLSH;
    if (reading_keys) {
        mode.c_iflag &= ~static_cast<tcflag_t>(IXON);
    }
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    return mode;
}

void write_all(std::string_view bytes, const WhileBlocked& blocked) {
    while (!bytes.empty()) {
        const ssize_t n = write(record.fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            end_if_signalled();
        } else if (n < 0 && errno == EAGAIN) {
            blocked();  // the terminal takes no output now
        } else {
            throw TerminalLost();
        }
    }
}

// Waits until the program is in the foreground: draining output is what a
// background job may not do either, and it changes nothing. The terminal
// stops a background job until it is brought forward, and refuses where
// nobody could bring it (an orphaned job). Returns the error, or 0.
int wait_for_foreground(int fd) {
    for (;;) {
        end_if_signalled();  // `kill %1` of a stopped job: TERM, then CONT
        if (tcdrain(fd) == 0) {
            return 0;
        }
        if (errno != EINTR) {
            return errno;
        }
    }
}

}  // namespace

int open_terminal() {
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw NoTerminal(std::string("cannot open the terminal /dev/tty: ") + std::strerror(errno));
    }
    return fd;
}

void take_terminal(int fd) {
    if (const int error = wait_for_foreground(fd); error != 0) {
        cannot_take(error);
    }
    // A job that does not stop for the terminal (it ignores the signal) would
    // still draw over the one in the foreground.
    if (tcgetpgrp(fd) != getpgrp()) {
        throw NoTerminal("cannot take over the terminal: another job is in the foreground");
    }
    // Only now, in the foreground, are the modes the ones to come back to.
    termios shell_mode{};
    if (tcgetattr(fd, &shell_mode) != 0) {
        cannot_take(errno);
    }
    const termios program_mode = program_mode_from(shell_mode);

    const SignalsBlocked blocked;
    record.fd = fd;
    record.shell_mode = shell_mode;
    record.program_mode = program_mode;
    record.in_program_mode = 1;
    if (!set_modes(fd, program_mode)) {
        const int error = errno;
        if (set_modes(fd, shell_mode)) {
            record.in_program_mode = 0;
        }
        cannot_take(error);
    }
}

void retake_terminal() {
    for (;;) {
        end_if_signalled();  // `kill %1` of a stopped job: TERM, then CONT
        const SignalsBlocked blocked;
        // Asked, not tried: a try from the background would be stopped by the
        // terminal, and that stop would throw away a continue that came
        // meanwhile. With SIGTTOU ignored or blocked there would be no stop
        // at all.
        const pid_t foreground = tcgetpgrp(record.fd);
        if (foreground < 0) {
            throw TerminalLost();
        }
        if (foreground == getpgrp()) {
            if (record.in_program_mode == 0) {
                // Given back for the stop: what the user set meanwhile is what
                // the run gives back at the end, and what its own modes are
                // made from.
                termios found{};
                if (tcgetattr(record.fd, &found) != 0) {
                    throw TerminalLost();
                }
                record.shell_mode = found;
                record.program_mode = program_mode_from(found);
            }
            record.in_program_mode = 1;
            if (!set_modes(record.fd, record.program_mode)) {
                throw TerminalLost();
            }
            return;
        }
        // In the background: stopped, as a job the terminal stops, until
        // brought forward.
        switch (stop_unless_ending()) {
            case Stop::continued: break;
            case Stop::ending: throw EndedBySignal{};
            case Stop::discarded: throw TerminalLost();
        }
    }
}

void draw(std::string_view bytes, const WhileBlocked& blocked) {
    record.drawn = 1;
    write_all(bytes, blocked);
}

void set_bracketed_paste(bool on, const WhileBlocked& blocked) {
    if (on) {
        record.paste_on = 1;
        write_all(sequences::paste_on, blocked);
    } else {
        write_all(sequences::paste_off, blocked);
        record.paste_on = 0;
    }
}

bool set_speaker(unsigned hz) noexcept {
    if (hz == 0) {
        speaker_off(record.fd);
        record.tone_on = 0;
        return true;
    }
    record.tone_on = 1;
    if (speaker_on(record.fd, hz)) {
        return true;
    }
    record.tone_on = 0;  // there is none: nothing sounds
    return false;
}

void set_reading_keys(bool reading) {
    if (reading == reading_keys) {
        return;
    }
    const SignalsBlocked blocked;
    reading_keys = reading;
    record.program_mode = program_mode_from(record.shell_mode);
    if (record.in_program_mode != 0 && !set_modes(record.fd, record.program_mode)) {
        throw TerminalLost();
    }
}

void restore_terminal() noexcept { restore(false); }

void stop_with_terminal_restored(std::string_view clear_line) noexcept {
    const SignalsBlocked blocked;
    // However long output is held off: what the shell gets back must not
    // blink.
    restore(true, clear_line);
    stop_unless_ending();
}

}  // namespace titlomat::posix
