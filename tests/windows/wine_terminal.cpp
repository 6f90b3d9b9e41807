#include "windows/wine_terminal.h"

#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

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
    : Emulator(columns, rows), columns_(columns), rows_(rows) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    int master = -1;
    child_ = forkpty(&master, nullptr, nullptr, &size);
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
    attach(master);
}

WineTerminal::~WineTerminal() {
    if (!exit_code_) {
        kill(-child_, SIGKILL);  // forkpty made it a process group of its own
        waitpid(child_, nullptr, 0);
    }
    close(master());
}

bool WineTerminal::pump(int timeout_ms) {
    const bool progress = pump_output(timeout_ms);
    if (!exit_code_) {
        int status = 0;
        rusage usage{};
        if (wait4(child_, &status, WNOHANG, &usage) == child_) {
            exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            cpu_ms_ = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
        }
    }
    return progress;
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
    return tcgetattr(master(), &modes) == 0 && (modes.c_lflag & (ECHO | ICANON)) == 0;
}

}  // namespace titlomat::wine
