#include "posix/waiting.h"

#include <gtest/gtest.h>

namespace titlomat::posix {
namespace {

// The pause's deadline: nanoseconds carry into seconds, and a deadline never
// holds a nanosecond count of a whole second or more.
TEST(Deadline, NanosecondsCarryIntoSeconds) {
    struct Case {
        const char* what;
        timespec from;
        long long ns;
        timespec sum;
    };
    const Case cases[] = {
        {"5 s 900 ms + 200 ms", {5, 900'000'000}, 200'000'000, {6, 100'000'000}},
        {"one nanosecond to the second", {5, 999'999'999}, 1, {6, 0}},
        {"just short of a carry", {5, 999'999'998}, 1, {5, 999'999'999}},
        {"nothing", {5, 0}, 0, {5, 0}},
        {"the pause, from a whole second", {100, 0}, 7'000'000'000, {107, 0}},
        {"seconds and a carry at once", {5, 500'000'000}, 2'500'000'000, {8, 0}},
        {"the most that carries", {0, 999'999'999}, 999'999'999, {1, 999'999'998}},
    };
    for (const Case& c : cases) {
        const timespec sum = plus_ns(c.from, c.ns);
        EXPECT_EQ(sum.tv_sec, c.sum.tv_sec) << c.what;
        EXPECT_EQ(sum.tv_nsec, c.sum.tv_nsec) << c.what;
    }
    const timespec pause = plus_ms({5, 900'000'000}, 7'100);
    EXPECT_EQ(pause.tv_sec, 13);
    EXPECT_EQ(pause.tv_nsec, 0);
    const timespec tone = plus_ms({5, 950'000'000}, 100);
    EXPECT_EQ(tone.tv_sec, 6);
    EXPECT_EQ(tone.tv_nsec, 50'000'000);
}

// Time left and time since, across a second's edge, and never below 0.
TEST(Deadline, TimeLeftAndSinceAreNeverNegative) {
    const timespec now = monotonic_now();
    const timespec past = {now.tv_sec - 2, now.tv_nsec};
    const timespec future = plus_ms(now, 60'000);
    EXPECT_EQ(ns_until(past), 0);
    EXPECT_EQ(ns_since(future), 0);
    const long long left = ns_until(future);
    EXPECT_GT(left, 59'000'000'000LL);
    EXPECT_LE(left, 60'000'000'000LL);
    const long long since = ns_since(past);
    EXPECT_GE(since, 2'000'000'000LL);
    EXPECT_LT(since, 62'000'000'000LL);
    // A nanosecond count below the other's: the borrow from the seconds.
    const timespec edge = {now.tv_sec + 10, 0};
    const long long to_edge = ns_until(edge);
    EXPECT_GT(to_edge, 8'000'000'000LL);
    EXPECT_LE(to_edge, 10'000'000'000LL);
}

}  // namespace
}  // namespace titlomat::posix
