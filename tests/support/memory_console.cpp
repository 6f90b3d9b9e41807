#include "support/memory_console.h"

#include <algorithm>
#include <stdexcept>

namespace titlomat {

namespace {

int checked_width(int columns, int rows, int column, int row) {
    if (columns < 1 || rows < 1 || column < 1 || column > columns || row < 1 || row > rows) {
        throw std::invalid_argument("cursor outside the screen");
    }
    return columns;
}

}  // namespace

MemoryConsole::MemoryConsole(int columns, int rows, int column, int row, TextAttribute fill)
    : Console(fill),
      columns_(checked_width(columns, rows, column, row)),
      rows_(rows),
      column_(column),
      row_(row),
      cells_(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows), Cell{' ', fill}) {}

std::size_t MemoryConsole::offset(int column, int row) const {
    return static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(columns_) +
           static_cast<std::size_t>(column - 1);
}

Cell& MemoryConsole::at(int column, int row) { return cells_[offset(column, row)]; }

const Cell& MemoryConsole::cell(int column, int row) const {
    if (column < 1 || column > columns_ || row < 1 || row > rows_) {
        throw std::out_of_range("cell outside the screen");
    }
    return cells_[offset(column, row)];
}

void MemoryConsole::put_row(int row, std::string_view text, TextAttribute attr) {
    for (int c = 1; c <= columns_; ++c) {
        const auto i = static_cast<std::size_t>(c - 1);
        at(c, row) = Cell{i < text.size() ? text[i] : ' ', attr};
    }
}

std::string MemoryConsole::row_text(int row) const {
    std::string text;
    for (int c = 1; c <= columns_; ++c) {
        text += cell(c, row).ch;
    }
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

void MemoryConsole::record(std::string event) {
    if (observer_) {
        observer_(event);
    }
    events_.push_back(std::move(event));
}

void MemoryConsole::blank_row(int row) {
    for (int c = 1; c <= columns_; ++c) {
        at(c, row) = Cell{' ', current_attribute()};
    }
}

void MemoryConsole::next_row() {
    column_ = 1;
    if (row_ < rows_) {
        ++row_;
        return;
    }
    std::copy(cells_.begin() + columns_, cells_.end(), cells_.begin());
    blank_row(rows_);
}

void MemoryConsole::write_text(std::string_view text) {
    record("text " + std::string(text));
    for (const char ch : text) {
        at(column_, row_) = Cell{ch, current_attribute()};
        if (++column_ > columns_) {
            next_row();
            line_rows_ = std::min(line_rows_ + 1, rows_);
        }
    }
}

void MemoryConsole::write_line_end() {
    record("line_end");
    next_row();
    line_rows_ = 1;
}

void MemoryConsole::remove_row(int row) {
    const auto first = cells_.begin() + static_cast<std::ptrdiff_t>(offset(1, row));
    std::copy(first + columns_, cells_.end(), first);
    blank_row(rows_);
}

void MemoryConsole::delete_line() {
    record("delete_line");
    const int top = std::max(row_ - line_rows_ + 1, 1);
    for (int row = row_; row >= top; --row) {
        remove_row(top);
    }
    row_ = top;
    line_rows_ = 1;
}

void MemoryConsole::move_cursor(int column, int row) {
    record("move_cursor " + std::to_string(column) + "," + std::to_string(row));
    if (column >= 1 && column <= columns_ && row >= 1 && row <= rows_) {
        line_rows_ = row == row_ ? line_rows_ : 1;
        column_ = column;
        row_ = row;
    }
}

int MemoryConsole::read_key() {
    record("read_key");
    if (!keys_.empty()) {
        const int key = keys_.front();
        keys_.pop_front();
        return key;
    }
    if (break_) {
        return 0;  // the break ended the wait
    }
    throw std::logic_error("read_key would wait forever: no key queued and no break");
}

void MemoryConsole::pause_ms(unsigned ms) { record("pause " + std::to_string(ms)); }

void MemoryConsole::tone_on(unsigned hz) { record("tone_on " + std::to_string(hz)); }

void MemoryConsole::tone_off() { record("tone_off"); }

}  // namespace titlomat
