// The screen a run should leave, as rows of text with the attribute their
// characters carry, from the row where the run started.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console/text_attribute.h"
#include "flow/texts.h"
#include "support/shown_words.h"

namespace titlomat::testing_support {

struct Row {
    std::string text;
    TextAttribute attr = 0;
};

// Where a run puts its lines on a screen wide enough for each, counted from
// the row it starts on, as the harnesses all read it: the title and the
// credit, an empty row, the introduction, an empty row, and the prompt,
// whose row the wait text takes after the key, and which is left empty
// above the name after the tone; two empty rows, the closing remark, and
// the cursor at the start of the row below it.
inline constexpr int intro_row = 4;
inline constexpr int prompt_row = intro_row + static_cast<int>(intro.size()) + 1;
inline constexpr int name_row = prompt_row + 1;
inline constexpr int closing_row = name_row + 3;

// The rows of a complete run, from the one it started on: the name is `name`.
inline std::vector<Row> complete_rows(TextAttribute startup, const std::string& name) {
    const auto bright = static_cast<TextAttribute>(startup | 0x08);
    const auto dim = static_cast<TextAttribute>(startup & 0xF7);
    std::vector<Row> rows(closing_row);  // each row not set below is empty
    rows[0] = {std::string(title), bright};
    rows[1] = {std::string(credit), bright};
    for (std::size_t i = 0; i < intro.size(); ++i) {
        rows[intro_row - 1 + i] = {std::string(intro[i]), dim};
    }
    rows[name_row - 1] = {name, bright};
    rows[closing_row - 1] = {std::string(closing), startup};
    return rows;
}

// The same rows on a screen `columns` wide: a longer text goes on over the
// next rows, and one that fills its last row exactly leaves an empty row.
inline std::vector<Row> wrapped(const std::vector<Row>& rows, std::size_t columns) {
    std::vector<Row> out;
    for (const Row& row : rows) {
        std::size_t at = 0;
        do {
            out.push_back({row.text.substr(at, columns), row.attr});
            at += columns;
        } while (at <= row.text.size());
    }
    return out;
}

// A harness's screen as the checks read it: the in-memory console, the
// terminal emulator, Wine's console.
class ShownScreen {
public:
    virtual ~ShownScreen() = default;
    virtual std::string row(int r) const = 0;
    // Whether the cell shows attribute `attr`, as far as this screen can
    // tell one attribute from another.
    virtual testing::AssertionResult shows(int column, int row, TextAttribute attr) const = 0;
    virtual int cursor_column() const = 0;
    virtual int cursor_row() const = 0;
};

// Text and attributes of `rows` from screen row `first`; characters already
// on the first row are `before_first`.
inline void expect_screen(const ShownScreen& screen, int first, const std::vector<Row>& rows,
                          const std::string& before_first = "") {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int r = first + static_cast<int>(i);
        const std::string before = i == 0 ? before_first : "";
        // A screen's row is read without its trailing blanks; on a narrow
        // screen a text's row may end in one.
        std::string text = before + rows[i].text;
        text.erase(text.find_last_not_of(' ') + 1);
        ASSERT_EQ(screen.row(r), text) << "screen row " << r;
        for (std::size_t c = 0; c < rows[i].text.size(); ++c) {
            const int column = static_cast<int>(before.size() + c + 1);
            ASSERT_TRUE(screen.shows(column, r, rows[i].attr)) << "row " << r << " column " << column;
        }
    }
}

// The finished screen of a complete run that started on row `first` of a
// screen `columns` wide, from start-up attribute `startup`: any name of the
// tables where the name goes, and the cursor at the start of the row below
// the closing.
inline void expect_complete_screen(const ShownScreen& screen, int first, TextAttribute startup,
                                   std::size_t columns = 80, const std::string& before_first = "") {
    auto rows = wrapped(complete_rows(startup, "?"), columns);
    const auto name_at = std::find_if(rows.begin(), rows.end(), [](const Row& r) { return r.text == "?"; });
    const std::string name = screen.row(first + static_cast<int>(name_at - rows.begin()));
    ASSERT_TRUE(is_a_name(name)) << "'" << name << "'";
    name_at->text = name;
    expect_screen(screen, first, rows, before_first);
    EXPECT_EQ(screen.cursor_column(), 1);
    EXPECT_EQ(screen.cursor_row(), first + static_cast<int>(rows.size()));
}

}  // namespace titlomat::testing_support
