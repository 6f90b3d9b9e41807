// Every escape sequence the program writes to a terminal:
//   ESC [ 0 ; ... m        the drawing attribute (see render_sgr); ESC [ 0 m
//                          also ends every run
//   ESC [ 2 K              erase the cursor's row (in the current attribute)
//   ESC [ M                delete the cursor's row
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
    if (column_) {
        column_ = std::min(*column_, columns_);
    }
    row_ = std::min(row_, rows_);
    if (row_cells_.size() > static_cast<std::size_t>(columns_)) {
        row_cells_.resize(static_cast<std::size_t>(columns_));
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
    row_cells_.clear();
}

void TerminalOutput::put(char ch, TextAttribute current) {
    if (!column_) {
        row_cells_.push_back(Cell{ch, current});
        return;
    }
    const auto at = static_cast<std::size_t>(*column_ - 1);
    if (row_cells_.size() <= at) {
        row_cells_.resize(at + 1, Cell{' ', startup_});  // a gap shows blank
    }
    row_cells_[at] = Cell{ch, current};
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
            next_row();
        }
    }
    return out;
}

std::string TerminalOutput::line_end(TextAttribute current) {
    // The attribute first: a scroll blanks the new row in it.
    std::string out = paint(current) + "\r\n";
    next_row();
    return out;
}

std::string TerminalOutput::delete_line(TextAttribute current) {
    // Erase first: on its bottom row the Linux console ignores a row
    // deletion, and the erase blanks the row in the current attribute there.
    std::string out = paint(current) + "\x1b[2K\x1b[M";
    row_cells_.clear();  // the row below moves up: blank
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
        row_cells_.clear();  // what another row shows is not known
    }
    column_ = column;
    row_ = row;
    return out;
}

std::string TerminalOutput::clear_row() const {
    if (!row_cells_.empty()) {
        return "\r\x1b[2K";
    }
    return column_ && *column_ > 1 ? "\r" : "";
}

std::string TerminalOutput::redraw_row() {
    std::string out;
    if (!row_cells_.empty()) {
        out += '\r';
    }
    for (const Cell& cell : row_cells_) {
        out += paint(cell.attribute);
        out += cell.ch;
    }
    const int after = static_cast<int>(row_cells_.size()) + 1;
    if (column_ && *column_ != after) {
        out += *column_ == 1 ? std::string("\r") : "\x1b[" + std::to_string(*column_) + "G";
    }
    return out;
}

}  // namespace titlomat
