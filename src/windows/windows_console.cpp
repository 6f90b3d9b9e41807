// Console calls used, all on CONOUT$ and CONIN$:
//   ReadConsoleOutputAttribute   the cell under the cursor at start; the cells that blink
//   WriteConsoleOutputA          each run of text, characters and attribute in one call
//   ScrollConsoleScreenBuffer    the scroll and the row deletion, with an explicit fill
//   Fill*                        the row deletion on the bottom row
//   WriteConsoleOutputAttribute  the two looks of the blinking cells (see BlinkMap)
//   ReadConsoleInputW            one event at a time, so that later keys stay queued
// Nothing goes through the console's own writing, so its wrap, its scroll
// (which may fill with 0x07) and its output modes play no part.
#include "windows/windows_console.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace titlomat {
namespace {

// Set by the control handler, which runs on a thread of its own; the event
// wakes a key wait.
std::atomic<bool> break_flag{false};
std::atomic<HANDLE> wake_event{nullptr};

BOOL WINAPI on_control(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        return FALSE;  // closing, logging off, shutting down: the default action
    }
    break_flag = true;
    if (const HANDLE wake = wake_event; wake != nullptr) {
        SetEvent(wake);
    }
    return TRUE;
}

std::string describe(const char* what, DWORD error) {
    std::string text = std::string(what) + " (error " + std::to_string(error);
    char* message = nullptr;
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<char*>(&message), 0, nullptr);
    if (length > 0 && message != nullptr) {
        std::string said(message, length);
        said.erase(said.find_last_not_of(" \r\n.") + 1);
        text += ": " + said;
    }
    LocalFree(message);
    return text + ")";
}

HANDLE open_device(const wchar_t* name) {
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       0, nullptr);
}

void close(HANDLE& handle) noexcept {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
    }
    handle = nullptr;
}

void check(BOOL ok) {
    if (!ok) {
        throw TerminalLost();
    }
}

COORD at(int x, int y) { return COORD{static_cast<SHORT>(x), static_cast<SHORT>(y)}; }

// Keys arrive as key events, not as escape sequences; Ctrl-C is the break,
// not a key. Line and echo modes only shape ReadConsole, which is not used,
// but they are off for the run all the same.
DWORD run_input_mode(DWORD saved) {
    return (saved | ENABLE_PROCESSED_INPUT) &
           ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT);
}

}  // namespace

struct WindowsConsole::Opened {
    HANDLE out = nullptr;
    HANDLE in = nullptr;
    DWORD saved_input_mode = 0;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    TextAttribute cell = 0x07;
};

WindowsConsole::Opened WindowsConsole::open() {
    Opened o;
    o.out = open_device(L"CONOUT$");
    if (o.out == INVALID_HANDLE_VALUE) {
        throw NoTerminal(describe("no console to run on: cannot open CONOUT$", GetLastError()));
    }
    o.in = open_device(L"CONIN$");
    if (o.in == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        close(o.out);
        throw NoTerminal(describe("no console to run on: cannot open CONIN$", error));
    }
    if (!GetConsoleScreenBufferInfo(o.out, &o.info) || !GetConsoleMode(o.in, &o.saved_input_mode)) {
        const DWORD error = GetLastError();
        close(o.out);
        close(o.in);
        throw NoTerminal(describe("no console to run on", error));
    }
    // The window is the screen: when the user has scrolled it away from the
    // cursor, it goes back to the cursor first, as the console's own writing
    // would have taken it.
    const SMALL_RECT& w = o.info.srWindow;
    const COORD c = o.info.dwCursorPosition;
    const SHORT dx = c.X < w.Left ? c.X - w.Left : c.X > w.Right ? c.X - w.Right : 0;
    const SHORT dy = c.Y < w.Top ? c.Y - w.Top : c.Y > w.Bottom ? c.Y - w.Bottom : 0;
    if (dx != 0 || dy != 0) {
        const SMALL_RECT shift{dx, dy, dx, dy};
        SetConsoleWindowInfo(o.out, FALSE, &shift);
        GetConsoleScreenBufferInfo(o.out, &o.info);
    }
    WORD attribute = 0x07;
    DWORD read = 0;
    if (ReadConsoleOutputAttribute(o.out, &attribute, 1, c, &read) && read == 1) {
        o.cell = static_cast<TextAttribute>(attribute & 0xFF);
    }
    return o;
}

WindowsConsole::WindowsConsole() : WindowsConsole(open()) {}

