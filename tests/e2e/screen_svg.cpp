/*
 * Turns captured screens into one self-contained SVG string, with CSS doing all the animation.
 * render_svg measures the frames, writes the style rules, then draws each frame as a group;
 * render_row and the helpers below it supply the text. The frames lie on top of one another, and
 * the class f0, f1 and so on ties each group to the rule that shows it in its turn.
 */
#include "e2e/screen_svg.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace titlomat::e2e {
namespace {

constexpr int cell_width = 9;
constexpr int cell_height = 18;
constexpr int margin = 12;

// Lead byte first, then six bits per following byte: U+2588 comes out as E2 96 88.
void append_utf8(std::string& out, char32_t ch) {
    if (ch < 0x80) {
        out += static_cast<char>(ch);
    } else if (ch < 0x800) {
        out += static_cast<char>(0xC0 | (ch >> 6));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    } else if (ch < 0x10000) {
        out += static_cast<char>(0xE0 | (ch >> 12));
        out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (ch >> 18));
        out += static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    }
}

void append_escaped(std::string& out, char32_t ch) {
    switch (ch) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        // A cell never written holds 0, which XML does not allow; a space also keeps the cells
        // after it in their columns.
        case 0: out += ' '; break;
        default: append_utf8(out, ch); break;
    }
}

std::string percent(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f%%", value);
    return text;
}

// One row as runs of cells that look alike; trailing blanks are left out.
std::string render_row(const std::vector<PictureCell>& row, int y) {
    std::size_t end = row.size();
    // Blanks go whatever their attributes, so an empty or blank row yields no element at all.
    while (end > 0 && (row[end - 1].ch == ' ' || row[end - 1].ch == 0)) {
        --end;
    }
    std::string out;
    std::size_t at = 0;
    while (at < end) {
        std::size_t stop = at;
        // The cell at `at` matches itself, so stop always passes it and the outer loop moves on.
        while (stop < end && row[stop].bold == row[at].bold && row[stop].blink == row[at].blink) {
            ++stop;
        }
        std::string cls = row[at].bold ? "b" : "";
        if (row[at].blink) {
            cls += cls.empty() ? "k" : " k";
        }
        out += "<text x=\"" + std::to_string(margin + static_cast<int>(at) * cell_width) + "\" y=\"" +
               std::to_string(y) + "\"";
        if (!cls.empty()) {
            out += " class=\"" + cls + "\"";
        }
        out += ">";
        for (std::size_t c = at; c < stop; ++c) {
            append_escaped(out, row[c].ch);
        }
        out += "</text>\n";
        at = stop;
    }
    return out;
}

}  // namespace

std::string render_svg(const std::vector<Frame>& frames) {
    std::size_t rows = 0;
    std::size_t columns = 0;
    double total = 0;
    for (const Frame& frame : frames) {
        // The largest screen sets the picture's size, so it stays the same from frame to frame.
        rows = std::max(rows, frame.screen.size());
        for (const auto& row : frame.screen) {
            columns = std::max(columns, row.size());
        }
        total += frame.seconds;
    }
    const int width = 2 * margin + static_cast<int>(columns) * cell_width;
    const int height = 2 * margin + static_cast<int>(rows) * cell_height;

    std::ostringstream svg;
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
        << "\" viewBox=\"0 0 " << width << " " << height << "\">\n"
        << "<style>\n"
        << "text{font-family:'DejaVu Sans Mono',Menlo,Consolas,monospace;font-size:15px;fill:#c0c0c0;"
           "white-space:pre}\n"
        << ".b{fill:#ffffff;font-weight:bold}\n"
        << ".k{animation:blink 1s step-end infinite}\n"
        << "@keyframes blink{0%{opacity:1}50%{opacity:0}}\n";
    // Where animations do not run, the last frame alone is seen.
    for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
        svg << ".f" << i << "{opacity:0}\n";
    }
    double start = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // With frames of 3 s and 1 s, the first holds from 0 to 75% of the cycle and the second
        // from 75 to 100%.
        const double from = 100.0 * start / total;
        const double to = 100.0 * (start + frames[i].seconds) / total;
        // All frames share the cycle length, which keeps them in step as they loop. step-end holds
        // each value until the next keyframe, so frames switch without fading. Blinking works on
        // the text inside the group, so it cannot reveal a hidden frame.
        svg << ".f" << i << "{animation:f" << i << " " << total << "s step-end infinite}\n"
            << "@keyframes f" << i << "{0%{opacity:" << (i == 0 ? 1 : 0) << "}" << percent(from) << "{opacity:1}"
            << percent(to) << "{opacity:0}}\n";
        start += frames[i].seconds;
    }
    svg << "</style>\n"
        << "<rect width=\"100%\" height=\"100%\" rx=\"6\" fill=\"#101010\"/>\n";
    for (std::size_t i = 0; i < frames.size(); ++i) {
        svg << "<g class=\"f" << i << "\">\n";
        for (std::size_t r = 0; r < frames[i].screen.size(); ++r) {
            // SVG places text by its baseline, here 4 above the bottom of the row: 12 + 18 - 4 =
            // 26 for row 0.
            const int baseline = margin + static_cast<int>(r + 1) * cell_height - 4;
            svg << render_row(frames[i].screen[r], baseline);
        }
        svg << "</g>\n";
    }
    svg << "</svg>\n";
    return svg.str();
}

}  // namespace titlomat::e2e
