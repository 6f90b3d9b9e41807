// The console on the user's terminal, through /dev/tty, so that the run shows
// there and reads its keyboard even with standard input and output redirected.
#pragma once

#include <termios.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "console/console.h"

namespace titlomat {

// There is no terminal to open (no controlling terminal).
class NoTerminal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The terminal went away while the run was on it.
class TerminalLost : public std::exception {
public:
    const char* what() const noexcept override { return "the terminal went away"; }
};

// A signal that ends the program (SIGTERM, SIGHUP, SIGQUIT) arrived; it is
// raised again once the terminal is restored.
struct EndedBySignal {
    int signal;
};

class TerminalConsole final : public Console {
public:
    // Opens the terminal, enters the run's mode, arms the break reaction and
    // learns the screen size and the cursor position. Throws NoTerminal.
    TerminalConsole();
    // Restores the terminal's modes and attributes, silences the speaker and
    // removes the signal handlers.
    ~TerminalConsole() override;

    void write_text(std::string_view text) override;
    void write_line_end() override;
    void delete_line() override;
    int cursor_row() override { return row_; }
    void move_cursor(int column, int row) override;
    int read_key() override;
    void pause_ms(unsigned ms) override;
    void tone_on(unsigned hz) override;
    void tone_off() override;
    bool break_requested() const override;
    void clear_break() override;
    void discard_keys() override;

private:
    enum class Tone { off, speaker, bell };
    enum class Wait { byte, timeout, woken };

    void enter_mode();
    void leave_mode() noexcept;
    // Every way out: the terminal as it was, the speaker off, no handlers.
    void shut_down() noexcept;
    void install_handlers();
    void remove_handlers() noexcept;
    void read_size();
    void query_cursor();
    void service_signals();
    void suspend();

    // Waits up to timeout_ms (-1: no limit) for a byte, which is appended to
    // pending_; "woken" means a signal came and was serviced.
    Wait wait_for_byte(int timeout_ms);
    // Takes a cursor report among the pending keys while one is outstanding.
    void take_cursor_report();
    std::string paint();
    void advance_row();
    void emit(const std::string& bytes);
    bool write_all(const std::string& bytes, int patience_ms) noexcept;

    int fd_ = -1;
    int wake_[2] = {-1, -1};
    termios saved_{};
    termios mode_{};
    bool handlers_installed_ = false;
    int columns_ = 80;
    int rows_ = 24;
    int column_ = 1;
    int row_ = 1;
    std::string pending_;  // bytes read from the keyboard, not yet taken as keys
    bool report_outstanding_ = false;
    std::optional<TextAttribute> drawn_;  // what the terminal draws with now
    Tone tone_ = Tone::off;
    unsigned tone_hz_ = 0;  // while tone_ is Tone::speaker
};

// The fatal signal that came too late to interrupt anything, or 0.
int pending_fatal_signal();

// Ends the process by `signal` as its default action would.
[[noreturn]] void end_by_signal(int signal);

}  // namespace titlomat
