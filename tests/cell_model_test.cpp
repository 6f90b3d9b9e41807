#include "windows/cell_model.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/memory_console.h"

namespace titlomat {
namespace {

// A screen of characters that takes the steps literally, as the Windows
// console does: a put writes its run, a row removal moves the rows below it up
// and blanks the bottom one, and a scroll is the removal of the top row. It
// keeps the map of blinking cells the same way.
struct StepScreen {
    StepScreen(int width, int height)
        : columns(width),
          text(static_cast<std::size_t>(height), std::string(static_cast<std::size_t>(width), ' ')),
          blink(width, height) {}

    void write(CellCursor& cursor, const std::string& s, TextAttribute attribute) {
        cursor.write(
            s.size(),
            [&](int column, int row, std::size_t offset, std::size_t count) {
                ASSERT_GE(count, 1U);
                ASSERT_LE(column + static_cast<int>(count) - 1, columns) << "a run past the row's end";
                text[static_cast<std::size_t>(row - 1)].replace(static_cast<std::size_t>(column - 1), count,
                                                                s.substr(offset, count));
                blink.set(column, row, static_cast<int>(count), attribute);
            },
            [&] { remove_row(1, attribute); });
    }
    void line_end(CellCursor& cursor, TextAttribute attribute) {
        cursor.line_end([&] { remove_row(1, attribute); });
    }
    void remove_row(int row, TextAttribute attribute) {
        text.erase(text.begin() + (row - 1));
        text.emplace_back(static_cast<std::size_t>(columns), ' ');
        blink.remove_row(row, attribute);
    }
    std::string row(int r) const {
        std::string t = text[static_cast<std::size_t>(r - 1)];
        t.erase(t.find_last_not_of(' ') + 1);
        return t;
    }