WindowsConsole::WindowsConsole(const Opened& o)
    : Console(o.cell),
      out_(o.out),
      in_(o.in),
      wake_(nullptr),
      saved_input_mode_(o.saved_input_mode),
      buffer_width_(o.info.dwSize.X),
      left_(o.info.srWindow.Left),
      top_(o.info.srWindow.Top),
      cursor_(o.info.srWindow.Right - o.info.srWindow.Left + 1, o.info.srWindow.Bottom - o.info.srWindow.Top + 1,
              o.info.dwCursorPosition.X - o.info.srWindow.Left + 1,
              o.info.dwCursorPosition.Y - o.info.srWindow.Top + 1),
      blink_(cursor_.columns(), cursor_.rows()) {
    wake_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // manual reset: set until the break is cleared
    if (wake_ == nullptr) {
        const DWORD error = GetLastError();
        shut_down();
        throw NoTerminal(describe("cannot set up the break reaction", error));
    }
    break_flag = false;
    wake_event = wake_;
    if (!SetConsoleCtrlHandler(on_control, TRUE)) {
        const DWORD error = GetLastError();
        shut_down();
        throw NoTerminal(describe("cannot set up the break reaction", error));
    }
    SetConsoleMode(in_, run_input_mode(saved_input_mode_));
    try {
        place_cursor();  // it may have been taken into the window
    } catch (...) {
        shut_down();  // no destructor runs for a console never finished
        throw;
    }
}

WindowsConsole::~WindowsConsole() { shut_down(); }

void WindowsConsole::shut_down() noexcept {
    if (in_ != nullptr) {
        SetConsoleMode(in_, saved_input_mode_);
    }
    if (wake_ != nullptr) {
        SetConsoleCtrlHandler(on_control, FALSE);
        wake_event = nullptr;
    }
    close(wake_);
    close(in_);
    close(out_);
}

void WindowsConsole::place_cursor() {
    check(SetConsoleCursorPosition(out_, at(left_ + cursor_.column() - 1, top_ + cursor_.row() - 1)));
}

void WindowsConsole::remove_buffer_row(int y) {
    const int bottom = top_ + cursor_.rows() - 1;
    const auto attribute = static_cast<WORD>(blink_shown(current_attribute()));
    if (y < bottom) {
        // The source's bottom row is left uncovered by the move and takes the fill.
        const SMALL_RECT source{0, static_cast<SHORT>(y + 1), static_cast<SHORT>(buffer_width_ - 1),
                                static_cast<SHORT>(bottom)};
        const SMALL_RECT clip{0, static_cast<SHORT>(y), static_cast<SHORT>(buffer_width_ - 1),
                              static_cast<SHORT>(bottom)};
        CHAR_INFO fill{};
        fill.Char.AsciiChar = ' ';
        fill.Attributes = attribute;
        check(ScrollConsoleScreenBufferA(out_, &source, &clip, at(0, y), &fill));
        return;
    }
    DWORD done = 0;
    const auto width = static_cast<DWORD>(buffer_width_);
    check(FillConsoleOutputCharacterA(out_, ' ', width, at(0, y), &done));
    check(FillConsoleOutputAttribute(out_, attribute, width, at(0, y), &done));
}

// The whole buffer down to the window's bottom goes up one row, so the row
// that leaves the window stays in the buffer's history above it.
void WindowsConsole::scroll() {
    remove_buffer_row(0);
    blink_.remove_row(1, current_attribute());
}

void WindowsConsole::write_text(std::string_view text) {
    std::vector<CHAR_INFO> cells;
    const auto attribute = static_cast<WORD>(blink_shown(current_attribute()));
    cursor_.write(
        text.size(),
        [&](int column, int row, std::size_t offset, std::size_t count) {
            // One call for the whole run: characters in the console's code
            // page, which for a PC is the PC character set.
            cells.assign(count, CHAR_INFO{});
            for (std::size_t i = 0; i < count; ++i) {
                cells[i].Char.AsciiChar = text[offset + i];
                cells[i].Attributes = attribute;
            }
            const int x = left_ + column - 1;
            const int y = top_ + row - 1;
            SMALL_RECT region{static_cast<SHORT>(x), static_cast<SHORT>(y),
                              static_cast<SHORT>(x + static_cast<int>(count) - 1), static_cast<SHORT>(y)};
            check(WriteConsoleOutputA(out_, cells.data(), at(static_cast<int>(count), 1), at(0, 0), &region));
            blink_.set(column, row, static_cast<int>(count), current_attribute());
        },
        [&] { scroll(); });
    place_cursor();
}

