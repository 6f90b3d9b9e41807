/*
 * Tracks the write position and the blinking cells of a fixed-size screen, and sorts keyboard
 * events into keys and the rest, without calling the platform. The cursor and the blink map share
 * no state: when the cursor's walk reports a scroll, the caller has to remove row 1 from the map
 * too, or the flags stay one row below their cells. Both raise a size below 1 to 1, so neither has
 * an empty screen.
 */
#include "windows/cell_model.h"

#include <algorithm>

namespace titlomat {
namespace {

// The Windows virtual-key codes this file needs.
constexpr std::uint16_t vk_shift = 0x10;
constexpr std::uint16_t vk_control = 0x11;
constexpr std::uint16_t vk_menu = 0x12;  // Alt
constexpr std::uint16_t vk_capital = 0x14;
constexpr std::uint16_t vk_left_windows = 0x5B;
constexpr std::uint16_t vk_right_windows = 0x5C;
constexpr std::uint16_t vk_numlock = 0x90;
constexpr std::uint16_t vk_scroll = 0x91;
constexpr std::uint16_t vk_left_shift = 0xA0;
constexpr std::uint16_t vk_right_menu = 0xA5;  // A0-A5: left and right Shift, Ctrl, Alt

}  // namespace

CellCursor::CellCursor(int columns, int rows, int column, int row)
    : columns_(std::max(columns, 1)),
      rows_(std::max(rows, 1)),
      column_(std::clamp(column, 1, columns_)),
      row_(std::clamp(row, 1, rows_)) {}

bool CellCursor::move(int column, int row) {
    if (column < 1 || column > columns_ || row < 1 || row > rows_) {
        return false;
    }
    // Compared before row_ is overwritten: a move within the row keeps the height of a wrapped
    // line, so line_top() still finds its start.
    line_rows_ = row == row_ ? line_rows_ : 1;
    column_ = column;
    row_ = row;
    return true;
}

BlinkMap::BlinkMap(int columns, int rows)
    : columns_(std::max(columns, 1)),
      rows_(std::max(rows, 1)),
      blinking_(static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_), false) {}

// Row by row from 0: with 80 columns, (1, 2) is 80. Nothing is checked here, so callers pass only
// positions on the screen.
std::size_t BlinkMap::index(int column, int row) const {
    return static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(columns_) +
           static_cast<std::size_t>(column - 1);
}

void BlinkMap::set(int column, int row, int count, TextAttribute attribute) {
    if (row < 1 || row > rows_) {
        return;
    }
    const int first = std::max(column, 1);
    // Column 0 with a count of 3 sets cells 1 and 2; a count of 0 leaves last below first, and
    // nothing is set.
    const int last = std::min(column + count - 1, columns_);
    const bool blink = (attribute & blink_bit) != 0;
    for (int c = first; c <= last; ++c) {
        blinking_[index(c, row)] = blink;
    }
}

void BlinkMap::remove_row(int row, TextAttribute attribute) {
    if (row < 1 || row > rows_) {
        return;
    }
    const auto first = blinking_.begin() + static_cast<std::ptrdiff_t>(index(1, row));
    // Copying forwards is sound although the ranges overlap, as the target starts first. For the
    // bottom row the source is empty and only the blanking below takes effect.
    std::copy(first + columns_, blinking_.end(), first);
    set(1, rows_, columns_, attribute);
}

bool BlinkMap::blinks(int column, int row) const { return blinking_[index(column, row)]; }

std::vector<CellRun> BlinkMap::runs() const {
    std::vector<CellRun> found;
    for (int r = 1; r <= rows_; ++r) {
        for (int c = 1; c <= columns_; ++c) {
            if (!blinks(c, r)) {
                continue;
            }
            // Without c > 1, column 1 would look up the last cell of the row above.
            if (c > 1 && blinks(c - 1, r)) {
                ++found.back().count;
            } else {
                found.push_back(CellRun{c, r, 1});
            }
        }
    }
    return found;
}

bool is_modifier_key(std::uint16_t virtual_key) {
    switch (virtual_key) {
        case vk_shift:
        case vk_control:
        case vk_menu:
        case vk_capital:
        case vk_left_windows:
        case vk_right_windows:
        case vk_numlock:
        case vk_scroll: return true;
        default: return virtual_key >= vk_left_shift && virtual_key <= vk_right_menu;
    }
}

std::optional<int> key_of_event(bool key_down, std::uint16_t virtual_key, char16_t character) {
    if (key_down) {
        if (is_modifier_key(virtual_key)) {
            return std::nullopt;
        }
        return static_cast<int>(character);
    }
    if (virtual_key == vk_menu && character != 0) {
        return static_cast<int>(character);
    }
    return std::nullopt;
}

}  // namespace titlomat
