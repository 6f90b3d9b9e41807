#include "posix/keyboard.h"

#include <langinfo.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <optional>
#include <string>
#include <utility>

#include "console/console.h"
#include "posix/signals.h"
#include "posix/waiting.h"

namespace titlomat::posix {
namespace {

// How long the rest of a sequence may take to follow its first byte.
constexpr int escape_timeout_ms = 50;
// How long a mouse button's release may take to follow its press: a click
// is one key, and leaves nothing for the shell.
constexpr int release_timeout_ms = 500;

#if defined(TIOCSTI)
bool push_back(int tty, char byte) { return ioctl(tty, TIOCSTI, &byte) == 0; }
#else
bool push_back(int, char) { return false; }
#endif

// How many bytes wait in the terminal's queue, or -1 where it will not say.
int waiting_bytes(int tty) {
#if defined(FIONREAD)
    int waiting = 0;
    if (ioctl(tty, FIONREAD, &waiting) == 0) {
        return waiting;
    }
#endif
    (void)tty;
    return -1;
}

// The length of the character `bytes` begins with, in the locale's encoding.
int locale_character_length(std::string_view bytes) {
    std::mbstate_t state{};
    const std::size_t length = std::mbrlen(bytes.data(), bytes.size(), &state);
    if (length == static_cast<std::size_t>(-2)) {
        return 0;  // a character's first bytes
    }
    if (length == static_cast<std::size_t>(-1) || length == 0) {
        return -1;
    }
    return static_cast<int>(length);
}

// How keys beyond ASCII come: in the multibyte encoding the user's locale
// names (its character type is the one setting the program reads), and in
// UTF-8 where it names none, as in the C locale, or names UTF-8 itself.
KeyboardEncoding keyboard_encoding() {
    if (std::setlocale(LC_CTYPE, "") == nullptr || MB_CUR_MAX == 1 || std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) {
        return {};
    }
    return KeyboardEncoding{locale_character_length};
}

}  // namespace

Keyboard::Keyboard(int tty, int wake, std::function<void()> service)
    : tty_(tty), wake_(wake), service_(std::move(service)), keys_(keyboard_encoding()) {}

void Keyboard::read_byte() {
    char byte = 0;
    const ssize_t n = read(tty_, &byte, 1);  // one byte: never read past a key
    if (n == 1) {
        keys_.add(byte);
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    }
    throw TerminalLost();
}

int Keyboard::read_key() {
    std::optional<timespec> released_by;
    for (;;) {
        if (const auto key = keys_.take(true)) {
            return *key;
        }
        if (break_requested()) {
            return 0;  // the break request ends the wait
        }
        // A paste is waited for to its end; the rest of a sequence only a
        // little, as a lone Escape is a key too; a press's release a while.
        int timeout_ms = keys_.unfinished() ? escape_timeout_ms : -1;
        if (keys_.clicking()) {
            if (!released_by) {
                released_by = plus_ms(monotonic_now(), release_timeout_ms);
            }
            timeout_ms = static_cast<int>((ns_until(*released_by) + 999'999) / 1'000'000);
        }
        switch (wait_for(tty_, true, wake_, timeout_ms)) {
            case Ready::input: read_byte(); break;
            case Ready::wake:
                drain(wake_);
                service_();
                break;
            case Ready::hung_up: throw TerminalLost();
            case Ready::timeout:
                if (const auto key = keys_.take(false)) {
                    return *key;
                }
                break;
        }
    }
}

void Keyboard::give_back() {
    std::string bytes = keys_.pending();
    keys_.clear();
    if (bytes.empty()) {
        return;
    }
    // Bytes given back join the queue at its end, behind the keys waiting
    // there. So the first goes back alone: where the terminal refuses it,
    // nothing more is lost. Where it takes it, the whole queue is taken too,
    // and everything goes back in order.
    const int waiting = waiting_bytes(tty_);
    if (!push_back(tty_, bytes[0])) {
        return;
    }
    std::size_t from = 1;  // the first is back already
    if (waiting != 0) {
        std::string queue;
        char buffer[256];
        ssize_t n = 0;
        while ((n = read(tty_, buffer, sizeof buffer)) > 0) {
            queue.append(buffer, static_cast<std::size_t>(n));
        }
        // The byte given back stands after those that were waiting; keys
        // typed meanwhile can only have come later still.
        const std::size_t at = queue.find(bytes[0], waiting > 0 ? static_cast<std::size_t>(waiting) : 0);
        if (at != std::string::npos) {
            queue.erase(at, 1);
        }
        bytes += queue;
        from = 0;  // the queue is empty now: all of it goes back
    }
    for (std::size_t i = from; i < bytes.size(); ++i) {
        if (!push_back(tty_, bytes[i])) {
            return;
        }
    }
}

void Keyboard::discard() {
    keys_.clear();
    tcflush(tty_, TCIFLUSH);
}

}  // namespace titlomat::posix
