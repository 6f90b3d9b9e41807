/*
 * Runs a console program under test in a console that the test process allocates for itself, and
 * reads back what it shows. The ConsoleRun constructor swaps consoles, sizes and clears the new
 * one, lets an optional helper prepare it, and starts the program last; a failed step leaves its
 * reason in failure_ and ends the set-up, so that has to be looked at first. Afterwards the screen
 * and cursor are read through out_, and keys are queued and peeked at through in_, with rows and
 * columns counted from 1. run_detached covers the opposite case, a program with no console, whose
 * standard error comes back through a pipe.
 */
#include "windows/console_terminal.h"

#include <cstdlib>
#include <thread>
#include <vector>

namespace titlomat::console_test {
namespace {

std::string directory_of(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Call this straight after the failing call: a later API call may overwrite the thread's error
// number.
std::string last_error(const char* what) {
    return std::string(what) + " failed, error " + std::to_string(GetLastError());
}

// The console's keys reach the test's own process too: it goes on.
BOOL WINAPI take_no_notice(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE; }

HANDLE open_device(const wchar_t* name) {
    // Reading is asked for on the output device too, because the cells are read back through this
    // handle.
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       0, nullptr);
}

COORD at(int x, int y) { return COORD{static_cast<SHORT>(x), static_cast<SHORT>(y)}; }

INPUT_RECORD key_event(bool down, WORD virtual_key, wchar_t ch, DWORD control_keys) {
    INPUT_RECORD record{};
    record.EventType = KEY_EVENT;
    record.Event.KeyEvent.bKeyDown = down ? TRUE : FALSE;
    record.Event.KeyEvent.wRepeatCount = 1;
    record.Event.KeyEvent.wVirtualKeyCode = virtual_key;
    record.Event.KeyEvent.wVirtualScanCode = static_cast<WORD>(MapVirtualKeyW(virtual_key, MAPVK_VK_TO_VSC));
    record.Event.KeyEvent.uChar.UnicodeChar = ch;
    record.Event.KeyEvent.dwControlKeyState = control_keys;
    return record;
}

}  // namespace

Programs programs() {
    Programs p;
    const char* exe = std::getenv("TITLOMAT_WINDOWS_EXE");
    // An empty environment variable counts as unset, so the path fixed at build time is used.
    p.exe = exe != nullptr && *exe != '\0' ? exe : TITLOMAT_BUILT_WINDOWS_EXE;
    p.helper = directory_of(p.exe) + "\\titlomat_prepare.exe";
    return p;
}

ConsoleRun::ConsoleRun(const Programs& programs, const std::string& helper_steps, int columns, int rows)
    : columns_(columns), rows_(rows) {
    // A console of this process's own, for the program to share: the test's
    // output keeps going where it went (CTest's pipes).
    const HANDLE saved[3] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                             GetStdHandle(STD_ERROR_HANDLE)};
    // A process can be attached to only one console, and AllocConsole fails while it still has
    // one.
    FreeConsole();
    if (!AllocConsole()) {
        failure_ = last_error("AllocConsole");
        return;
    }
    SetStdHandle(STD_INPUT_HANDLE, saved[0]);
    SetStdHandle(STD_OUTPUT_HANDLE, saved[1]);
    SetStdHandle(STD_ERROR_HANDLE, saved[2]);
    // The program takes the keys' events as a console's programs do, whatever
    // this process was started with; this process itself lets them pass.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(take_no_notice, TRUE);
    // Opened by device name, since the standard handles just restored may be pipes and not this
    // console.
    out_ = open_device(L"CONOUT$");
    in_ = open_device(L"CONIN$");
    if (out_ == INVALID_HANDLE_VALUE || in_ == INVALID_HANDLE_VALUE) {
        failure_ = last_error("opening the console");
        return;
    }
    // The window first made small, so that the buffer can shrink to it.
    const SMALL_RECT tiny{0, 0, 0, 0};
    SetConsoleWindowInfo(out_, TRUE, &tiny);
    // The rectangle's corners are inclusive: 80 columns by 25 rows is 0,0 to 79,24.
    const SMALL_RECT window{0, 0, static_cast<SHORT>(columns - 1), static_cast<SHORT>(rows - 1)};
    if (!SetConsoleScreenBufferSize(out_, at(columns, rows)) || !SetConsoleWindowInfo(out_, TRUE, &window)) {
        failure_ = last_error("making the console 80 by 25");
        return;
    }
    DWORD done = 0;
    FillConsoleOutputCharacterW(out_, L' ', static_cast<DWORD>(columns * rows), at(0, 0), &done);
    FillConsoleOutputAttribute(out_, 0x07, static_cast<DWORD>(columns * rows), at(0, 0), &done);
    // The fill above coloured the existing cells; this sets the attribute that later writes will
    // take.
    SetConsoleTextAttribute(out_, 0x07);
    SetConsoleCursorPosition(out_, at(0, 0));
    FlushConsoleInputBuffer(in_);
    if (!helper_steps.empty()) {
        PROCESS_INFORMATION helper{};
        if (!start("\"" + programs.helper + "\" " + helper_steps, helper)) {
            return;
        }
        // The helper has to be finished before the program starts, as both work on the same
        // console. If it is still running after 30 seconds its exit code reads as 259
        // (STILL_ACTIVE), which is not 0 and so counts as a failure.
        WaitForSingleObject(helper.hProcess, 30000);
        DWORD code = 1;
        GetExitCodeProcess(helper.hProcess, &code);
        CloseHandle(helper.hProcess);
        CloseHandle(helper.hThread);
        if (code != 0) {
            failure_ = "the console helper failed with " + std::to_string(code);
            return;
        }
    }
    start("\"" + programs.exe + "\"", program_);
}

