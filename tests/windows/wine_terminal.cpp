#include "windows/wine_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace titlomat::wine {
namespace {

// ANSI colour numbers to the PC palette order.
constexpr std::array<int, 8> pc_colour = {0, 4, 2, 6, 1, 5, 3, 7};

std::string directory_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

std::optional<Programs> programs_from_environment() {
    const char* exe = std::getenv("TITLOMAT_WINDOWS_EXE");
    if (exe == nullptr || *exe == '\0') {
        return std::nullopt;
    }
    Programs p;
    p.exe = exe;
    p.helper = directory_of(p.exe) + "/titlomat_prepare.exe";
    const char* prefix = std::getenv("WINEPREFIX");
    p.prefix = prefix != nullptr && *prefix != '\0' ? prefix : directory_of(p.exe) + "/wine-prefix";
    return p;
}

std::string windows_path(const std::string& path) {
    std::string out = "Z:" + path;
    for (char& ch : out) {
        if (ch == '/') {
            ch = '\\';
        }
    }
    return out;
}

WineTerminal::WineTerminal(const Programs& programs, const std::vector<std::string>& arguments, int columns, int rows)
    : columns_(columns), rows_(rows) {
    vt_ = vterm_new(rows, columns);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    static VTermScreenCallbacks callbacks{};
    callbacks.bell = &WineTerminal::on_bell;
    callbacks.settermprop = &WineTerminal::on_property;
    vterm_screen_set_callbacks(screen_, &callbacks, this);
    vterm_screen_reset(screen_, 1);
    vterm_output_set_callback(vt_, &WineTerminal::on_output, this);

    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    child_ = forkpty(&master_, nullptr, nullptr, &size);
    if (child_ < 0) {
        throw std::runtime_error(std::string("forkpty: ") + std::strerror(errno));
    }
    if (child_ == 0) {
        setenv("WINEPREFIX", programs.prefix.c_str(), 1);
        setenv("WINEDEBUG", "-all", 1);
        std::vector<char*> argv = {const_cast<char*>("wine")};
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        execvp("wine", argv.data());
        _exit(127);
    }
    fcntl(master_, F_SETFL, O_NONBLOCK);
}

WineTerminal::~WineTerminal() {
    if (!exit_code_) {
        kill(-child_, SIGKILL);  // forkpty made it a process group of its own
        waitpid(child_, nullptr, 0);
    }
    close(master_);
    vterm_free(vt_);
}

int WineTerminal::on_bell(void* self) {
    auto* term = static_cast<WineTerminal*>(self);
    if (term->bells_++ == 0) {
        term->first_bell_ = Clock::now();
    }
    return 1;
}

int WineTerminal::on_property(VTermProp property, VTermValue* value, void* self) {
    if (property == VTERM_PROP_CURSORVISIBLE) {
        static_cast<WineTerminal*>(self)->cursor_visible_ = value->boolean != 0;
    }
    return 1;
}

void WineTerminal::on_output(const char* bytes, std::size_t length, void* self) {
    static_cast<WineTerminal*>(self)->type(std::string_view(bytes, length));  // the terminal's answers
}

void WineTerminal::type(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(master_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                std::this_thread::sleep_for(milliseconds(1));
                continue;
            }
            return;  // the program is gone
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void WineTerminal::pump(int timeout_ms) {
    pollfd fd{master_, POLLIN, 0};
    if (poll(&fd, 1, timeout_ms) > 0 && (fd.revents & POLLIN) != 0) {
        char buffer[4096];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n > 0) {
            vterm_input_write(vt_, buffer, static_cast<std::size_t>(n));
        }
    }
    if (!exit_code_) {
        int status = 0;
        if (waitpid(child_, &status, WNOHANG) == child_) {
            exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
    }
}

bool WineTerminal::wait_until(const std::function<bool()>& done, milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (done()) {
            return true;
        }
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        pump(static_cast<int>(std::min<long long>(left, 10)));
    }
}

bool WineTerminal::wait_for_row(int r, std::string_view text, milliseconds limit) {
    return wait_until([&] { return row(r) == text; }, limit);
}

void WineTerminal::pump_for(milliseconds span) {
    wait_until([] { return false; }, span);
}

std::optional<int> WineTerminal::wait_for_exit(milliseconds limit) {
    wait_until([&] { return exit_code_.has_value(); }, limit);
    if (exit_code_) {
        pump_for(milliseconds(100));  // the last of the output, still on its way from the console
    }
    return exit_code_;
}

char32_t WineTerminal::character(int column, int r) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{r - 1, column - 1}, &cell);
    return cell.chars[0] == 0 ? U' ' : cell.chars[0];
}

std::string WineTerminal::row(int r) const {
    std::string text;
    for (int c = 1; c <= columns_; ++c) {
        const char32_t ch = character(c, r);
        text += ch < 0x80 ? static_cast<char>(ch) : '?';
    }
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

TextAttribute WineTerminal::attribute(int column, int r) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{r - 1, column - 1}, &cell);
    int fg = 7;
    int bg = 0;
    if (!VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) && VTERM_COLOR_IS_INDEXED(&cell.fg)) {
        const int i = cell.fg.indexed.idx;
        fg = pc_colour[static_cast<std::size_t>(i % 8)] | (i >= 8 && i < 16 ? 0x08 : 0);
    }
    if (!VTERM_COLOR_IS_DEFAULT_BG(&cell.bg) && VTERM_COLOR_IS_INDEXED(&cell.bg)) {
        const int i = cell.bg.indexed.idx;
        bg = pc_colour[static_cast<std::size_t>(i % 8)] | (i >= 8 && i < 16 ? 0x08 : 0);
    }
    if (cell.attrs.bold != 0) {
        fg |= 0x08;
    }
    return static_cast<TextAttribute>((bg << 4) | fg);
}

bool WineTerminal::reading_keys() const {
    termios modes{};
    return tcgetattr(master_, &modes) == 0 && (modes.c_lflag & (ECHO | ICANON)) == 0;
}

int WineTerminal::cursor_column() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.col + 1;
}

int WineTerminal::cursor_row() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.row + 1;
}

}  // namespace titlomat::wine
