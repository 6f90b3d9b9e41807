#include "console/tty-posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "console/speaker-posix.h"

namespace titlomat::posix {
namespace {

// Everything the restore needs, in static storage for the signal handlers.
// The flags are set by the console and read by the restore, which may run
// inside a handler; the modes are written once, before `taken` is set.
struct Held {
    int fd = -1;
    termios saved{};
    termios mode{};
    volatile sig_atomic_t taken = 0;
    volatile sig_atomic_t written = 0;
    volatile sig_atomic_t paste = 0;
    volatile sig_atomic_t tone = 0;
};
Held held;

constexpr int restore_patience_ms = 200;

[[noreturn]] void cannot_take(int error) {
    throw NoTerminal(std::string("cannot take over the terminal: ") + std::strerror(error));
}

bool set_modes(int fd, const termios& modes) noexcept {
    // TCSANOW: keys typed ahead stay queued.
    while (tcsetattr(fd, TCSANOW, &modes) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

// Writes all of `bytes`, waiting a short while at most for a terminal that
// takes no more. Async-signal-safe.
void write_patiently(int fd, const char* bytes, std::size_t length) noexcept {
    int waits = 0;
    while (length > 0) {
        const ssize_t n = write(fd, bytes, length);
        if (n > 0) {
            bytes += n;
            length -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN && waits++ < 4) {
            pollfd out{fd, POLLOUT, 0};
            poll(&out, 1, restore_patience_ms / 4);
        } else {
            return;
        }
    }
}

}  // namespace

int open_terminal() {
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        throw NoTerminal(std::string("cannot open the terminal /dev/tty: ") + std::strerror(errno));
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

void take_terminal(int fd) {
    // Draining output is what a background job may not do either, and it
    // changes nothing: the terminal stops the job until it is brought to the
    // foreground, or refuses where nobody could bring it (an orphaned job).
    while (tcdrain(fd) != 0) {
        if (errno != EINTR) {
            cannot_take(errno);
        }
    }
    // A job that does not stop for the terminal (it ignores the signal) would
    // still draw over the one in the foreground.
    if (tcgetpgrp(fd) != getpgrp()) {
        throw NoTerminal("cannot take over the terminal: another job is in the foreground");
    }
    // Only now, in the foreground, are the modes the ones to come back to.
    termios saved{};
    if (tcgetattr(fd, &saved) != 0) {
        cannot_take(errno);
    }
    termios mode = saved;
    // Single keys without echo; the interrupt key stays a signal (the break
    // request) and does not throw away what was typed; every other key,
    // Ctrl-S and Ctrl-Q and Ctrl-V included, is a key.
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN);
    mode.c_lflag |= ISIG | NOFLSH;
    mode.c_iflag &= ~static_cast<tcflag_t>(IXON);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    held.fd = fd;
    held.saved = saved;
    held.mode = mode;
    held.written = 0;
    held.paste = 0;
    held.tone = 0;
    if (!set_modes(fd, mode)) {
        const int error = errno;
        set_modes(fd, saved);
        cannot_take(error);
    }
    held.taken = 1;
}

void retake_terminal() {
    if (!set_modes(held.fd, held.mode)) {
        throw TerminalLost();
    }
    held.taken = 1;
}

void note_written() { held.written = 1; }
void note_paste(bool on) { held.paste = on ? 1 : 0; }
void note_tone(bool on) { held.tone = on ? 1 : 0; }

void restore_terminal() noexcept {
    if (held.taken == 0) {
        return;
    }
    held.taken = 0;
    if (held.tone != 0) {
        speaker_off(held.fd);
        held.tone = 0;
    }
    if (held.paste != 0) {
        static constexpr char paste_off[] = "\x1b[?2004l";
        write_patiently(held.fd, paste_off, sizeof paste_off - 1);
        held.paste = 0;
    }
    if (held.written != 0) {
        // Whatever was drawn last, and even a sequence cut off half-way.
        static constexpr char reset[] = "\x1b[0m";
        write_patiently(held.fd, reset, sizeof reset - 1);
        held.written = 0;
    }
    set_modes(held.fd, held.saved);
}

}  // namespace titlomat::posix
