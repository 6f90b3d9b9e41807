// The pure half of a console drawn cell by cell at fixed positions, the way
// the Windows console API draws: where a text goes and when the screen
// scrolls, how cells that blink are shown on a screen without blink, and which
// keyboard events are keys. No platform header: it is tested everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "console/text_attribute.h"

namespace titlomat {

// The cursor of a screen `columns` by `rows` cells, both counted from 1. The
// cursor wraps as soon as the last column is written, and a move below the
// bottom row scrolls: the top row goes and a blank one comes in at the bottom.
class CellCursor {
public:
    // A position off the screen is taken to its nearest edge.
    CellCursor(int columns, int rows, int column, int row);

    int columns() const { return columns_; }
    int rows() const { return rows_; }
    int column() const { return column_; }
    int row() const { return row_; }

    // Walks a text of `length` characters from the cursor: `put(column, row,
    // offset, count)` for each run of the text that stays on one row, and
    // `scroll()` whenever the cursor moves below the bottom row, before the
    // rest of the text is put.
    template <typename Put, typename Scroll>
    void write(std::size_t length, Put&& put, Scroll&& scroll) {
        std::size_t offset = 0;
        while (offset < length) {
            const std::size_t room = static_cast<std::size_t>(columns_ - column_ + 1);
            const std::size_t count = length - offset < room ? length - offset : room;
            put(column_, row_, offset, count);
            offset += count;
            column_ += static_cast<int>(count);
            if (column_ > columns_) {
                next_row(scroll);
                line_rows_ = line_rows_ < rows_ ? line_rows_ + 1 : rows_;
            }
        }
    }

    // Column 1 of the next row, through `scroll()` on the bottom row.
    template <typename Scroll>
    void line_end(Scroll&& scroll) {
        next_row(scroll);
        line_rows_ = 1;
    }

    // False, and nothing moves, for a position off the screen.
    bool move(int column, int row);

    // The top row of the cursor's line: what was written since the last line
    // end (or move to another row) took the rows from there to the cursor's.
    int line_top() const { return row_ - line_rows_ + 1; }
    // The cursor's line removed: the cursor to its top row, in its column.
    void to_line_top() {
        row_ = line_top();
        line_rows_ = 1;
    }

private:
    template <typename Scroll>
    void next_row(Scroll&& scroll) {
        column_ = 1;
        if (row_ < rows_) {
            ++row_;
        } else {
            scroll();
        }
    }

    int columns_;
    int rows_;
    int column_;
    int row_;
    int line_rows_ = 1;  // at most the cursor's row: a wrap below the bottom scrolls
};

// The legacy Windows console has no blink: it shows bit 7 as a bright
// background. So bit 7 never reaches it. A cell in an attribute with bit 7 is
// drawn in its shown look, and the console remembers that it blinks; during a
// pause such cells switch between the two looks, and end in the shown one.
// Shown: the cell's colours without bit 7. Hidden: the foreground in the
// background's colour, so that only the background is seen.
constexpr TextAttribute blink_shown(TextAttribute a) { return static_cast<TextAttribute>(a & ~blink_bit); }
constexpr TextAttribute blink_hidden(TextAttribute a) {
    const auto background = static_cast<TextAttribute>(a & background_bits);
    return static_cast<TextAttribute>(background | (background >> 4));
}

// How long each look lasts: the cells switch about twice a second.
inline constexpr unsigned blink_switch_ms = 500;

// Cells next to each other on one row.
struct CellRun {
    int column = 1;  // of the first cell, from 1
    int row = 1;
    int count = 0;
};

// Which cells of a screen `columns` by `rows` blink: those last written or
// blanked in an attribute with bit 7. Cells the run has not touched do not.
// A row off the screen changes nothing, and cells past its last column none.
class BlinkMap {
public:
    BlinkMap(int columns, int rows);

    // `count` cells from (column, row), written or blanked in `attribute`.
    void set(int column, int row, int count, TextAttribute attribute);
    // Row `row` goes, the rows below move up one, and the bottom row is
    // blanked in `attribute`: a scroll is the removal of row 1.
    void remove_row(int row, TextAttribute attribute);

    bool blinks(int column, int row) const;
    // The blinking cells, row by row; a run never goes past its row's end.
    std::vector<CellRun> runs() const;

private:
    std::size_t index(int column, int row) const;

    int columns_;
    int rows_;
    std::vector<bool> blinking_;
};

// Virtual-key codes of the keys that only change the others: Shift, Ctrl,
// Alt (each also as its left and right key), the Windows keys and the locks.
bool is_modifier_key(std::uint16_t virtual_key);

// The character code of a keyboard event that is a key (0 for one that gives
// no character), or nothing. A key counts when it goes down, unless it is a
// modifier; a character made by typing its number with Alt held comes with
// the release of Alt.
std::optional<int> key_of_event(bool key_down, std::uint16_t virtual_key, char16_t character);

}  // namespace titlomat
