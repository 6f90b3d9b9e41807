// The Windows program on Windows itself: started in a console of the test's
// own, whose cells, cursor and input queue are read and written with the
// console API, attribute words and key events as the program sees them.
// (wine_terminal.h is its counterpart under Wine, through a terminal.)
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console/text_attribute.h"

namespace titlomat::console_test {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What the cases run: $TITLOMAT_WINDOWS_EXE or the program this build made,
// and the console helper built beside it.
struct Programs {
    std::string exe;
    std::string helper;
};
Programs programs();

class ConsoleRun {
public:
    // A fresh console `columns` by `rows`, as tall as its window, blank in
    // light grey on black with the cursor at the top left; the helper's steps
    // (prepare_console.cpp) run in it first when given, then the program.
    ConsoleRun(const Programs& programs, const std::string& helper_steps = "", int columns = 80, int rows = 25);
    ~ConsoleRun();
    ConsoleRun(const ConsoleRun&) = delete;
    ConsoleRun& operator=(const ConsoleRun&) = delete;

    // Why the console or the program could not be had; empty when they were.
    const std::string& failure() const { return failure_; }

    // Reads the console again and again until `done` holds or the time is up.
    bool wait_until(const std::function<bool()>& done, milliseconds limit) const;
    // The program's exit code, once it has ended.
    std::optional<DWORD> wait_for_exit(milliseconds limit);

    std::string row(int row) const;  // 1-based, without trailing blanks
    TextAttribute attribute(int column, int row) const;
    // The first `count` cells of `row`, read at once: the program changes
    // a run of cells with one call, and a read cell by cell could fall in
    // between.
    std::vector<TextAttribute> attributes(int row, int count) const;
    int cursor_column() const;
    int cursor_row() const;
    bool cursor_visible() const;
    int columns() const { return columns_; }
    int rows() const { return rows_; }

    // Characters, each as the press and release of its key.
    void type(const std::string& text);
    // A key that types no character (VK_UP, VK_F5, ...).
    void press(WORD virtual_key, DWORD control_keys = 0);
    // CTRL_C_EVENT or CTRL_BREAK_EVENT to every process on the console, as
    // the keys raise them; the test's own process takes no notice.
    void raise(DWORD event);
    // The characters of the key presses left in the console's input queue.
    std::string unread_input() const;
    // Where the run's screen, cursor and program stand, for a failure.
    std::string describe() const;

private:
    bool start(const std::string& command_line, PROCESS_INFORMATION& started);

    int columns_;
    int rows_;
    std::string failure_;
    HANDLE out_ = INVALID_HANDLE_VALUE;
    HANDLE in_ = INVALID_HANDLE_VALUE;
    PROCESS_INFORMATION program_{};
    std::optional<DWORD> exit_code_;
};

// The program started with no console at all.
struct Detached {
    DWORD exit_code = 0;
    std::string standard_error;
};
std::optional<Detached> run_detached(const Programs& programs);

}  // namespace titlomat::console_test
