// Every escape sequence the program writes to a terminal:
//   ESC [ 0 ; ... m        the drawing attribute (see render_sgr); ESC [ 0 m
//                          also ends every run
//   ESC [ 2 K              erase the cursor's row (in the current attribute)
//   ESC [ M, ESC [ n M     delete the cursor's row, or n rows from it
//   ESC [ A                cursor up one row, to the rows a line wrapped from
//   ESC [ col G            cursor to a column of its row
//   ESC [ n A, ESC [ n B   cursor up or down n rows (never in a run)
//   ESC [ ? 2004 h / l     bracketed paste on and off, around the key wait
//                          (written by the keyboard, not here)
//   CR LF                  line end, and the wrap at the last column
//   CR                     cursor to column 1 of its row
//   BEL                    the tone, where there is no speaker to drive
// None of them asks the terminal for an answer.
#include "console/terminal_output.h"

#include <algorithm>

namespace titlomat {

TerminalOutput::TerminalOutput(TextAttribute startup, int columns, int rows)
    : startup_(startup), columns_(std::max(columns, 1)), rows_(std::max(rows, 1)), row_(rows_) {}

void TerminalOutput::resize(int columns, int rows) {
    columns_ = std::max(columns, 1);
    rows_ = std::max(rows, 1);
    row_ = std::min(row_, rows_);
    if (handed_back_) {
        return;  // the line is laid out afresh when it is drawn again
    }
    if (column_) {
        column_ = std::min(*column_, columns_);
    }
    for (std::vector<Cell>& row : line_) {
        row.resize(std::min(row.size(), static_cast<std::size_t>(columns_)));
    }
}

std::string TerminalOutput::paint(TextAttribute current) {
    if (drawn_ == current) {
        return {};
    }
    drawn_ = current;
    painted_ = true;
    return render_sgr(current, startup_);
}

void TerminalOutput::next_row() {
    column_ = 1;
    row_ = std::min(row_ + 1, rows_);
}

// Past the last column, within a line: the line goes on over one more row,
// and takes the whole screen at most.
void TerminalOutput::wrap() {
    next_row();
    if (line_.size() == static_cast<std::size_t>(rows_)) {
        line_.erase(line_.begin());
    }
    line_.emplace_back();
}

void TerminalOutput::put(char ch, TextAttribute current) {
    std::vector<Cell>& row = line_.back();
    if (!column_) {
        row.push_back(Cell{ch, current});
        return;
    }
    const auto at = static_cast<std::size_t>(*column_ - 1);
    if (row.size() <= at) {
        row.resize(at + 1, Cell{' ', startup_});  // a gap shows blank
    }
    row[at] = Cell{ch, current};
}

std::string TerminalOutput::text(std::string_view text, TextAttribute current) {
    std::string out = paint(current);
    if (!column_) {
        out += text;  // where the run started is unknown: the terminal wraps
        for (const char ch : text) {
            put(ch, current);
        }
        return out;
    }
    for (const char ch : text) {
        out += ch;
        put(ch, current);
        // Wrap at once; terminals would defer it, each in its own way.
        if (++*column_ > columns_) {
            out += "\r\n";
            wrap();
        }
    }
    return out;
}

std::string TerminalOutput::line_end(TextAttribute current) {
    // The attribute first: a scroll blanks the new row in it.
    std::string out = paint(current) + "\r\n";
    next_row();
    line_.assign(1, {});
    return out;
}

std::string TerminalOutput::delete_line(TextAttribute current) {
    // Erase each row first, from the cursor's up to the line's top: the
    // Linux console's row deletion leaves the bottom row alone, and the erase
    // blanks each in the current attribute there.
    std::string out = paint(current) + "\x1b[2K";
    const std::size_t rows = line_.size();
    for (std::size_t i = 1; i < rows; ++i) {
        out += "\x1b[A\x1b[2K";
    }
    out += rows == 1 ? std::string("\x1b[M") : "\x1b[" + std::to_string(rows) + "M";
    row_ = std::max(row_ - static_cast<int>(rows - 1), 1);
    line_.assign(1, {});  // the row below moves up: blank
    // Some terminals send the cursor to column 1 on a row deletion; others
    // leave it. Put it back where it was.
    if (column_ && *column_ > 1) {
        out += "\x1b[" + std::to_string(*column_) + "G";
    }
    return out;
}

std::string TerminalOutput::move_cursor(int column, int row) {
    if (column < 1 || column > columns_ || row < 1 || row > rows_) {
        return {};
    }
    std::string out;
    if (row < row_) {
        out = "\x1b[" + std::to_string(row_ - row) + "A";
    } else if (row > row_) {
        out = "\x1b[" + std::to_string(row - row_) + "B";
    }
    out += column == 1 ? std::string("\r") : "\x1b[" + std::to_string(column) + "G";
    if (row != row_) {
        line_.assign(1, {});  // what another row shows is not known
    }
    column_ = column;
    row_ = row;
    return out;
}

std::string TerminalOutput::clear_line() {
    handed_back_ = true;
    std::string out;
    if (!line_.back().empty()) {
        out = "\r\x1b[2K";
    } else if ((column_ && *column_ > 1) || line_.size() > 1) {
        out = "\r";
    }
    for (std::size_t i = 1; i < line_.size(); ++i) {
        out += "\x1b[A\x1b[2K";
    }
    return out;
}

std::string TerminalOutput::redraw_line() {
    handed_back_ = false;
    std::vector<Cell> cells;
    for (const std::vector<Cell>& row : line_) {
        cells.insert(cells.end(), row.begin(), row.end());
    }
    std::string out;
    if (!cells.empty()) {
        out += '\r';
    }
    if (!column_) {
        // Where the run started is unknown: the terminal wraps, as it did.
        for (const Cell& cell : cells) {
            out += paint(cell.attribute);
            out += cell.ch;
        }
        return out;
    }
    // The cursor's place in the line, counted through its rows.
    std::size_t cursor = static_cast<std::size_t>(*column_ - 1);
    for (std::size_t i = 0; i + 1 < line_.size(); ++i) {
        cursor += line_[i].size();
    }
    line_.assign(1, {});
    column_ = 1;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        out += paint(cells[i].attribute);
        out += cells[i].ch;
        put(cells[i].ch, cells[i].attribute);
        // The wrap at once, unless the cursor is to stay on this last cell.
        if (++*column_ > columns_ && (i + 1 < cells.size() || cursor > i)) {
            out += "\r\n";
            wrap();
        }
    }
    // Back to where the cursor was, on the line's last row (where the line
    // now takes more rows than before, a cursor moved back into it stays on
    // its last row).
    const auto on_row = static_cast<int>(cursor - std::min(cursor, cells.size() - line_.back().size())) + 1;
    const int column = std::min(on_row, columns_);
    if (column != *column_) {
        out += column == 1 ? std::string("\r") : "\x1b[" + std::to_string(column) + "G";
        column_ = column;
    }
    return out;
}

}  // namespace titlomat
