// The key wait on the terminal: bytes read one at a time, so that nothing
// past the key is read unless a cut-short sequence forces it, and whatever
// was read past it given back, in order, before the terminal echoes again.
#pragma once

#include <functional>

#include "console/key_input.h"

namespace titlomat::posix {

class Keyboard {
public:
    // `service` runs whenever a signal has woken a wait; it may throw.
    Keyboard(int tty, int wake, std::function<void()> service);

    // Waits for one key and returns its code (0 for keys with no character,
    // and for a whole paste). A break request ends the wait too, with 0.
    // Throws TerminalLost when the terminal goes away.
    int read_key();

    // Bytes read past the key go back to the terminal's queue ahead of
    // anything typed later. Where the terminal refuses to take bytes back,
    // only those read past are lost.
    void give_back();

    // Throws away every key typed and not yet read.
    void discard();

private:
    void read_byte();  // one byte, where one is there after all

    int tty_;
    int wake_;
    std::function<void()> service_;
    KeyAssembler keys_;
};

}  // namespace titlomat::posix
