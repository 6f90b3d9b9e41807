#include "names/random_source.h"

#include <chrono>
#include <ctime>

namespace titlomat {

namespace {

// The calendar fields of `t` in local time, whichever of the two thread-safe
// forms the C library declares.
std::tm local_fields(std::time_t t) {
    std::tm fields{};
#if defined(_WIN32)
    localtime_s(&fields, &t);
#else
    localtime_r(&t, &fields);
#endif
    return fields;
}

}  // namespace

ClockReading local_reading_at(std::chrono::system_clock::time_point instant) {
    using namespace std::chrono;
    const auto whole = floor<seconds>(instant);
    const auto hundredths = duration_cast<milliseconds>(instant - whole).count() / 10;
    const std::tm local = local_fields(system_clock::to_time_t(whole));
    return ClockReading{static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
                        // A leap second reads as 60; the generator's layout wants 0-59.
                        static_cast<unsigned>(local.tm_sec > 59 ? 59 : local.tm_sec),
                        static_cast<unsigned>(hundredths)};
}

ClockReading read_local_clock() { return local_reading_at(std::chrono::system_clock::now()); }

void seed_from_clock(RandomSource& source, const ClockReader& clock) { source.state = seed_for(clock()); }

std::uint16_t draw_index(RandomSource& source, std::uint16_t n) {
    source.state = source.state * 134775813U + 1U;  // wraps modulo 2^32
    if (n == 0) {
        return 0;
    }
    return static_cast<std::uint16_t>((source.state >> 16) % n);
}

}  // namespace titlomat
