// The PC speaker, where the platform lets a program drive it from the
// console (Linux, FreeBSD); elsewhere there is none and the caller rings the
// terminal's bell instead.
#pragma once

namespace titlomat::posix {

// Starts a tone; false where there is no speaker to drive. On Linux it
// sounds until speaker_off. FreeBSD's consoles sound a tone only with its
// length: there it is the run's tone, tone_ms long at most.
bool speaker_on(int fd, unsigned hz) noexcept;

// Stops it, where the console can (FreeBSD's vt(4) cannot: its tone rings
// out). Async-signal-safe; once more does nothing.
void speaker_off(int fd) noexcept;

}  // namespace titlomat::posix
