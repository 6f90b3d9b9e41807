// The key scanner against streams of random bytes, scanned the way the
// terminal reads them: one byte at a time, a scan after each byte, and the
// unfinished rest taken as it stands when no more bytes come.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "console/key_input.h"

namespace titlomat {
namespace {

constexpr std::size_t longest_key = 36;

struct Split {
    std::vector<std::string> keys;
    std::size_t most_read_ahead = 0;
};

Split split_as_read(const std::string& stream) {
    Split split;
    std::string pending;
    auto take = [&](bool more_may_come) {
        const KeyScan key = scan_key(pending, more_may_come);
        if (!key.complete) {
            return false;
        }
        EXPECT_GE(key.length, 1U);
        EXPECT_LE(key.length, pending.size());
        split.most_read_ahead = std::max(split.most_read_ahead, pending.size() - key.length);
        split.keys.push_back(pending.substr(0, key.length));
        pending.erase(0, key.length);
        return true;
    };
    for (const char byte : stream) {
        pending += byte;
        while (!pending.empty() && take(true)) {
        }
        EXPECT_LE(pending.size(), longest_key);
    }
    while (!pending.empty()) {
        EXPECT_TRUE(take(false)) << "no more bytes: the rest must be taken";
    }
    return split;
}

// Bytes that keys are made of, weighted towards the ones that start or
// continue sequences.
char random_byte(std::mt19937& random) {
    static constexpr std::array<char, 16> interesting = {'\x1b', '\x1b', '[', '[',    'O',    '1',    '5',    ';',
                                                         '~',    'A',    'R', '\xc3', '\xa9', '\xe2', '\xf0', '\x80'};
    if (random() % 3 == 0) {
        return static_cast<char>(random() % 256);
    }
    return interesting[random() % interesting.size()];
}

TEST(KeyInputFuzz, RandomStreamsSplitIntoKeysWithoutLossOrOverlap) {
    std::mt19937 random(20261220);
    for (int stream_number = 0; stream_number < 300000; ++stream_number) {
        std::string stream(random() % 24 + 1, '\0');
        for (char& byte : stream) {
            byte = random_byte(random);
        }
        const Split split = split_as_read(stream);
        std::string joined;
        for (const std::string& key : split.keys) {
            joined += key;
        }
        ASSERT_EQ(joined, stream) << "stream " << stream_number;
        // A key is known to be over at most two bytes after its end (a run of
        // Escapes, or a sequence broken off by an odd byte).
        ASSERT_LE(split.most_read_ahead, 2U) << "stream " << stream_number;
    }
}

TEST(KeyInputFuzz, WellFormedKeysComeBackExactlyAndWithoutReadingAhead) {
    const std::vector<std::string> keys = {
        "a",
        "Z",
        " ",
        "\r",
        "\x03",
        "\x7f",
        "\x1b[A",
        "\x1b[1;5C",
        "\x1b[15~",
        "\x1b[24;2~",
        "\x1b[[A",
        "\x1b[[E",
        "\x1bOP",
        "\x1bOM",
        "\x1b[Z",
        "\x1bx",
        "\x1b\x1b[B",
        "\xc3\xa9",
        "\xe2\x82\xac",
        "\xf0\x9f\x98\x80",
        "\x1b[200~",
        "\x1b[1;2R",
        "\x1b\xc3\xa9",
        "\x1b[M !!",
        "\x1b[M#\x1b\xff",
        "\x9b"
        "A",
        "\x9b"
        "15~",
    };
    std::mt19937 random(7);
    for (int stream_number = 0; stream_number < 100000; ++stream_number) {
        std::vector<std::string> chosen(random() % 6 + 1);
        std::string stream;
        for (std::string& key : chosen) {
            key = keys[random() % keys.size()];
            stream += key;
        }
        const Split split = split_as_read(stream);
        ASSERT_EQ(split.keys, chosen) << "stream " << stream_number;
        ASSERT_EQ(split.most_read_ahead, 0U) << "stream " << stream_number;
    }
}

}  // namespace
}  // namespace titlomat
