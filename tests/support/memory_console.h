// A console kept in memory: a grid of cells, a key queue and a record of
// what was asked of it. It follows the console contract to the letter, so the
// run can be checked cell by cell without a terminal.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "console/console.h"

namespace titlomat {

struct Cell {
    char ch = ' ';
    TextAttribute attr = 0x07;
};

class MemoryConsole final : public Console {
public:
    // A blank screen of `fill` cells with the cursor at (column, row).
    MemoryConsole(int columns, int rows, int column, int row, TextAttribute fill = 0x07);

    // Set-up for a test.
    void put_row(int row, std::string_view text, TextAttribute attr);
    void queue_key(int code) { keys_.push_back(code); }
    // Called with each operation's record ("text ...", "line_end", "read_key",
    // "pause 7000", ...) as the operation starts, so a test can look at the
    // screen or press keys at that moment.
    void on_event(std::function<void(const std::string&)> observer) { observer_ = std::move(observer); }
    // The break key, pressed now.
    void raise_break() { break_ = true; }

    // What the run left.
    const Cell& cell(int column, int row) const;
    std::string row_text(int row) const;  // without trailing blanks
    int columns() const { return columns_; }
    int rows() const { return rows_; }
    int cursor_column() const { return column_; }
    const std::vector<std::string>& events() const { return events_; }
    std::size_t queued_keys() const { return keys_.size(); }
    void note(std::string event) { record(std::move(event)); }

    void write_text(std::string_view text) override;
    void write_line_end() override;
    void delete_line() override;
    int cursor_row() override { return row_; }
    void move_cursor(int column, int row) override;
    int read_key() override;
    void pause_ms(unsigned ms) override;
    void tone_on(unsigned hz) override;
    void tone_off() override;
    bool break_requested() const override { return break_; }
    void clear_break() override { break_ = false; }
    void discard_keys() override { keys_.clear(); }

private:
    std::size_t offset(int column, int row) const;
    Cell& at(int column, int row);
    void record(std::string event);
    void next_row();
    void blank_row(int row);
    void remove_row(int row);

    int columns_;
    int rows_;
    int column_;
    int row_;
    int line_rows_ = 1;  // the rows of the cursor's line, from the cursor's up
    std::vector<Cell> cells_;
    std::deque<int> keys_;
    std::vector<std::string> events_;
    std::function<void(const std::string&)> observer_;
    bool break_ = false;
};

}  // namespace titlomat
