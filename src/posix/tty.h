// The user's terminal: taking it over for the run, every change to it that
// has to be undone, and the one restore that every way out shares, signal
// handlers included.
//
// The record of what to undo is never behind the terminal: each change is
// recorded before it is made, and its undo only once it is made. Every undo
// is harmless when repeated, so a restore that finds a change recorded but
// never made, or one undone already, does no harm. The modes go by ncurses'
// names: the shell mode is the one found and given back, the program mode
// the run's own.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "console/console.h"

namespace titlomat::posix {

// Opens the controlling terminal, non-blocking. Throws NoTerminal.
int open_terminal();

// Takes the terminal over: waits until the program is in the foreground (a
// background job is stopped by the terminal until it is brought forward),
// then saves the shell mode and sets the program mode: single keys without
// echo, the interrupt key a signal that throws nothing away, every
// other key a key. Throws NoTerminal when the terminal cannot be had, and
// EndedBySignal when an ending signal comes while it waits.
void take_terminal(int fd);

// Sets the program mode again after a stop, once the program is in the
// foreground again; a program continued in the background stops until it is
// brought forward. Where the terminal was handed back for the stop, the modes
// found now are the ones to come back to. Throws TerminalLost or
// EndedBySignal.
void retake_terminal();

// Runs while a write waits for the terminal to take output again; it may
// throw to give the write up.
using WhileBlocked = std::function<void()>;

// Writes all of `bytes`, which may set attributes: the restore resets them.
// Throws TerminalLost, EndedBySignal, or what `blocked` throws.
void draw(std::string_view bytes, const WhileBlocked& blocked);

// Bracketed paste on or off.
void set_bracketed_paste(bool on, const WhileBlocked& blocked);

// The speaker sounding at `hz`, or silent for 0. False where there is no
// speaker to drive.
bool set_speaker(unsigned hz) noexcept;

// Puts the terminal back as it was found: the speaker off, the saved modes,
// bracketed paste off, the attribute reset. Async-signal-safe, so that the
// handlers of fatal signals can call it; a second call does nothing. The
// handled signals wait until it is done. A terminal that takes no output is
// waited for a fifth of a second at most, for the whole ending, whatever
// number of writes and calls it takes; a byte not out by then is lost.
void restore_terminal() noexcept;

// Restores the terminal for a stop, waiting for its bytes to be out however
// long output is held off, and stops; returns once continued. `clear_line`
// goes out after the reset, so that the shell writes on a clean row. Not
// stopped when an ending signal came first, or came while it waited: taking
// the terminal again ends the run by it. A fault ends the program in it.
void stop_with_terminal_restored(std::string_view clear_line) noexcept;

// Whether keys are read from now on. While they are, Ctrl-S and Ctrl-Q are
// keys like any other; while none is, the user's own flow control (IXON)
// holds output again, as it does for any program that reads nothing. Throws
// TerminalLost.
void set_reading_keys(bool reading);

}  // namespace titlomat::posix
