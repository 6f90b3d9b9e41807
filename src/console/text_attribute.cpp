#include "console/text_attribute.h"

#include <array>

#include "console/terminal_sequences.h"

namespace titlomat {
namespace {

// PC palette order to ANSI colour numbers.
constexpr std::array<int, 8> ansi_colour = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

std::string render_sgr(TextAttribute a, TextAttribute startup) {
    const int fg = a & 0x07;
    const int bg = (a >> 4) & 0x07;
    const bool bright = (a & intensity_bit) != 0;
    const bool default_fg = fg == (startup & 0x07);
    const bool default_bg = bg == ((startup >> 4) & 0x07);

    std::string sgr = std::string(sequences::csi) + '0';  // from a reset
    if (bright && default_fg) {
        sgr += ";1";
    }
    if ((a & blink_bit) != 0) {
        sgr += ";5";
    }
    if (!default_fg) {
        sgr += ';';
        sgr += std::to_string((bright ? 90 : 30) + ansi_colour[fg]);
    }
    if (!default_bg) {
        sgr += ';';
        sgr += std::to_string(40 + ansi_colour[bg]);
    }
    sgr += sequences::sgr_final;
    return sgr;
}

}  // namespace titlomat
