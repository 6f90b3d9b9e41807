// The screen a run should leave, as rows of text with the attribute their
// characters carry, from the row where the run started.
#pragma once

#include <string>
#include <vector>

#include "console/text_attribute.h"
#include "flow/texts.h"

namespace titlomat::testing_support {

struct Row {
    std::string text;
    TextAttribute attr = 0;
};

inline std::vector<Row> complete_rows(TextAttribute startup, const std::string& name) {
    const auto bright = static_cast<TextAttribute>(startup | 0x08);
    const auto dim = static_cast<TextAttribute>(startup & 0xF7);
    std::vector<Row> rows = {{std::string(title), bright}, {std::string(credit), bright}, {}};
    for (const std::string_view line : intro) {
        rows.push_back({std::string(line), dim});
    }
    rows.push_back({});
    rows.push_back({});
    rows.push_back({name, bright});
    rows.push_back({});
    rows.push_back({});
    rows.push_back({std::string(closing), startup});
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

}  // namespace titlomat::testing_support
