#include "names/random_source.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <ctime>
#include <string>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace titlomat {
namespace {

TEST(SeedFromClock, LaysOutTheReadingInBothHalves) {
    struct Case {
        ClockReading reading;
        std::uint32_t seed;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, 0x00000000},     {{0, 0, 0, 1}, 0x00010000}, {{12, 34, 56, 78}, 0x384E0C22},
        {{23, 59, 59, 99}, 0x3B63173B}, {{1, 2, 0, 0}, 0x00000102},
    };
    for (const Case& c : cases) {
        RandomSource source;
        seed_from_clock(source, [&] { return c.reading; });
        EXPECT_EQ(source.state, c.seed) << c.reading.hours << ":" << c.reading.minutes << ":" << c.reading.seconds
                                        << "." << c.reading.hundredths;
    }
}

TEST(SeedFromClock, LocalClockReadsInRange) {
    const ClockReading t = read_local_clock();
    EXPECT_LT(t.hours, 24U);
    EXPECT_LT(t.minutes, 60U);
    EXPECT_LT(t.seconds, 60U);
    EXPECT_LT(t.hundredths, 100U);
}

// The clock read is the time of day now, between a reading just before and
// one just after (but across midnight, where the day starts again).
TEST(SeedFromClock, LocalClockReadsNow) {
    const auto hundredths = [](const ClockReading& r) {
        return ((r.hours * 60U + r.minutes) * 60U + r.seconds) * 100U + r.hundredths;
    };
    const ClockReading before = local_reading_at(std::chrono::system_clock::now());
    const ClockReading now = read_local_clock();
    const ClockReading after = local_reading_at(std::chrono::system_clock::now());
    if (hundredths(after) < hundredths(before)) {
        GTEST_SKIP() << "read across midnight";
    }
    EXPECT_GE(hundredths(now), hundredths(before));
    EXPECT_LE(hundredths(now), hundredths(after));
}

// Every zone's offset is whole minutes: the seconds count from the minute's
// start, as the clock's do.
TEST(SeedFromClock, SecondsCountFromTheMinutesStart) {
    using namespace std::chrono;
    const auto minute = floor<minutes>(system_clock::now());
    for (unsigned k = 0; k < 60; ++k) {
        EXPECT_EQ(local_reading_at(minute + seconds(k)).seconds, k);
    }
}

TEST(SeedFromClock, HundredthsSpreadOverTheSecond) {
    using namespace std::chrono;
    // Any whole second will do; the hundredths are counted from its start.
    const auto second = floor<seconds>(system_clock::now());
    const ClockReading at_start = local_reading_at(second);
    for (unsigned k = 0; k < 100; ++k) {
        for (const auto offset : {milliseconds(0), milliseconds(9)}) {
            const ClockReading t = local_reading_at(second + milliseconds(10 * k) + offset);
            ASSERT_EQ(t.hundredths, k) << "at " << 10 * k + offset.count() << " ms";
            ASSERT_EQ(t.seconds, at_start.seconds);
            ASSERT_EQ(t.minutes, at_start.minutes);
        }
    }
    EXPECT_EQ(local_reading_at(second + milliseconds(1000)).hundredths, 0U);
    EXPECT_EQ(local_reading_at(second - milliseconds(1)).hundredths, 99U);
}

