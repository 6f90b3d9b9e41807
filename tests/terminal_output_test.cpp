#include "console/terminal_output.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace titlomat {
namespace {

constexpr TextAttribute grey = 0x07;
constexpr TextAttribute bright = 0x0F;

TEST(TerminalOutput, TheTerminalWrapsUntilTheColumnIsKnown) {
    TerminalOutput out(grey, 5, 3);
    EXPECT_FALSE(out.column().has_value());
    // Started somewhere in a row: no wrap of its own, the terminal's.
    EXPECT_EQ(out.text("abcdefg", grey), "\x1b[0mabcdefg");
    EXPECT_FALSE(out.column().has_value());
    EXPECT_EQ(out.line_end(grey), "\r\n");
    EXPECT_EQ(out.column(), 1);
    // From here on, text wraps at once at the last column.
    EXPECT_EQ(out.text("abcde", grey), "abcde\r\n");
    EXPECT_EQ(out.column(), 1);
    EXPECT_EQ(out.text("abcdefg", grey), "abcde\r\nfg");
    EXPECT_EQ(out.column(), 3);
}

TEST(TerminalOutput, RowsCountFromTheBottomAndStayOnTheScreen) {
    TerminalOutput out(grey, 10, 3);
    EXPECT_EQ(out.row(), 3);
    out.line_end(grey);
    out.text("0123456789", grey);
    EXPECT_EQ(out.row(), 3);
    // A move within the row is exact wherever the run started.
    EXPECT_EQ(out.move_cursor(1, out.row()), "\r");
    EXPECT_EQ(out.move_cursor(4, 3), "\x1b[4G");
    EXPECT_EQ(out.move_cursor(1, 1), "\x1b[2A\r");
    EXPECT_EQ(out.row(), 1);
    EXPECT_EQ(out.move_cursor(2, 3), "\x1b[2B\x1b[2G");
    for (const auto& [column, row] : {std::pair{0, 1}, {11, 1}, {1, 0}, {1, 4}}) {
        EXPECT_EQ(out.move_cursor(column, row), "") << column << "," << row;
    }
    EXPECT_EQ(out.column(), 2);
    EXPECT_EQ(out.row(), 3);
}

TEST(TerminalOutput, DeletingARowErasesItFirstAndKeepsTheColumn) {
    TerminalOutput out(grey, 80, 25);
    out.line_end(grey);
    EXPECT_EQ(out.delete_line(grey), "\x1b[2K\x1b[M");
    out.text("stand by", grey);
    EXPECT_EQ(out.delete_line(bright), "\x1b[0;1m\x1b[2K\x1b[M\x1b[9G");
    EXPECT_EQ(out.column(), 9);
}

TEST(TerminalOutput, SetsTheAttributeOnlyWhenItChanges) {
    TerminalOutput out(grey, 80, 25);
    EXPECT_FALSE(out.painted());
    EXPECT_EQ(out.line_end(bright), "\x1b[0;1m\r\n");
    EXPECT_TRUE(out.painted());
    EXPECT_EQ(out.text("x", bright), "x");
    EXPECT_EQ(out.text("y", 0x8F), "\x1b[0;1;5my");
    out.forget_drawn();  // handed back to the shell and taken again
    EXPECT_EQ(out.text("z", 0x8F), "\x1b[0;1;5mz");
}

TEST(TerminalOutput, ResizeKeepsTheCursorOnTheScreen) {
    TerminalOutput out(grey, 80, 25);
    out.line_end(grey);
    out.text(std::string(70, 'x'), grey);
    out.resize(40, 10);
    EXPECT_EQ(out.column(), 40);
    EXPECT_EQ(out.row(), 10);
    EXPECT_EQ(out.text("ab", grey), "a\r\nb");
}

// The terminal handed back mid-run and taken again: the row cleared for the
// shell, then drawn again as it was, wherever the cursor is by then.
struct RowCase {
    const char* name;
    std::function<void(TerminalOutput&)> drawn;
    std::string clear;
    std::string redraw;
};

void PrintTo(const RowCase& c, std::ostream* out) { *out << c.name; }

class HandedBack : public testing::TestWithParam<RowCase> {};

TEST_P(HandedBack, ClearsTheRowAndDrawsItAgain) {
    TerminalOutput out(grey, 20, 5);
    GetParam().drawn(out);
    const auto column = out.column();
    EXPECT_EQ(out.clear_row(), GetParam().clear);
    out.forget_drawn();
    EXPECT_EQ(out.redraw_row(), GetParam().redraw);
    EXPECT_EQ(out.column(), column);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HandedBack,
    testing::Values(RowCase{"NothingDrawnYet", [](TerminalOutput&) {}, "", ""},
                    RowCase{"AtTheStartOfARow", [](TerminalOutput& o) { o.line_end(grey); }, "", ""},
                    RowCase{"ThePrompt",
                            [](TerminalOutput& o) {
                                o.line_end(grey);
                                o.text("Now", grey);
                            },
                            "\r\x1b[2K", "\r\x1b[0mNow"},
                    RowCase{"TwoAttributes",
                            [](TerminalOutput& o) {
                                o.line_end(grey);
                                o.text("ab", grey);
                                o.text("cd", 0x8F);
                            },
                            "\r\x1b[2K", "\r\x1b[0mab\x1b[0;1;5mcd"},
                    RowCase{"WrappedOntoThisRow",
                            [](TerminalOutput& o) {
                                o.line_end(grey);
                                o.text(std::string(20, 'x') + "yz", grey);
                            },
                            "\r\x1b[2K", "\r\x1b[0myz"},
                    RowCase{"WrittenOverFromColumnOne",
                            [](TerminalOutput& o) {
                                o.line_end(grey);
                                o.text("abcdef", grey);
                                o.move_cursor(1, o.row());
                                o.text("XY", bright);
                            },
                            "\r\x1b[2K", "\r\x1b[0;1mXY\x1b[0mcdef\x1b[3G"},
                    // The row deleted with the cursor past its start: only the cursor.
                    RowCase{"DeletedAtColumnNine",
                            [](TerminalOutput& o) {
                                o.line_end(grey);
                                o.text("stand by", 0x8F);
                                o.delete_line(bright);
                            },
                            "\r", "\x1b[9G"},
                    RowCase{"BeforeTheColumnIsKnown", [](TerminalOutput& o) { o.text("abc", grey); }, "\r\x1b[2K",
                            "\r\x1b[0mabc"},
                    RowCase{"OnAnotherRow",
                            [](TerminalOutput& o) {
                                o.line_end(grey);
                                o.text("abc", grey);
                                o.move_cursor(2, 1);
                            },
                            "\r", "\x1b[2G"}),
    [](const testing::TestParamInfo<RowCase>& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace titlomat
