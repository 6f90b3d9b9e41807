#include "console/text_attribute.h"

#include <gtest/gtest.h>

namespace titlomat {
namespace {

TEST(TextAttribute, IntensityAndStartup) {
    EXPECT_EQ(with_high_intensity(0x07), 0x0F);
    EXPECT_EQ(with_high_intensity(0x0F), 0x0F);
    EXPECT_EQ(with_low_intensity(0x0F), 0x07);
    EXPECT_EQ(with_low_intensity(0x9E), 0x96);
    EXPECT_EQ(startup_from_cell(0x87), 0x07);
    EXPECT_EQ(startup_from_cell(0xFF), 0x7F);
    EXPECT_EQ(startup_from_cell(0x1E), 0x1E);
}

TEST(TextAttribute, SetForegroundKeepsBackgroundAndFoldsHighBitsIntoBlink) {
    struct Case {
        TextAttribute current;
        std::uint8_t colour;
        TextAttribute expected;
    };
    const Case cases[] = {
        {0x07, 143, 0x8F},   // bright white, blinking, over black
        {0x1E, 143, 0x9F},   // ... over blue
        {0x9E, 0x04, 0x14},  // blink and old foreground both go
        {0x07, 0x1C, 0x8C},  // background bits in the colour mean blink
        {0x70, 0xF0, 0xF0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(with_foreground(c.current, c.colour), c.expected)
            << std::hex << int{c.current} << " " << int{c.colour};
    }
}

TEST(RenderSgr, DefaultColoursBoldBlinkAndPalette) {
    struct Case {
        TextAttribute attr;
        TextAttribute startup;
        const char* sgr;
    };
    const Case cases[] = {
        {0x07, 0x07, "\x1b[0m"},       {0x0F, 0x07, "\x1b[0;1m"},    {0x8F, 0x07, "\x1b[0;1;5m"},
        {0x87, 0x07, "\x1b[0;5m"},     {0x04, 0x07, "\x1b[0;31m"},  // PC red is ANSI 1
        {0x01, 0x07, "\x1b[0;34m"},                                 // PC blue is ANSI 4
        {0x06, 0x07, "\x1b[0;33m"},                                 // brown is ANSI yellow
        {0x02, 0x07, "\x1b[0;32m"},    {0x03, 0x07, "\x1b[0;36m"},   {0x05, 0x07, "\x1b[0;35m"},
        {0x0E, 0x07, "\x1b[0;93m"},                                 // yellow: the bright palette
        {0x1E, 0x07, "\x1b[0;93;44m"}, {0x37, 0x07, "\x1b[0;46m"},  // default foreground on cyan
        {0x16, 0x1E, "\x1b[0m"},                                    // the start-up colours are the defaults
        {0x1E, 0x1E, "\x1b[0;1m"},     {0x9F, 0x1E, "\x1b[0;5;97m"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(render_sgr(c.attr, c.startup), c.sgr) << std::hex << int{c.attr} << " on " << int{c.startup};
    }
}

}  // namespace
}  // namespace titlomat
