// The console on the user's terminal, through /dev/tty, so that the run shows
// there and reads its keyboard even with standard input and output redirected.
#pragma once

#include <string_view>

#include "console/console.h"
#include "console/terminal_output.h"
#include "posix/keyboard.h"
#include "posix/tty.h"

namespace titlomat::posix {

class TerminalConsole final : public Console {
public:
    // Opens the terminal, arms the signal handlers and takes the terminal
    // over. Asks the terminal nothing. Throws NoTerminal, or EndedBySignal
    // when an ending signal comes while it waits for the foreground.
    TerminalConsole();
    // Restores the terminal and removes the signal handlers.
    ~TerminalConsole() override;

    void write_text(std::string_view text) override;
    void write_line_end() override;
    void delete_line() override;
    int cursor_row() override { return out_.row(); }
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

    void shut_down() noexcept;
    void read_size();
    // Acts on what the signal handlers noted; throws EndedBySignal.
    void service_signals();
    void suspend();
    void resume();
    void emit(std::string_view bytes);
    // While output is blocked: waits for the terminal, acting only on an
    // ending signal or a resize. A stop waits for the next operation, whose
    // bytes are reckoned after the resume, so that no write is cut in two.
    void wait_for_output();

    struct WakePipe {
        int read = -1;   // watched by every wait
        int write = -1;  // written by the signal handlers
    };
    static WakePipe make_wake_pipe(int tty);

    int fd_;
    WakePipe wake_;
    TerminalOutput out_;
    Keyboard keyboard_;
    const WhileBlocked while_blocked_;  // every write's, while output is blocked
    bool waiting_for_key_ = false;
    Tone tone_ = Tone::off;
    unsigned tone_hz_ = 0;
    long long stopped_ns_ = 0;  // time spent stopped: a pause does not count it
};

}  // namespace titlomat::posix
