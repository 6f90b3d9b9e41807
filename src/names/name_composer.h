// Joins one word of each table into a demo group's name.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "names/random_source.h"

namespace titlomat {

inline constexpr std::array<std::string_view, 12> first_words = {
    "Digital", "Electronic", "Synergy", "Hyper",    "Mega",     "Giga",
    "Kinetic", "Ultra",      "Energy",  "Infinite", "Hightech", "Legend",
};

inline constexpr std::array<std::string_view, 12> second_words = {
    "Dreams",   "Crew",     "PC",     "Power", "Force",      "Dimensions",
    "Insanity", "Infinity", "Design", "66",    "Technology", "Team",
};

// Draws the first word, then the second: two draws, in that order.
std::string compose_name(RandomSource& source);

}  // namespace titlomat
