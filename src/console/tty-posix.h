// The user's terminal: taking it over for the run, and the one restore that
// every way out shares, signal handlers included.
#pragma once

#include <stdexcept>
#include <string>

namespace titlomat::posix {

// There is no terminal to run on, or it cannot be taken over. The message
// says why, for one line on standard error.
class NoTerminal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The terminal went away while the run was on it.
class TerminalLost : public std::exception {
public:
    const char* what() const noexcept override { return "the terminal went away"; }
};

// Opens the controlling terminal, non-blocking. Throws NoTerminal.
int open_terminal();

// Takes the terminal over: waits until the program is in the foreground (a
// background job is stopped by the terminal until it is brought forward),
// then saves the modes to restore and sets the run's own: single keys
// without echo, the interrupt key a signal that throws nothing away, every
// other key a key. Throws NoTerminal when the terminal cannot be had.
void take_terminal(int fd);

// Sets the run's modes again after the terminal was handed back for a stop.
// Throws TerminalLost.
void retake_terminal();

// What the restore has to undo; the console notes each as it happens.
void note_written();
void note_paste(bool on);
void note_tone(bool on);

// Puts the terminal back as it was found: the speaker off, bracketed paste
// off, the attribute reset, the saved modes. Async-signal-safe, so that the
// handlers of fatal signals can call it; a second call does nothing.
void restore_terminal() noexcept;

}  // namespace titlomat::posix
