// The run's only source of chance: a 32-bit linear congruential generator,
// seeded once from the time of day.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace titlomat {

struct RandomSource {
    std::uint32_t state = 0;
};

// A local time-of-day reading as the clock reports it.
struct ClockReading {
    unsigned hours = 0;       // 0-23
    unsigned minutes = 0;     // 0-59
    unsigned seconds = 0;     // 0-59
    unsigned hundredths = 0;  // 0-99
};

using ClockReader = std::function<ClockReading()>;

// The local time of day at `instant`; the hundredths are those of the same
// instant, counted down from the start of its second.
ClockReading local_reading_at(std::chrono::system_clock::time_point instant);

// The local time of day now.
ClockReading read_local_clock();

// Upper half: seconds and hundredths; lower half: hours and minutes.
constexpr std::uint32_t seed_for(const ClockReading& t) {
    return ((t.seconds * 256U + t.hundredths) << 16) + t.hours * 256U + t.minutes;
}

void seed_from_clock(RandomSource& source, const ClockReader& clock = read_local_clock);

// Advances the state, then returns the upper 16 bits modulo n (0 when n is 0).
std::uint16_t draw_index(RandomSource& source, std::uint16_t n);

}  // namespace titlomat
