// The whole run: introduction, one key, the calculation pause, the tone, the
// name and the closing remark.
#pragma once

#include "console/console.h"
#include "names/random_source.h"

namespace titlomat {

// The run's times: the calculation's pause, then the tone that ends it.
inline constexpr unsigned calculation_ms = 7000;
inline constexpr unsigned tone_hz = 1000;
inline constexpr unsigned tone_ms = 100;

inline constexpr int exit_complete = 0;
inline constexpr int exit_break = 255;
inline constexpr int exit_no_terminal = 1;

// Plays the run on `console`, seeding the name from `clock`, and returns the
// exit code: exit_complete, or exit_break after a break request.
int run(Console& console, const ClockReader& clock = read_local_clock);

// The program: the run on the user's terminal, with every way out of it.
int run_on_terminal();

}  // namespace titlomat