bool ConsoleRun::start(const std::string& command_line, PROCESS_INFORMATION& started) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    // CreateProcessA takes a writable, zero-terminated command line, hence the copy.
    std::vector<char> line(command_line.begin(), command_line.end());
    line.push_back('\0');
    // No handles inherited: the program finds the console it shares by itself.
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
        failure_ = last_error(("starting " + command_line).c_str());
        return false;
    }
    return true;
}

ConsoleRun::~ConsoleRun() {
    if (program_.hProcess != nullptr) {
        // No exit code means the program was never seen to end, so it is stopped, and waited for,
        // before its console is given up.
        if (!exit_code_) {
            TerminateProcess(program_.hProcess, 1);
            WaitForSingleObject(program_.hProcess, 5000);
        }
        CloseHandle(program_.hProcess);
        CloseHandle(program_.hThread);
    }
    for (const HANDLE handle : {out_, in_}) {
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
    SetConsoleCtrlHandler(take_no_notice, FALSE);
    FreeConsole();
}

// The condition is tested before the clock, so it is tried at least once even with a limit of 0,
// and once more after the last sleep has run past the deadline.
bool ConsoleRun::wait_until(const std::function<bool()>& done, milliseconds limit) const {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (done()) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
}

// The exit code is kept once seen, so later calls return it at once. The result is empty if the
// time runs out or the program never started.
std::optional<DWORD> ConsoleRun::wait_for_exit(milliseconds limit) {
    if (!exit_code_ && program_.hProcess != nullptr &&
        WaitForSingleObject(program_.hProcess, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(program_.hProcess, &code);
        exit_code_ = code;
    }
    return exit_code_;
}

std::string ConsoleRun::row(int r) const {
    std::vector<wchar_t> cells(static_cast<std::size_t>(columns_));
    DWORD read = 0;
    ReadConsoleOutputCharacterW(out_, cells.data(), static_cast<DWORD>(columns_), at(0, r - 1), &read);
    std::string text;
    for (DWORD i = 0; i < read; ++i) {
        const wchar_t ch = cells[i];
        text += ch == 0 ? ' ' : ch < 0x80 ? static_cast<char>(ch) : '?';
    }
    // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole text is
    // erased and the row reads as "".
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

TextAttribute ConsoleRun::attribute(int column, int r) const {
    WORD attribute = 0;
    DWORD read = 0;
    ReadConsoleOutputAttribute(out_, &attribute, 1, at(column - 1, r - 1), &read);
    // The colours and bit 7 are in the low byte; the word's high byte holds other cell flags.
    return static_cast<TextAttribute>(attribute & 0xFF);
}

// One call reads the whole stretch, so that a blink between separate reads is not taken for cells
// that differ. The result is shorter than count if fewer cells were read.
std::vector<TextAttribute> ConsoleRun::attributes(int r, int count) const {
    std::vector<WORD> words(static_cast<std::size_t>(count));
    DWORD read = 0;
    ReadConsoleOutputAttribute(out_, words.data(), static_cast<DWORD>(count), at(0, r - 1), &read);
    std::vector<TextAttribute> shown;
    for (DWORD i = 0; i < read; ++i) {
        shown.push_back(static_cast<TextAttribute>(words[i] & 0xFF));
    }
    return shown;
}

int ConsoleRun::cursor_column() const {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(out_, &info);
    return info.dwCursorPosition.X + 1;
}

int ConsoleRun::cursor_row() const {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(out_, &info);
    return info.dwCursorPosition.Y + 1;
}

bool ConsoleRun::cursor_visible() const {
    CONSOLE_CURSOR_INFO info{};
    // A failed query counts as a hidden cursor.
    return GetConsoleCursorInfo(out_, &info) && info.bVisible;
}

void ConsoleRun::type(const std::string& text) {
    for (const char c : text) {
        // Going through unsigned char keeps a character above 0x7F from being sign-extended: 0xE9
        // becomes 0x00E9, not 0xFFE9.
        const auto ch = static_cast<wchar_t>(static_cast<unsigned char>(c));
        // VkKeyScanW gives the key in the low byte and the shift state in the high byte: on a US
        // layout 'A' is 0x0141, key 0x41 with shift. A character the layout lacks gives -1, so the
        // key reads 0xFF and is set to 0 below; the event still carries the character itself.
        WORD key = c == '\r' ? VK_RETURN : LOBYTE(VkKeyScanW(ch));
        const DWORD shift = c != '\r' && (HIBYTE(VkKeyScanW(ch)) & 1) != 0 ? SHIFT_PRESSED : 0;
        if (key == 0xFF) {
            key = 0;
        }
        const INPUT_RECORD keys[2] = {key_event(true, key, ch, shift), key_event(false, key, ch, shift)};
        DWORD written = 0;
        WriteConsoleInputW(in_, keys, 2, &written);
    }
}

void ConsoleRun::press(WORD virtual_key, DWORD control_keys) {
    // The character is 0, as for cursor and function keys, so unread_input does not list such a
    // press.
    const INPUT_RECORD keys[2] = {key_event(true, virtual_key, 0, control_keys),
                                  key_event(false, virtual_key, 0, control_keys)};
    DWORD written = 0;
    WriteConsoleInputW(in_, keys, 2, &written);
}

// Group 0 means every process sharing this console, this one included, which is why the
// constructor installs take_no_notice.
void ConsoleRun::raise(DWORD event) { GenerateConsoleCtrlEvent(event, 0); }

std::string ConsoleRun::unread_input() const {
    DWORD count = 0;
    GetNumberOfConsoleInputEvents(in_, &count);
    std::vector<INPUT_RECORD> records(count);
    DWORD read = 0;
    if (count > 0) {
        // Peeking leaves the events in the queue, so asking does not change what a later reader
        // gets.
        PeekConsoleInputW(in_, records.data(), count, &read);
    }
    std::string text;
    for (DWORD i = 0; i < read; ++i) {
        const KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
        // Only the press is counted, because type queues a press and a release for each character:
        // "dir" is six events but reads back as three characters.
        if (records[i].EventType == KEY_EVENT && key.bKeyDown && key.uChar.UnicodeChar != 0) {
            text += static_cast<char>(key.uChar.UnicodeChar);
        }
    }
    return text;
}

std::string ConsoleRun::describe() const {
    std::string text = failure_.empty() ? "" : "(" + failure_ + ") ";
    text += "the console, cursor at row " + std::to_string(cursor_row()) + " column " +
            std::to_string(cursor_column()) + ":\n";
    for (int r = 1; r <= rows_; ++r) {
        text += std::to_string(r) + "|" + row(r) + "\n";
    }
    return text + (exit_code_ ? "the program exited with " + std::to_string(*exit_code_) : "the program runs");
}

std::optional<Detached> run_detached(const Programs& programs) {
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherited, 0)) {
        return std::nullopt;
    }
    // Only the write end is meant for the program, so the read end is taken out of inheritance
    // again.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = nullptr;
    startup.hStdError = write_end;
    std::string command_line = "\"" + programs.exe + "\"";
    std::vector<char> line(command_line.begin(), command_line.end());
    line.push_back('\0');
    PROCESS_INFORMATION started{};
    // Handles must be inherited here for the program to get write_end as its standard error;
    // DETACHED_PROCESS starts it without a console.
    const bool ok = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr, nullptr,
                                   &startup, &started) != 0;
    // This copy has to be closed before reading: while it stays open the pipe never reports its
    // end, and the loop below would wait forever.
    CloseHandle(write_end);
    if (!ok) {
        CloseHandle(read_end);
        return std::nullopt;
    }
    Detached result;
    char buffer[512];
    DWORD n = 0;
    // ReadFile fails once the last write handle is closed, normally when the program exits, and
    // that ends the loop.
    while (ReadFile(read_end, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        result.standard_error.append(buffer, n);
    }
    CloseHandle(read_end);
    WaitForSingleObject(started.hProcess, 10000);
    GetExitCodeProcess(started.hProcess, &result.exit_code);
    CloseHandle(started.hProcess);
    CloseHandle(started.hThread);
    return result;
}

}  // namespace titlomat::console_test