void WindowsConsole::write_line_end() {
    cursor_.line_end([&] { scroll(); });
    place_cursor();
}

void WindowsConsole::delete_line() {
    const int top = cursor_.line_top();
    for (int row = cursor_.row(); row >= top; --row) {
        remove_buffer_row(top_ + top - 1);
        blink_.remove_row(top, current_attribute());
    }
    if (top != cursor_.row()) {
        cursor_.to_line_top();
        place_cursor();
    }
}

void WindowsConsole::move_cursor(int column, int row) {
    if (cursor_.move(column, row)) {
        place_cursor();
    }
}

int WindowsConsole::read_key() {
    for (;;) {
        if (break_flag) {
            return 0;  // the break request ends the wait
        }
        // The break's event first, so that it wins over keys typed with it.
        const HANDLE waits[2] = {wake_, in_};
        const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (woken == WAIT_OBJECT_0) {
            if (!break_flag) {
                ResetEvent(wake_);
            }
            continue;
        }
        if (woken != WAIT_OBJECT_0 + 1) {
            throw TerminalLost();
        }
        INPUT_RECORD event{};
        DWORD count = 0;
        check(ReadConsoleInputW(in_, &event, 1, &count));
        if (count == 1 && event.EventType == KEY_EVENT) {
            const KEY_EVENT_RECORD& key = event.Event.KeyEvent;
            if (const auto code = key_of_event(key.bKeyDown != FALSE, key.wVirtualKeyCode,
                                               static_cast<char16_t>(key.uChar.UnicodeChar))) {
                return *code;
            }
        }
    }
}

std::vector<WindowsConsole::Blinking> WindowsConsole::blinking_cells() {
    std::vector<Blinking> cells;
    for (const CellRun& run : blink_.runs()) {
        Blinking b{run, std::vector<WORD>(static_cast<std::size_t>(run.count)), {}};
        DWORD read = 0;
        const COORD from = at(left_ + run.column - 1, top_ + run.row - 1);
        if (!ReadConsoleOutputAttribute(out_, b.shown.data(), static_cast<DWORD>(run.count), from, &read)) {
            continue;
        }
        for (const WORD a : b.shown) {
            b.hidden.push_back(blink_hidden(static_cast<TextAttribute>(a & 0xFF)));
        }
        cells.push_back(std::move(b));
    }
    return cells;
}

void WindowsConsole::show(const std::vector<Blinking>& cells, bool shown) {
    for (const Blinking& b : cells) {
        const std::vector<WORD>& look = shown ? b.shown : b.hidden;
        DWORD done = 0;
        // Attributes only: the characters and the cursor stay as they are.
        WriteConsoleOutputAttribute(out_, look.data(), static_cast<DWORD>(look.size()),
                                    at(left_ + b.run.column - 1, top_ + b.run.row - 1), &done);
    }
}

void WindowsConsole::wait_until(Instant start, unsigned ms) {
    const Instant deadline = start + std::chrono::milliseconds(ms);
    // Rounded up, so that a wait never ends early.
    auto left_ms = [&] {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return static_cast<DWORD>(std::max<long long>(left, 0));
    };
    // Beep blocks for its duration where there is a speaker to drive, and may
    // return at once where there is not: the rest is slept.
    if (tone_hz_ != 0 && left_ms() > 0) {
        Beep(tone_hz_, left_ms());
    }
    while (left_ms() > 0) {
        Sleep(left_ms());
    }
}

void WindowsConsole::pause_ms(unsigned ms) {
    const Instant start = Clock::now();
    // The console holds the shown look of the blinking cells, which is where
    // they start and where they are left.
    const std::vector<Blinking> cells = blinking_cells();
    if (cells.empty()) {
        wait_until(start, ms);
        return;
    }
    bool shown = true;
    for (unsigned next = blink_switch_ms;; next += blink_switch_ms) {
        wait_until(start, std::min(next, ms));
        if (next >= ms) {
            break;
        }
        shown = !shown;
        show(cells, shown);
    }
    if (!shown) {
        show(cells, true);
    }
}

bool WindowsConsole::break_requested() const { return break_flag; }

void WindowsConsole::clear_break() {
    // The flag first: a break that comes in between is kept, not lost.
    break_flag = false;
    ResetEvent(wake_);
}

void WindowsConsole::discard_keys() { FlushConsoleInputBuffer(in_); }

}  // namespace titlomat
