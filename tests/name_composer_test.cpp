/*
 * Checks that a name is a word from each of two tables of twelve, joined by a space and picked by
 * two draws. The generator's state alone decides the name, so a fixed clock reading gives a fixed
 * name. Reordering the draws or the words in a table changes the names expected here.
 */
#include "names/name_composer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>

#include "support/shown_words.h"

namespace titlomat {
namespace {

TEST(ComposeName, KnownClockReadings) {
    struct Case {
        ClockReading reading;
        const char* name;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, "Digital Force"},
        {{0, 0, 0, 1}, "Giga 66"},
        {{12, 34, 56, 78}, "Ultra Power"},
        {{23, 59, 59, 99}, "Electronic Technology"},
    };
    for (const Case& c : cases) {
        RandomSource source;
        seed_from_clock(source, [&] { return c.reading; });
        EXPECT_EQ(compose_name(source), c.name);
    }
}

TEST(ComposeName, AdvancesByExactlyTwoDrawsFirstWordFirst) {
    RandomSource source{0xCAFEF00D};
    RandomSource reference = source;
    // Two statements fix which draw comes first; as operands of one + their order would be
    // unspecified.
    const auto i = draw_index(reference, 12);
    const auto j = draw_index(reference, 12);
    const std::string name = compose_name(source);
    EXPECT_EQ(source.state, reference.state);
    EXPECT_EQ(name, std::string(first_words[i]) + " " + std::string(second_words[j]));
}

TEST(ComposeName, EveryPairOccursAndEveryNameIsWellFormed) {
    std::set<std::string> seen;
    for (std::uint32_t seed = 0; seed < 200000; ++seed) {
        // The multiplier is odd, so different seeds stay different modulo 2^32.
        RandomSource source{seed * 2654435761U};
        const std::string name = compose_name(source);
        // The shortest is 4 + 1 + 2, as in "Giga 66"; the longest allowed is 10 + 1 + 10.
        ASSERT_GE(name.size(), 7U);
        ASSERT_LE(name.size(), 21U);
        ASSERT_EQ(std::count(name.begin(), name.end(), ' '), 1) << name;
        ASSERT_NE(name.front(), ' ');
        ASSERT_NE(name.back(), ' ');
        seen.insert(name);
    }
    EXPECT_EQ(seen.size(), 144U);
}

TEST(WordTables, HoldExactlyTheTwentyFourWords) {
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(first_words[i], testing_support::first_words_shown[i]) << "first word " << i;
        EXPECT_EQ(second_words[i], testing_support::second_words_shown[i]) << "second word " << i;
        for (const std::string_view word : {first_words[i], second_words[i]}) {
            EXPECT_LE(word.size(), 10U);
        }
    }
}

}  // namespace
}  // namespace titlomat
