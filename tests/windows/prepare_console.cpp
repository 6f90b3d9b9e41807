// Sets up the Windows console before a run, as earlier programs would have
// left it. Run in the same console just before the program:
//   prepare_console fill 1E      every cell of the window blank in attribute 0x1E, cursor home
//   prepare_console cell 9E      the cell under the cursor in attribute 0x9E
//   prepare_console lines 24     24 numbered lines and a "$ " prompt below them
//   prepare_console mode in      a line "input mode XXXX": the console's input mode, in hex
// Steps run in the order given. Without a console:
//   prepare_console message 6    the system's message for error 6, as FormatMessage gives it, on standard output
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

HANDLE out;
CONSOLE_SCREEN_BUFFER_INFO info;

COORD at(int x, int y) { return COORD{static_cast<SHORT>(x), static_cast<SHORT>(y)}; }

void put(int x, int y, const std::string& text) {
    DWORD done = 0;
    WriteConsoleOutputCharacterA(out, text.data(), static_cast<DWORD>(text.size()), at(x, y), &done);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "message") {
        char* message = nullptr;
        const DWORD length = FormatMessageA(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
            static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)), 0, reinterpret_cast<char*>(&message), 0, nullptr);
        if (length == 0 || message == nullptr) {
            return 1;
        }
        std::fwrite(message, 1, length, stdout);
        LocalFree(message);
        return 0;
    }
    out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(out, &info)) {
        std::fprintf(stderr, "prepare_console: no console\n");
        return 1;
    }
    const SMALL_RECT w = info.srWindow;
    const int width = w.Right - w.Left + 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string step = argv[i];
        const long value = std::strtol(argv[i + 1], nullptr, step == "lines" ? 10 : 16);
        DWORD done = 0;
        if (step == "fill") {
            for (int y = w.Top; y <= w.Bottom; ++y) {
                FillConsoleOutputCharacterA(out, ' ', static_cast<DWORD>(width), at(w.Left, y), &done);
                FillConsoleOutputAttribute(out, static_cast<WORD>(value), static_cast<DWORD>(width), at(w.Left, y),
                                           &done);
            }
            SetConsoleCursorPosition(out, at(w.Left, w.Top));
        } else if (step == "cell") {
            GetConsoleScreenBufferInfo(out, &info);
            FillConsoleOutputAttribute(out, static_cast<WORD>(value), 1, info.dwCursorPosition, &done);
        } else if (step == "mode") {
            const HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_EXISTING, 0, nullptr);
            DWORD mode = 0;
            if (in == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &mode)) {
                std::fprintf(stderr, "prepare_console: no console input\n");
                return 1;
            }
            CloseHandle(in);
            char line[32];
            const int length =
                std::snprintf(line, sizeof line, "input mode %04lX\r\n", static_cast<unsigned long>(mode));
            WriteConsoleA(out, line, static_cast<DWORD>(length), &done, nullptr);
        } else if (step == "lines") {
            for (int n = 1; n <= value; ++n) {
                put(w.Left, w.Top + n - 1, "history " + std::to_string(n));
            }
            put(w.Left, w.Top + static_cast<int>(value), "$ ");
            SetConsoleCursorPosition(out, at(w.Left + 2, w.Top + static_cast<int>(value)));
        } else {
            std::fprintf(stderr, "prepare_console: unknown step %s\n", step.c_str());
            return 2;
        }
    }
    return 0;
}
