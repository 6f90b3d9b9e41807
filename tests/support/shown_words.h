// The words of the two tables as a name should show them, spelled out here
// and not taken from the program, so that a typo in its tables shows.
#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace titlomat::testing_support {

inline constexpr std::array<std::string_view, 12> first_words_shown = {
    "Digital", "Electronic", "Synergy", "Hyper",    "Mega",     "Giga",
    "Kinetic", "Ultra",      "Energy",  "Infinite", "Hightech", "Legend",
};
inline constexpr std::array<std::string_view, 12> second_words_shown = {
    "Dreams",   "Crew",     "PC",     "Power", "Force",      "Dimensions",
    "Insanity", "Infinity", "Design", "66",    "Technology", "Team",
};

// A word of the first table, one space, and a word of the second.
inline bool is_a_name(const std::string& text) {
    const auto space = text.find(' ');
    if (space == std::string::npos) {
        return false;
    }
    const std::string_view first = std::string_view(text).substr(0, space);
    const std::string_view second = std::string_view(text).substr(space + 1);
    return std::find(first_words_shown.begin(), first_words_shown.end(), first) != first_words_shown.end() &&
           std::find(second_words_shown.begin(), second_words_shown.end(), second) != second_words_shown.end();
}

}  // namespace titlomat::testing_support
