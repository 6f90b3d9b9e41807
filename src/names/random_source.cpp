#include "names/random_source.h"

#include <chrono>
#include <ctime>

namespace titlomat {

ClockReading read_local_clock() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t whole = system_clock::to_time_t(now);
    // to_time_t may round; take the fraction relative to the second it names.
    auto fraction = now - system_clock::from_time_t(whole);
    if (fraction < system_clock::duration::zero()) {
        fraction = system_clock::duration::zero();
    }
    std::tm local{};
    localtime_r(&whole, &local);
    const auto hundredths = duration_cast<milliseconds>(fraction).count() / 10;
    return ClockReading{static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
                        // A leap second reads as 60; the generator's layout wants 0-59.
                        static_cast<unsigned>(local.tm_sec > 59 ? 59 : local.tm_sec),
                        static_cast<unsigned>(hundredths > 99 ? 99 : hundredths)};
}

void seed_from_clock(RandomSource& source, const ClockReader& clock) { source.state = seed_for(clock()); }

std::uint16_t draw_index(RandomSource& source, std::uint16_t n) {
    source.state = source.state * 134775813U + 1U;  // wraps modulo 2^32
    if (n == 0) {
        return 0;
    }
    return static_cast<std::uint16_t>((source.state >> 16) % n);
}

}  // namespace titlomat
