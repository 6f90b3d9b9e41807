// What the console operations write to a character terminal, worked out
// without one: the bytes of each operation, and where they leave the cursor.
//
// Nothing here asks the terminal anything. The column is unknown until the
// first line end, and the terminal wraps on its own until then; from there on
// it is counted, and text wraps at the last column at once, as the console
// does, so the rows a line takes are known. The row is counted as if the run
// had started on the bottom row, where a shell leaves the cursor most often:
// moves within the cursor's own line, the only ones the run makes, are exact
// wherever it really started.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/text_attribute.h"

namespace titlomat {

class TerminalOutput {
public:
    TerminalOutput(TextAttribute startup, int columns, int rows);

    // The terminal's new size; the cursor stays within it. While the cursor's
    // line is on the screen, each of its rows keeps what the new width holds.
    void resize(int columns, int rows);
    // The terminal's drawing attribute is no longer known (it was handed
    // back and taken again): the next operation sets it afresh.
    void forget_drawn() { drawn_.reset(); }
    // Whether any attribute was ever set on the terminal.
    bool painted() const { return painted_; }

    std::string text(std::string_view text, TextAttribute current);
    std::string line_end(TextAttribute current);
    std::string delete_line(TextAttribute current);
    // Empty for a position off the screen, which leaves the cursor alone.
    std::string move_cursor(int column, int row);

    // Before the terminal is handed back mid-run (a stop): the cursor to
    // column 1 of the top row of its line, with nothing of the run's left on
    // the rows the line took, so that the shell's lines start on a clean row.
    // The line is off the screen from then on, until it is drawn again.
    std::string clear_line();
    // Once the terminal is the run's again: the cursor's line as it was
    // drawn, from the row the cursor is on now and laid out at the width the
    // terminal has now, and the cursor where it was in it.
    std::string redraw_line();

    int row() const { return row_; }
    std::optional<int> column() const { return column_; }
    int columns() const { return columns_; }
    int rows() const { return rows_; }

private:
    std::string paint(TextAttribute current);
    void next_row();
    void wrap();
    void put(char ch, TextAttribute current);

    struct Cell {
        char ch;
        TextAttribute attribute;
    };

    TextAttribute startup_;
    int columns_;
    int rows_;
    std::optional<int> column_;
    int row_;
    std::optional<TextAttribute> drawn_;
    bool painted_ = false;
    // What the run drew on each row of the cursor's line, the cursor's row
    // last: from column 1 (from where the run started, while the column is
    // unknown, the terminal's wraps unseen).
    std::vector<std::vector<Cell>> line_{1};
    bool handed_back_ = false;  // the line is cleared off the screen
};

}  // namespace titlomat
