// Every text the run writes, fixed at build time.
#pragma once

#include <array>
#include <string_view>

namespace titlomat {

// The title's line is empty, and stays so: the run starts with an empty
// line in high intensity above the credit, and writes no character on it.
inline constexpr std::string_view title = "";
inline constexpr std::string_view credit = "A name constructor for demo groups, made by the titlomat developers.";
inline constexpr std::array<std::string_view, 12> intro = {
    "This utility proves to be very helpful when you plan to form a new",
    "demo group or when you want to change your groups present name:",
    "Titlomat will construct a suitable title for all your purposes.",
    "",
    "",
    "six hundred and eighty-six squadrificillion fifty octodecimadillion",
    "eight hundred and sixty-three centrifipillion nine hundred and forty",
    "overplusillion six hundred and five duplicatillion thirty-three",
    "impossibadillion seven hundred and ninety-one compounded ultrafatillion",
    "three hundred and forty super trillion fifty-nine billion seven hundred",
    "and fifty million four hundred and six thousand five hundred and thirty three",
    "different possibilities.",
};
inline constexpr std::string_view prompt = "Now press any key to begin.";
inline constexpr std::string_view wait_text = "stand by...calculating name.";
inline constexpr std::string_view closing = "Say! Isn't that a fucking cool name?! Hope, no one uses it already!";
inline constexpr std::string_view break_echo = "^C";

}  // namespace titlomat
