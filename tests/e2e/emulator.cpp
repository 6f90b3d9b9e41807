/*
 * Keeps a libvterm screen fed with what a program writes to its pseudo-terminal, so that tests can
 * look at the rows, cursor and bell as a user would see them. Output read from the master is kept
 * raw in output_ and also parsed by libvterm, which calls back into the object for bells, cursor
 * visibility and replies; the replies go back through the same master. The waiting methods drive
 * this by pumping in a loop, so the screen moves on only while one of them, or a direct pump,
 * runs.
 */
#include "e2e/emulator.h"

#include <fcntl.h>
#include <unistd.h>

// poll() takes no terminal devices on macOS, the pseudo-terminal's included.
#if defined(__APPLE__)
#include <sys/select.h>
#else
#include <poll.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <thread>

namespace titlomat::e2e {

Emulator::Emulator(int columns, int rows) {
    vt_ = vterm_new(rows, columns);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    // Static because libvterm keeps the pointer to this table rather than a copy; `this`, passed
    // along with it, tells the instances apart.
    static VTermScreenCallbacks callbacks{};
    callbacks.bell = &Emulator::on_bell;
    callbacks.settermprop = &Emulator::on_property;
    vterm_screen_set_callbacks(screen_, &callbacks, this);
    vterm_screen_reset(screen_, 1);
    vterm_output_set_callback(vt_, &Emulator::on_output, this);
}

// Frees the screen too, which belongs to the vterm.
Emulator::~Emulator() { vterm_free(vt_); }

void Emulator::attach(int master) {
    master_ = master;
    // Non-blocking, so a full queue comes back to type() as EAGAIN instead of stopping the test
    // inside write().
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

void Emulator::on_output(const char* bytes, std::size_t length, void* self) {
    // The emulator's answers to questions, typed back as a real terminal
    // would: a program that asks none leaves none for the shell.
    auto* term = static_cast<Emulator*>(self);
    if (term->master_ >= 0) {
        term->type(std::string_view(bytes, length));
    }
}

int Emulator::on_bell(void* self) {
    auto* term = static_cast<Emulator*>(self);
    // Only the first bell is timed; later ones just add to the count.
    if (term->bells_++ == 0) {
        term->first_bell_ = Clock::now();
    }
    return 1;
}

int Emulator::on_property(VTermProp property, VTermValue* value, void* self) {
    if (property == VTERM_PROP_CURSORVISIBLE) {
        static_cast<Emulator*>(self)->cursor_visible_ = value->boolean != 0;
    }
    return 1;
}

// Writes everything, going on after a partial write and retrying each millisecond while the queue
// is full. False means another error, and part of the bytes may already have been sent.
bool Emulator::type(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(master_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                std::this_thread::sleep_for(milliseconds(1));
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Draws on the screen directly: these bytes enter neither output_ nor the time of the first
// output.
void Emulator::show(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

namespace {

// Waits up to `timeout_ms` for `master` (unless -1) and `other` (unless -1)
// to be readable, or to report a hang-up or an error; says which are.
struct Ready {
    bool master = false;
    bool other = false;
};

Ready wait_readable(int master, int other, int timeout_ms) {
#if defined(__APPLE__)
    fd_set readable;
    FD_ZERO(&readable);
    int highest = -1;
    for (const int fd : {master, other}) {
        if (fd >= 0) {
            FD_SET(fd, &readable);
            highest = std::max(highest, fd);
        }
    }
    // Split into seconds and microseconds: 1250 ms becomes 1 s and 250000 us.
    timeval timeout{timeout_ms / 1000, static_cast<suseconds_t>((timeout_ms % 1000) * 1000)};
    const int ready = select(highest + 1, &readable, nullptr, nullptr, &timeout);
    if (ready < 0 && errno != EINTR) {
        throw std::runtime_error(std::string("select: ") + std::strerror(errno));
    }
    if (ready <= 0) {
        return {};
    }
    return {master >= 0 && FD_ISSET(master, &readable), other >= 0 && FD_ISSET(other, &readable)};
#else
    pollfd fds[2] = {{master, POLLIN, 0}, {other, POLLIN, 0}};
    const int ready = poll(fds, other >= 0 ? 2 : 1, timeout_ms);
    if (ready < 0 && errno != EINTR) {
        throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    }
    // An interrupted wait counts as nothing ready, like a timeout.
    if (ready <= 0) {
        return {};
    }
    // For the master only readable data counts, for `other` any event, so a closed pipe reaches
    // its handler as well.
    return {(fds[0].revents & POLLIN) != 0, other >= 0 && fds[1].revents != 0};
#endif
}

}  // namespace

// Does at most one read of up to 4096 bytes, so a longer burst takes several calls. End of file
// and read errors count as no progress.
bool Emulator::pump_output(int timeout_ms, int other, const std::function<bool()>& on_other) {
    const Ready ready = wait_readable(master_, other, timeout_ms);
    bool progress = false;
    if (ready.master) {
        char buffer[4096];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n > 0) {
            if (!first_output_) {
                first_output_ = Clock::now();
            }
            output_.append(buffer, static_cast<std::size_t>(n));
            vterm_input_write(vt_, buffer, static_cast<std::size_t>(n));
            progress = true;
        }
    }
    if (ready.other && on_other) {
        // The handler stands first in the `||` so that it runs even when the master has already
        // made progress.
        progress = on_other() || progress;
    }
    return progress;
}

bool Emulator::wait_until(const std::function<bool()>& done, milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // Tested before the deadline, so a condition that already holds succeeds even with a limit
        // of 0.
        if (done()) {
            return true;
        }
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        // Slices of at most 10 ms let a condition that depends on something other than output be
        // seen soon.
        pump(static_cast<int>(std::min<long long>(left, 10)));
    }
}

bool Emulator::wait_for_row(int r, std::string_view text, milliseconds limit) {
    return wait_until([&] { return row(r) == text; }, limit);
}

void Emulator::pump_for(milliseconds span) {
    wait_until([] { return false; }, span);
    // Takes what is still queued when the span ends, until a pump finds nothing.
    while (pump(0)) {
    }
}

std::string Emulator::row(int r) const {
    int rows = 0;
    int columns = 0;
    vterm_get_size(vt_, &rows, &columns);
    std::string text;
    for (int c = 0; c < columns; ++c) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{r - 1, c}, &cell);
        const char32_t ch = cell.chars[0];
        // One character per cell: an empty cell reads as a space, anything beyond ASCII as "?".
        text += ch == 0 ? ' ' : ch < 0x80 ? static_cast<char>(ch) : '?';
    }
    // On a blank row the search gives npos, and npos + 1 wraps to 0, so the whole text is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

int Emulator::cursor_column() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    // libvterm counts from 0, the tests from 1.
    return pos.col + 1;
}

int Emulator::cursor_row() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.row + 1;
}

}  // namespace titlomat::e2e
