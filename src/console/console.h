// The console the run talks to: a character screen with attributes and a
// cursor, a keyboard, a timer, a speaker and a break request.
#pragma once

#include <stdexcept>
#include <string_view>

#include "console/text_attribute.h"

namespace titlomat {

// There is no terminal to run on, or it cannot be taken over. The message
// says why, for one line on standard error.
class NoTerminal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The terminal went away while the run was on it.
class TerminalLost : public std::exception {
public:
    const char* what() const noexcept override { return "the terminal went away"; }
};

class Console {
public:
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;
    virtual ~Console() = default;

    // Each character at the cursor in the current attribute; wraps at the last
    // column and scrolls at the bottom. Visible when it returns.
    virtual void write_text(std::string_view text) = 0;
    // Column 1 of the next row, scrolling at the bottom. Visible when it returns.
    virtual void write_line_end() = 0;

    void set_high_intensity() { current_ = with_high_intensity(current_); }
    void set_low_intensity() { current_ = with_low_intensity(current_); }
    void restore_startup_attribute() { current_ = startup_; }
    void set_foreground(std::uint8_t colour) { current_ = with_foreground(current_, colour); }

    // Removes the cursor's line: its row, and the rows above it that the text
    // written since the last line end (or move to another row) wrapped from,
    // where that text was wider than the screen. The rows below move up, and
    // as many rows at the bottom are blanked in the current attribute. The
    // cursor goes to the first of the rows removed, in its column; on a
    // line of one row it does not move.
    virtual void delete_line() = 0;
    virtual int cursor_row() = 0;
    // Both from 1; a position off the screen leaves the cursor where it is.
    virtual void move_cursor(int column, int row) = 0;

    // Waits for one key and returns its character code (0 for keys that give
    // no character) without echoing it. Also returns when a break is requested.
    virtual int read_key() = 0;
    virtual void pause_ms(unsigned ms) = 0;
    virtual void tone_on(unsigned hz) = 0;
    virtual void tone_off() = 0;

    virtual bool break_requested() const = 0;
    virtual void clear_break() = 0;
    // Throws away every key typed and not yet read.
    virtual void discard_keys() = 0;

    TextAttribute current_attribute() const { return current_; }
    TextAttribute startup_attribute() const { return startup_; }

protected:
    // The start-up attribute is the cell under the cursor, without blink.
    explicit Console(TextAttribute cell_under_cursor)
        : startup_(startup_from_cell(cell_under_cursor)), current_(startup_) {}

private:
    TextAttribute startup_;
    TextAttribute current_;
};

}  // namespace titlomat