    int columns;
    std::vector<std::string> text;
    BlinkMap blink;
};

// Random writes in blinking and steady attributes, line ends, moves and row
// deletions on small screens: the steps leave the same characters, cursor and
// blinking cells as the console contract's own screen.
TEST(CellCursor, StepsLeaveTheScreenTheContractDescribes) {
    std::mt19937 random(20240611);
    const std::uint8_t colours[] = {0x07, 143, 0x0E, 0x1C};  // 143 and 0x1C blink
    for (const auto& [columns, rows] : {std::pair{1, 1}, {5, 3}, {7, 1}, {1, 4}, {13, 6}}) {
        SCOPED_TRACE(testing::Message() << columns << "x" << rows);
        for (int trial = 0; trial < 40; ++trial) {
            const int column = std::uniform_int_distribution<int>(1, columns)(random);
            const int row = std::uniform_int_distribution<int>(1, rows)(random);
            MemoryConsole expected(columns, rows, column, row);
            CellCursor cursor(columns, rows, column, row);
            StepScreen screen(columns, rows);
            std::string log;
            for (int op = 0; op < 30; ++op) {
                const int kind = std::uniform_int_distribution<int>(0, 7)(random);
                if (kind == 0) {
                    expected.set_foreground(colours[std::uniform_int_distribution<int>(0, 3)(random)]);
                    log += " colour";
                } else if (kind <= 3) {
                    const int length = std::uniform_int_distribution<int>(0, 3 * columns + 1)(random);
                    std::string s;
                    for (int i = 0; i < length; ++i) {
                        s += static_cast<char>('a' + (op + i) % 26);
                    }
                    expected.write_text(s);
                    screen.write(cursor, s, expected.current_attribute());
                    log += " write " + std::to_string(length);
                } else if (kind == 4) {
                    expected.write_line_end();
                    screen.line_end(cursor, expected.current_attribute());
                    log += " line_end";
                } else if (kind == 5) {
                    expected.delete_line();
                    for (int r = cursor.row(); r >= cursor.line_top(); --r) {
                        screen.remove_row(cursor.line_top(), expected.current_attribute());
                    }
                    cursor.to_line_top();
                    log += " delete_line";
                } else {
                    const int c = std::uniform_int_distribution<int>(0, columns + 1)(random);
                    const int r = std::uniform_int_distribution<int>(0, rows + 1)(random);
                    expected.move_cursor(c, r);
                    EXPECT_EQ(cursor.move(c, r), c >= 1 && c <= columns && r >= 1 && r <= rows);
                    log += " move " + std::to_string(c) + "," + std::to_string(r);
                }
                ASSERT_EQ(cursor.column(), expected.cursor_column()) << log;
                ASSERT_EQ(cursor.row(), expected.cursor_row()) << log;
                for (int r = 1; r <= rows; ++r) {
                    ASSERT_EQ(screen.row(r), expected.row_text(r)) << "row " << r << " after" << log;
                    for (int c = 1; c <= columns; ++c) {
                        ASSERT_EQ(screen.blink.blinks(c, r), (expected.cell(c, r).attr & blink_bit) != 0)
                            << "column " << c << " row " << r << " after" << log;
                    }
                }
            }
        }
    }
}

TEST(CellCursor, ATextThatFillsTheBottomRowScrollsAtOnceAndTheRestFollows) {
    CellCursor cursor(4, 2, 3, 2);
    std::vector<std::string> steps;
    cursor.write(
        7,
        [&](int column, int row, std::size_t offset, std::size_t count) {
            steps.push_back("put " + std::to_string(column) + "," + std::to_string(row) + " " + std::to_string(offset) +
                            "+" + std::to_string(count));
        },
        [&] { steps.push_back("scroll"); });
    EXPECT_EQ(steps, (std::vector<std::string>{"put 3,2 0+2", "scroll", "put 1,2 2+4", "scroll", "put 1,2 6+1"}));
    EXPECT_EQ(cursor.column(), 2);
    EXPECT_EQ(cursor.row(), 2);
}

TEST(CellCursor, StartOffTheScreenIsTakenToItsEdge) {
    const CellCursor cursor(80, 25, 81, 0);
    EXPECT_EQ(cursor.column(), 80);
    EXPECT_EQ(cursor.row(), 1);
    const CellCursor other(80, 25, 0, 26);
    EXPECT_EQ(other.column(), 1);
    EXPECT_EQ(other.row(), 25);
    // A screen reported with no cells is one cell: the cursor is on it.
    CellCursor none(0, 0, 5, 5);
    EXPECT_EQ(none.column(), 1);
    EXPECT_EQ(none.row(), 1);
    EXPECT_TRUE(none.move(1, 1));
}

TEST(Blink, LooksKeepTheBackgroundAndNeverShowBitSeven) {
    struct Case {
        TextAttribute cell;
        TextAttribute shown;
        TextAttribute hidden;
    };
    const Case cases[] = {
        {0x8F, 0x0F, 0x00},  // the wait text over black
        {0x9F, 0x1F, 0x11},  // ... over blue
        {0xCE, 0x4E, 0x44},  // yellow over red
        {0xF0, 0x70, 0x77},  // black over light grey
    };
    for (const Case& c : cases) {
        EXPECT_EQ(blink_shown(c.cell), c.shown) << std::hex << int{c.cell};
        EXPECT_EQ(blink_hidden(c.cell), c.hidden) << std::hex << int{c.cell};
    }
}

TEST(Blink, RunsOfBlinkingCellsStopAtTheEndOfTheirRow) {
    BlinkMap map(4, 3);
    map.set(2, 1, 3, 0x8F);  // to the row's end...
    map.set(3, 1, 1, 0x0F);  // ... but written over, steady, in its middle
    map.set(1, 2, 1, 0x9E);  // a new run at the next row's start
    map.set(3, 2, 9, 0x87);  // cut at the row's end
    map.set(1, 3, 4, 0x07);
    const auto as_text = [](const std::vector<CellRun>& runs) {
        std::string text;
        for (const CellRun& r : runs) {
            text += std::to_string(r.column) + "," + std::to_string(r.row) + "+" + std::to_string(r.count) + " ";
        }
        return text;
    };
    EXPECT_EQ(as_text(map.runs()), "2,1+1 4,1+1 1,2+1 3,2+2 ");
    map.remove_row(1, 0x8F);  // the bottom row comes in blinking
    EXPECT_EQ(as_text(map.runs()), "1,1+1 3,1+2 1,3+4 ");
    map.remove_row(3, 0x07);  // the bottom row itself: only blanked
    EXPECT_EQ(as_text(map.runs()), "1,1+1 3,1+2 ");
    for (const int off : {0, 4}) {
        map.set(1, off, 4, 0x8F);
        map.remove_row(off, 0x8F);
    }
    EXPECT_EQ(as_text(map.runs()), "1,1+1 3,1+2 ") << "changed by rows off the screen";
    BlinkMap narrow(1, 2);
    narrow.set(1, 2, 3, 0x8F);
    EXPECT_EQ(as_text(narrow.runs()), "1,2+1 ");
    BlinkMap none_wide(0, 1);  // as narrow as a screen gets: one column
    none_wide.set(1, 1, 1, 0x8F);
    EXPECT_EQ(as_text(none_wide.runs()), "1,1+1 ");
    BlinkMap edge(3, 2);
    edge.set(0, 2, 2, 0x8F);  // from left of the screen: cut at its first column
    EXPECT_EQ(as_text(edge.runs()), "1,2+1 ");
}

TEST(KeyEvent, KeysGoDownModifiersAloneAreNoKeys) {
    struct Case {
        const char* what;
        bool down;
        std::uint16_t virtual_key;
        char16_t character;
        std::optional<int> key;
    };
    const Case cases[] = {
        {"letter", true, 'A', u'a', 'a'},
        {"letter released", false, 'A', u'a', std::nullopt},
        {"Ctrl-S", true, 'S', 0x13, 0x13},
        {"F1", true, 0x70, 0, 0},
        {"cursor up", true, 0x26, 0, 0},
        {"Escape", true, 0x1B, 0x1B, 0x1B},
        {"Shift", true, 0x10, 0, std::nullopt},
        {"right Ctrl", true, 0xA3, 0, std::nullopt},
        {"Alt", true, 0x12, 0, std::nullopt},
        {"left Windows", true, 0x5B, 0, std::nullopt},
        {"Caps Lock", true, 0x14, 0, std::nullopt},
        {"a character by number, on Alt's release", false, 0x12, u'\u00e9', 0xE9},
        {"Alt released alone", false, 0x12, 0, std::nullopt},
        {"a character sent as a packet", true, 0xE7, u'\u20ac', 0x20AC},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(key_of_event(c.down, c.virtual_key, c.character), c.key) << c.what;
    }
}

// Shift, Ctrl and Alt, as themselves and as their left and right keys (Right
// Alt, AltGr, included), both Windows keys and the three locks are no key
// when they go down, whatever character the event carries; the virtual keys
// next to them are.
TEST(KeyEvent, EveryModifierIsNoKey) {
    for (const std::uint16_t modifier :
         {0x10, 0x11, 0x12, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0x5B, 0x5C, 0x14, 0x90, 0x91}) {
        EXPECT_TRUE(is_modifier_key(modifier)) << std::hex << modifier;
        EXPECT_EQ(key_of_event(true, modifier, 0), std::nullopt) << std::hex << modifier;
        EXPECT_EQ(key_of_event(true, modifier, u'a'), std::nullopt) << std::hex << modifier;
    }
    for (const std::uint16_t key : {0x0D, 0x13, 0x15, 0x20, 0x5A, 0x5D, 0x8F, 0x92, 0x9F, 0xA6}) {
        EXPECT_FALSE(is_modifier_key(key)) << std::hex << key;
        EXPECT_EQ(key_of_event(true, key, 0), 0) << std::hex << key;
    }
}

}  // namespace
}  // namespace titlomat
