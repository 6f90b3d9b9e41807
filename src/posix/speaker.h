// The PC speaker, where the platform lets a program drive it from the
// console (Linux, FreeBSD); elsewhere there is none and the caller rings the
// terminal's bell instead.
#pragma once

namespace titlomat::posix {

// Starts a continuous tone; false where there is no speaker to drive.
bool speaker_on(int fd, unsigned hz) noexcept;

// Stops it. Async-signal-safe.
void speaker_off(int fd) noexcept;

}  // namespace titlomat::posix
