#include "posix/keyboard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <string>

namespace titlomat::posix {
namespace {

// A pseudo-terminal whose far side has typed `typed`, its near side raw and
// non-blocking, and a wake pipe as the console makes one (non-blocking: a
// wait drains it to empty), as the console leaves them for the key wait.
class TypedTerminal {
public:
    explicit TypedTerminal(const std::string& typed) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
            return;
        }
        const char* name = ptsname(master_);
        tty_ = name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_NONBLOCK) : -1;
        termios modes{};
        if (tty_ < 0 || tcgetattr(tty_, &modes) != 0) {
            return;
        }
        modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
        modes.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
        modes.c_cc[VMIN] = 1;
        modes.c_cc[VTIME] = 0;
        if (tcsetattr(tty_, TCSANOW, &modes) != 0 || pipe(wake_) != 0) {
            return;
        }
        for (const int fd : wake_) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
        ready_ = write(master_, typed.data(), typed.size()) == static_cast<ssize_t>(typed.size());
    }
    ~TypedTerminal() {
        for (const int fd : {master_, tty_, wake_[0], wake_[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    TypedTerminal(const TypedTerminal&) = delete;
    TypedTerminal& operator=(const TypedTerminal&) = delete;

    bool ready() const { return ready_; }
    int tty() const { return tty_; }
    int wake() const { return wake_[0]; }

private:
    int master_ = -1;
    int tty_ = -1;
    int wake_[2] = {-1, -1};
    bool ready_ = false;
};

// The key wait gives the code of the key it took, as the console's contract
// says: the character's own, 0 for a key that gives none, and Escape's once
// nothing more follows it.
TEST(Keyboard, ReadKeyGivesTheCodeOfTheKeyItTook) {
    struct Case {
        const char* name;
        std::string typed;
        int code;
    };
    const Case cases[] = {
        {"a letter", "a", 'a'},
        {"a letter, then another", "zb", 'z'},
        {"cursor up", "\x1b[A", 0},
        {"a lone Escape", "\x1b", 27},
    };
    // The keyboard reads the encoding from the user's locale: put it back after.
    const std::string locale = std::setlocale(LC_CTYPE, nullptr);
    for (const Case& c : cases) {
        TypedTerminal terminal(c.typed);
        ASSERT_TRUE(terminal.ready()) << "no pseudo-terminal to type on";
        Keyboard keyboard(terminal.tty(), terminal.wake(), [] {});
        EXPECT_EQ(keyboard.read_key(), c.code) << c.name;
    }
    std::setlocale(LC_CTYPE, locale.c_str());
}

}  // namespace
}  // namespace titlomat::posix
