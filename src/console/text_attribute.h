// PC text-mode cell attributes and the pure rules that change them.
//
//   bits 0-2  foreground: black, blue, green, cyan, red, magenta, brown, light grey
//   bit  3    intensity (foreground 8-15)
//   bits 4-6  background, same palette
//   bit  7    blink
#pragma once

#include <cstdint>
#include <string>

namespace titlomat {

using TextAttribute = std::uint8_t;

inline constexpr TextAttribute intensity_bit = 0x08;
inline constexpr TextAttribute blink_bit = 0x80;
inline constexpr TextAttribute background_bits = 0x70;

constexpr TextAttribute startup_from_cell(TextAttribute cell) { return static_cast<TextAttribute>(cell & ~blink_bit); }

constexpr TextAttribute with_high_intensity(TextAttribute a) { return static_cast<TextAttribute>(a | intensity_bit); }

constexpr TextAttribute with_low_intensity(TextAttribute a) { return static_cast<TextAttribute>(a & ~intensity_bit); }

// A colour with any of bits 4-7 set means "this foreground, blinking".
constexpr TextAttribute with_foreground(TextAttribute a, std::uint8_t colour) {
    if ((colour & 0xF0) != 0) {
        colour = static_cast<std::uint8_t>((colour & 0x0F) | blink_bit);
    }
    return static_cast<TextAttribute>((a & background_bits) | colour);
}

// The SGR sequence that draws `a` on a terminal whose default colours stand
// for `startup`. It starts from a reset, so it does not depend on what was
// drawn before. Colours equal to the start-up ones use the terminal's
// defaults, so light and dark themes both look right; intensity is bold on a
// default foreground and the bright palette on an explicit one.
std::string render_sgr(TextAttribute a, TextAttribute startup);

}  // namespace titlomat
