// Renders emulator screens into an SVG picture: one frame after another, on a
// loop, with blinking cells blinking.
#pragma once

#include <string>
#include <vector>

namespace titlomat::e2e {

struct PictureCell {
    char32_t ch = ' ';
    bool bold = false;
    bool blink = false;
};

using PictureScreen = std::vector<std::vector<PictureCell>>;  // rows of cells

struct Frame {
    PictureScreen screen;
    double seconds = 1.0;  // how long the frame stays
};

std::string render_svg(const std::vector<Frame>& frames);

}  // namespace titlomat::e2e
