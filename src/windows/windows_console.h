// The console on the Windows console API, through CONOUT$ and CONIN$, so that
// the run shows on the console and reads its keyboard even with standard input
// and output redirected. Everything is drawn cell by cell at fixed positions
// in the visible window, which is the screen.
#pragma once

#include <chrono>
#include <vector>

#include "console/console.h"
#include "windows/cell_model.h"

namespace titlomat {

class WindowsConsole final : public Console {
public:
    // Opens the console, reads the window and the cell under the cursor, sets
    // the run's input mode and arms the break reaction. Throws NoTerminal.
    WindowsConsole();
    // Restores the input mode and removes the break reaction.
    ~WindowsConsole() override;

    void write_text(std::string_view text) override;
    void write_line_end() override;
    void delete_line() override;
    int cursor_row() override { return cursor_.row(); }
    void move_cursor(int column, int row) override;
    int read_key() override;
    void pause_ms(unsigned ms) override;
    void tone_on(unsigned hz) override { tone_hz_ = hz; }
    void tone_off() override { tone_hz_ = 0; }
    bool break_requested() const override;
    void clear_break() override;
    void discard_keys() override;

private:
    using Clock = std::chrono::steady_clock;
    using Instant = Clock::time_point;
    struct Opened;
    static Opened open();
    explicit WindowsConsole(const Opened& opened);

    // Every way out: the input mode as it was, no handler, no handles.
    void shut_down() noexcept;
    // Removes buffer row `y`: the rows below it up to the window's bottom
    // move up one, and the bottom row is blanked in the current attribute.
    void remove_buffer_row(int y);
    void scroll();
    void place_cursor();
    // The blinking cells with their two looks, read from the console.
    struct Blinking {
        CellRun run;
        std::vector<unsigned short> shown;
        std::vector<unsigned short> hidden;
    };
    std::vector<Blinking> blinking_cells();
    void show(const std::vector<Blinking>& cells, bool shown);
    // Waits until `ms` after `start`, sounding the tone meanwhile when one is on.
    void wait_until(Instant start, unsigned ms);

    // Windows handles, kept as void* so that no platform header leaks out.
    void* out_;
    void* in_;
    void* wake_;
    unsigned long saved_input_mode_;
    int buffer_width_;
    int left_;  // the window in the buffer, from 0
    int top_;
    CellCursor cursor_;  // within the window
    BlinkMap blink_;
    unsigned tone_hz_ = 0;
};

}  // namespace titlomat
