/*
 * Pins down how the in-memory console behaves, since the run tests judge the program by its cells,
 * cursor and key queue. Each test builds a small console from columns, rows and a 1-based starting
 * column and row, drives it, then checks what it shows or returns. Trailing blanks are left out of
 * row_text, so a blank row compares equal to "".
 */
#include "support/memory_console.h"

#include <gtest/gtest.h>

namespace titlomat {
namespace {

TEST(MemoryConsole, WrapsAtOnceWhenTheLastColumnIsFilled) {
    MemoryConsole screen(5, 3, 1, 1);
    screen.write_text("abcde");
    EXPECT_EQ(screen.cursor_column(), 1);
    EXPECT_EQ(screen.cursor_row(), 2);
    screen.write_text("fg");
    EXPECT_EQ(screen.row_text(1), "abcde");
    EXPECT_EQ(screen.row_text(2), "fg");
    EXPECT_EQ(screen.cursor_column(), 3);
}

TEST(MemoryConsole, ScrollsAtTheBottomAndBlanksInTheCurrentAttribute) {
    MemoryConsole screen(4, 2, 1, 2);
    screen.put_row(1, "top", 0x07);
    screen.put_row(2, "bot", 0x07);
    screen.set_foreground(0x1E & 0x0F);
    screen.set_high_intensity();
    screen.write_line_end();
    EXPECT_EQ(screen.row_text(1), "bot");
    EXPECT_EQ(screen.row_text(2), "");
    // Column 4 of the new bottom row was never written, so its 0x0E can only come from the
    // blanking done by the scroll.
    EXPECT_EQ(screen.cell(4, 2).attr, 0x0E);
    EXPECT_EQ(screen.cursor_row(), 2);
    EXPECT_EQ(screen.cursor_column(), 1);
}

TEST(MemoryConsole, DeleteLineMovesRowsUpAndKeepsTheCursor) {
    MemoryConsole screen(4, 3, 3, 2);
    screen.put_row(1, "one", 0x07);
    screen.put_row(2, "two", 0x07);
    screen.put_row(3, "six", 0x07);
    screen.set_low_intensity();
    screen.set_foreground(0x04);
    screen.delete_line();
    EXPECT_EQ(screen.row_text(1), "one");
    EXPECT_EQ(screen.row_text(2), "six");
    EXPECT_EQ(screen.row_text(3), "");
    EXPECT_EQ(screen.cell(1, 3).attr, 0x04);
    EXPECT_EQ(screen.cursor_column(), 3);
    EXPECT_EQ(screen.cursor_row(), 2);

    MemoryConsole bottom(4, 2, 2, 2);
    bottom.put_row(1, "keep", 0x07);
    bottom.put_row(2, "gone", 0x07);
    bottom.delete_line();
    EXPECT_EQ(bottom.row_text(1), "keep");
    EXPECT_EQ(bottom.row_text(2), "");
}

TEST(MemoryConsole, DeleteLineRemovesEveryRowOfAWrappedLine) {
    MemoryConsole screen(4, 4, 1, 1);
    screen.put_row(4, "last", 0x07);
    // Six characters on four columns give "abcd" and "ef", one line over rows 1 and 2. Deleting it
    // from row 2 pulls the rows below up by two and puts the cursor on the line's first row, still
    // in column 3.
    screen.write_text("abcdef");
    screen.delete_line();
    EXPECT_EQ(screen.row_text(1), "");
    EXPECT_EQ(screen.row_text(2), "last");
    EXPECT_EQ(screen.row_text(3), "");
    EXPECT_EQ(screen.cursor_row(), 1);
    EXPECT_EQ(screen.cursor_column(), 3);
    // A line end, or a move to another row, starts a line of its own.
    screen.write_text("wxyz");
    EXPECT_EQ(screen.row_text(2), "yzst");
    screen.write_line_end();
    screen.write_text("q");
    screen.delete_line();
    EXPECT_EQ(screen.row_text(1), "  wx");
    EXPECT_EQ(screen.row_text(2), "yzst");
    EXPECT_EQ(screen.row_text(3), "");
    screen.move_cursor(1, 1);
    screen.move_cursor(1, 2);
    screen.delete_line();
    EXPECT_EQ(screen.row_text(1), "  wx");
    EXPECT_EQ(screen.row_text(2), "");
    EXPECT_EQ(screen.cursor_row(), 2);
}

TEST(MemoryConsole, MoveCursorOffTheScreenStaysPut) {
    MemoryConsole screen(10, 5, 4, 3);
    // Columns run from 1 to 10 and rows from 1 to 5; one bad coordinate drops the whole move.
    for (const auto& [column, row] : {std::pair{0, 1}, {11, 1}, {1, 0}, {1, 6}}) {
        screen.move_cursor(column, row);
        EXPECT_EQ(screen.cursor_column(), 4);
        EXPECT_EQ(screen.cursor_row(), 3);
    }
    screen.move_cursor(10, 5);
    EXPECT_EQ(screen.cursor_column(), 10);
    EXPECT_EQ(screen.cursor_row(), 5);
}

TEST(MemoryConsole, KeysOldestFirstAndAWaitWithNothingToEndItIsAnError) {
    MemoryConsole screen(10, 5, 1, 1);
    screen.queue_key('a');
    screen.queue_key(0);
    EXPECT_EQ(screen.read_key(), 'a');
    EXPECT_EQ(screen.read_key(), 0);
    // With no key and no break the wait throws instead of hanging the test. A raised break ends it
    // with 0, the same value as a key queued as 0.
    EXPECT_THROW(screen.read_key(), std::logic_error);
    screen.raise_break();
    EXPECT_EQ(screen.read_key(), 0);
}

}  // namespace
}  // namespace titlomat
