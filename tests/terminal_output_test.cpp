#include "console/terminal_output.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "console/terminal_sequences.h"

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
    EXPECT_EQ(out.move_cursor(10, 3), "\x1b[10G");
    EXPECT_EQ(out.move_cursor(1, 1), "\x1b[2A\r");
    EXPECT_EQ(out.row(), 1);
    EXPECT_EQ(out.move_cursor(2, 3), "\x1b[2B\x1b[2G");
    out.move_cursor(1, 1);
    out.line_end(grey);
    EXPECT_EQ(out.row(), 2);
    out.move_cursor(2, 3);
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

// A line wider than the window took more rows than the cursor's: the
// deletion removes them all, erased first, from the cursor's row up, and the
// cursor goes to the top one, in its column.
TEST(TerminalOutput, DeletingAWrappedLineRemovesEveryRowItTook) {
    TerminalOutput out(grey, 20, 25);
    out.line_end(grey);
    out.text("Now press any key to begin.", grey);
    EXPECT_EQ(out.row(), 25);
    EXPECT_EQ(out.delete_line(0x8F), "\x1b[0;1;5m\x1b[2K\x1b[A\x1b[2K\x1b[2M\x1b[8G");
    EXPECT_EQ(out.row(), 24);
    EXPECT_EQ(out.column(), 8);
    EXPECT_EQ(out.move_cursor(1, out.row()), "\r");
    EXPECT_EQ(out.text("stand by...calculating name.", 0x8F), "stand by...calculati\r\nng name.");
    EXPECT_EQ(out.delete_line(bright), "\x1b[0;1m\x1b[2K\x1b[A\x1b[2K\x1b[2M\x1b[9G");
    // Filled exactly: the wrap's empty row is the line's too.
    out.line_end(grey);
    out.text(std::string(20, 'x'), grey);
    EXPECT_EQ(out.delete_line(grey), "\x1b[2K\x1b[A\x1b[2K\x1b[2M");
    EXPECT_EQ(out.delete_line(grey), "\x1b[2K\x1b[M");
    // A move to another row starts a line of its own; a line takes the whole
    // screen at most.
    TerminalOutput small(grey, 5, 3);
    small.line_end(grey);
    small.text("abcdefg", grey);
    small.move_cursor(1, 1);
    EXPECT_EQ(small.delete_line(grey), "\x1b[2K\x1b[M");
    small.text(std::string(17, 'x'), grey);
    EXPECT_EQ(small.delete_line(grey), "\x1b[2K\x1b[A\x1b[2K\x1b[A\x1b[2K\x1b[3M\x1b[3G");
    EXPECT_EQ(small.row(), 1);
    // On a screen of one row, made so or resized to it, only the line's last
    // row is left.
    TerminalOutput one_row(grey, 5, 1);
    TerminalOutput resized(grey, 5, 3);
    resized.resize(5, 1);
    for (TerminalOutput* screen : {&one_row, &resized}) {
        screen->line_end(grey);
        screen->text("abcdefg", grey);
        EXPECT_EQ(screen->delete_line(grey), "\x1b[2K\x1b[M\x1b[3G");
    }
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
    EXPECT_EQ(out.clear_line(), GetParam().clear);
    out.forget_drawn();
    EXPECT_EQ(out.redraw_line(), GetParam().redraw);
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
                    // The window narrowed since: only what it still holds.
                    RowCase{"NarrowedSince",
                            [](TerminalOutput& o) {
                                o.line_end(grey);
                                o.text("Now press", grey);
                                o.resize(3, 5);
                            },
                            "\r\x1b[2K", "\r\x1b[0mNow\x1b[3G"},
                    RowCase{"TwoAttributes",
                            [](TerminalOutput& o) {
                                o.line_end(grey);
                                o.text("ab", grey);
                                o.text("cd", 0x8F);
                            },
                            "\r\x1b[2K", "\r\x1b[0mab\x1b[0;1;5mcd"},
                    // Wrapped: every row the line took, from the top one.
                    RowCase{"WrappedOntoTwoRows",
                            [](TerminalOutput& o) {
                                o.line_end(grey);
                                o.text(std::string(20, 'x') + "yz", grey);
                            },
                            "\r\x1b[2K\x1b[A\x1b[2K", "\r\x1b[0m" + std::string(20, 'x') + "\r\nyz"},
                    RowCase{"FilledItsRowExactly",
                            [](TerminalOutput& o) {
                                o.line_end(grey);
                                o.text(std::string(20, 'x'), grey);
                            },
                            "\r\x1b[A\x1b[2K", "\r\x1b[0m" + std::string(20, 'x') + "\r\n"},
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

// The window resized while the line is handed back: nothing of it is lost,
// and it is drawn again at the width the terminal has then.
TEST(TerminalOutput, ALineHandedBackIsLaidOutAgainAtTheNewWidth) {
    TerminalOutput narrowed(grey, 80, 25);
    narrowed.line_end(grey);
    narrowed.text("Now press any key to begin.", grey);
    EXPECT_EQ(narrowed.clear_line(), "\r\x1b[2K");
    narrowed.resize(20, 25);
    narrowed.forget_drawn();
    EXPECT_EQ(narrowed.redraw_line(), "\r\x1b[0mNow press any key to\r\n begin.");
    EXPECT_EQ(narrowed.column(), 8);
    EXPECT_EQ(narrowed.delete_line(grey), "\x1b[2K\x1b[A\x1b[2K\x1b[2M\x1b[8G");

    TerminalOutput widened(grey, 5, 25);
    widened.line_end(grey);
    widened.text("abcdefg", grey);
    EXPECT_EQ(widened.clear_line(), "\r\x1b[2K\x1b[A\x1b[2K");
    widened.resize(20, 25);
    EXPECT_EQ(widened.redraw_line(), "\rabcdefg");
    EXPECT_EQ(widened.column(), 8);
    EXPECT_EQ(widened.delete_line(grey), "\x1b[2K\x1b[M\x1b[8G");
}

// The sequences written apart from the console's operations, spelled out as
// terminals take them and not read from the program: the restore's and the
// key wait's (tty) and the tone's (terminal_console), which the end-to-end
// checks find by the program's own names.
TEST(TerminalSequences, TheBackendsOwnAreTheTerminalsBytes) {
    using namespace std::string_view_literals;
    EXPECT_EQ(sequences::paste_on, "\x1b[?2004h"sv);
    EXPECT_EQ(sequences::paste_off, "\x1b[?2004l"sv);
    EXPECT_EQ(sequences::reset, "\x1b[0m"sv);
    EXPECT_EQ(sequences::bell, "\a"sv);
}

}  // namespace
}  // namespace titlomat