#if !defined(_WIN32)
// A zone of the C library's own format with one leap second, 2016's last:
// its clock reads 23:59:60 then, and the reading's seconds stay in 0-59.
TEST(SeedFromClock, ALeapSecondReadsAsTheMinutesLast) {
    const std::time_t leap = 1483228800;  // 2017-01-01 00:00:00 but for the leap second
    const auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    // The header and its counts (UT and standard flags, leap seconds,
    // transitions, types, name bytes), the one type (UTC), its name, the
    // leap second (when, and the correction from then on).
    const std::string zone = std::string("TZif") + std::string(16, '\0') + be32(0) + be32(0) + be32(1) + be32(0) +
                             be32(1) + be32(4) + std::string(6, '\0') + std::string("UTC", 4) +
                             be32(static_cast<std::uint32_t>(leap)) + be32(1);
    char path[] = "/tmp/titlomat-zone-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, zone.data(), zone.size()), static_cast<ssize_t>(zone.size()));
    close(fd);
    const char* before = std::getenv("TZ");
    const std::string kept = before != nullptr ? before : "";
    setenv("TZ", path, 1);
    tzset();
    std::tm fields{};
    localtime_r(&leap, &fields);
    const ClockReading at_leap = local_reading_at(std::chrono::system_clock::from_time_t(leap));
    const ClockReading after = local_reading_at(std::chrono::system_clock::from_time_t(leap + 1));
    if (before != nullptr) {
        setenv("TZ", kept.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
    unlink(path);
    ASSERT_EQ(fields.tm_sec, 60) << "the C library read no leap second from the zone";
    EXPECT_EQ(at_leap.hours, 23U);
    EXPECT_EQ(at_leap.minutes, 59U);
    EXPECT_EQ(at_leap.seconds, 59U);
    EXPECT_EQ(after.hours, 0U);
    EXPECT_EQ(after.seconds, 0U);
}
#endif

TEST(DrawIndex, FromSeedZero) {
    RandomSource source;
    EXPECT_EQ(source.state, 0U);
    EXPECT_EQ(draw_index(source, 12), 0);
    EXPECT_EQ(source.state, 1U);
    EXPECT_EQ(draw_index(source, 12), 4);
    EXPECT_EQ(source.state, 134775814U);
    EXPECT_EQ(source.state >> 16, 2056U);
}

TEST(DrawIndex, WrapsModulo2To32) {
    // 0xFFFFFFFF is -1: the next state is 1 - 134775813, modulo 2^32.
    RandomSource source{0xFFFFFFFF};
    draw_index(source, 12);
    EXPECT_EQ(source.state, 0xF7F77BFCU);
}

TEST(DrawIndex, BoundsZeroAndOneGiveZeroAndStillAdvance) {
    for (const std::uint16_t n : {0, 1}) {
        RandomSource source{0x384E0C22};
        RandomSource reference{0x384E0C22};
        for (int i = 0; i < 100; ++i) {
            EXPECT_EQ(draw_index(source, n), 0) << "n=" << n;
            draw_index(reference, 7);
            EXPECT_EQ(source.state, reference.state) << "n=" << n;
        }
    }
}

TEST(DrawIndex, UsesTheUpperHalfAndTheRemainder) {
    // Reach every value of the upper 16 bits once by stepping the generator
    // back from a chosen state, with the low half set to a value that must
    // not matter.
    std::uint32_t inverse = 134775813U;  // Newton: a * inv == 1 mod 2^32
    for (int i = 0; i < 5; ++i) {
        inverse *= 2U - 134775813U * inverse;
    }
    ASSERT_EQ(inverse * 134775813U, 1U);

    std::array<int, 12> counts{};
    for (std::uint32_t upper = 0; upper < 65536; ++upper) {
        const std::uint32_t next = (upper << 16) | 0xBEEF;
        RandomSource source{(next - 1U) * inverse};
        const auto index = draw_index(source, 12);
        ASSERT_EQ(source.state, next);
        ASSERT_EQ(index, upper % 12);
        ++counts[index];
    }
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(counts[static_cast<std::size_t>(i)], i < 4 ? 5462 : 5461) << "index " << i;
    }
}

TEST(DrawIndex, FullBoundUsesAllSixteenBits) {
    // Seeds whose next states are 0xFFFF0000 and 0xFFFE1234: the upper halves
    // 65535 and 65534, the remainders 0 and 65534 (found by inverting the
    // multiplier modulo 2^32).
    RandomSource top{0x7DE35733};
    EXPECT_EQ(draw_index(top, 65535), 0);
    EXPECT_EQ(top.state, 0xFFFF0000U);
    RandomSource below_top{0x93230AD7};
    EXPECT_EQ(draw_index(below_top, 65535), 65534);
    EXPECT_EQ(below_top.state, 0xFFFE1234U);
}

}  // namespace
}  // namespace titlomat
