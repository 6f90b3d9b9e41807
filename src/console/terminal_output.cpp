// The bytes of each console operation, from the sequences named in
// terminal_sequences.h.
#include "console/terminal_output.h"

#include <algorithm>

#include "console/terminal_sequences.h"

namespace titlomat {

using namespace sequences;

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
            out += sequences::line_end;
            wrap();
        }
    }
    return out;
}

std::string TerminalOutput::line_end(TextAttribute current) {
    // The attribute first: a scroll blanks the new row in it.
    std::string out = paint(current) + std::string(sequences::line_end);
    next_row();
    line_.assign(1, {});
    return out;
}

std::string TerminalOutput::delete_line(TextAttribute current) {
    // Erase each row first, from the cursor's up to the line's top: the
    // Linux console's row deletion leaves the bottom row alone, and the erase
    // blanks each in the current attribute there.
    std::string out = paint(current) + std::string(erase_row);
    const std::size_t rows = line_.size();
    for (std::size_t i = 1; i < rows; ++i) {
        out += up_one_row;
        out += erase_row;
    }
    out += rows == 1 ? std::string(delete_row) : delete_rows(static_cast<int>(rows));
    row_ = std::max(row_ - static_cast<int>(rows - 1), 1);
    line_.assign(1, {});  // the row below moves up: blank
    // Some terminals send the cursor to column 1 on a row deletion; others
    // leave it. Put it back where it was.
    if (column_ && *column_ > 1) {
        out += to_column(*column_);
    }
    return out;
}

std::string TerminalOutput::move_cursor(int column, int row) {
    if (column < 1 || column > columns_ || row < 1 || row > rows_) {
        return {};
    }
    std::string out;
    if (row < row_) {
        out = rows_up(row_ - row);
    } else if (row > row_) {
        out = rows_down(row - row_);
    }
    out += column == 1 ? std::string(to_first_column) : to_column(column);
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
        out = std::string(to_first_column) + std::string(erase_row);
    } else if ((column_ && *column_ > 1) || line_.size() > 1) {
        out = to_first_column;
    }
    for (std::size_t i = 1; i < line_.size(); ++i) {
        out += up_one_row;
        out += erase_row;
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
        out += to_first_column;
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
            out += sequences::line_end;
            wrap();
        }
    }
    // Back to where the cursor was, on the line's last row (where the line
    // now takes more rows than before, a cursor moved back into it stays on
    // its last row).
    const auto on_row = static_cast<int>(cursor - std::min(cursor, cells.size() - line_.back().size())) + 1;
    const int column = std::min(on_row, columns_);
    if (column != *column_) {
        out += column == 1 ? std::string(to_first_column) : to_column(column);
        column_ = column;
    }
    return out;
}

}  // namespace titlomat
