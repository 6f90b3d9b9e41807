/*
 * Checks the SVG by searching its text for exact fragments, so a change to the markup's spacing or
 * number format in render_svg shows up here.
 */
#include "e2e/screen_svg.h"

#include <gtest/gtest.h>

namespace titlomat::e2e {
namespace {

// Makes a one-row screen with a cell for each byte, so the text has to be ASCII.
PictureScreen screen_of(const std::string& text, bool bold, bool blink) {
    std::vector<PictureCell> row;
    for (const char ch : text) {
        row.push_back({static_cast<char32_t>(ch), bold, blink});
    }
    return {row};
}

TEST(ScreenSvg, EscapesTextAndMarksBoldAndBlink) {
    const std::string svg = render_svg({{screen_of("a<b & c>  ", true, true), 1.0}});
    // The closing tag right after the last character shows that the two trailing spaces were
    // dropped.
    EXPECT_NE(svg.find(">a&lt;b &amp; c&gt;</text>"), std::string::npos) << svg;
    EXPECT_NE(svg.find("class=\"b k\""), std::string::npos);
    EXPECT_EQ(svg.find("a<b"), std::string::npos);
}

TEST(ScreenSvg, FramesTakeTurnsInProportionToTheirTime) {
    const std::string svg = render_svg({{screen_of("one", false, false), 3.0}, {screen_of("two", false, false), 1.0}});
    // 3 s out of 4 s puts the switch at 75%.
    EXPECT_NE(svg.find("@keyframes f0{0%{opacity:1}0.000%{opacity:1}75.000%{opacity:0}}"), std::string::npos) << svg;
    EXPECT_NE(svg.find("@keyframes f1{0%{opacity:0}75.000%{opacity:1}100.000%{opacity:0}}"), std::string::npos);
    EXPECT_NE(svg.find("<g class=\"f1\">\n<text x=\"12\" y=\"26\">two</text>"), std::string::npos);
    // Without animation only the last frame shows.
    EXPECT_NE(svg.find(".f0{opacity:0}"), std::string::npos);
    EXPECT_EQ(svg.find(".f1{opacity:0}"), std::string::npos);
}

}  // namespace
}  // namespace titlomat::e2e
