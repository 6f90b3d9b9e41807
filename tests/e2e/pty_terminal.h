// Runs the program under test in a pseudo-terminal whose far side is a real
// terminal emulator (libvterm), the way a user's shell would run it: in a
// process group of its own, in the foreground of the terminal.
#pragma once

#include <sys/types.h>
#include <termios.h>
#include <vterm.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/screen_svg.h"

namespace titlomat::e2e {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The program under test: $TITLOMAT_BINARY, or the one this build made.
std::string program_under_test();

// How the session leader starts the program.
enum class Start {
    foreground,  // as a foreground job
    background,  // as a background job, until bring_to_foreground()
    orphaned,    // in a background process group whose parent has gone
};

struct Launch {
    std::string program = program_under_test();
    std::vector<std::string> arguments;
    int columns = 80;
    int rows = 25;
    std::string shown_before;  // what the screen shows when the program starts
    bool stdin_from_null = false;
    std::string output_file;           // standard output and error go here when set
    std::vector<int> ignored_signals;  // ignored when the program starts, as under nohup
    Start start = Start::foreground;
};

struct Ending {
    bool signalled = false;
    int value = 0;  // exit code, or the signal
    double cpu_ms = 0;
    long peak_rss_kib = 0;
    long write_calls = -1;  // -1 where the system would not tell
};

struct CellView {
    char32_t ch = 0;
    bool bold = false;
    bool blink = false;
    bool default_fg = true;
    bool default_bg = true;
};

class PtyTerminal {
public:
    explicit PtyTerminal(const Launch& launch);
    ~PtyTerminal();
    PtyTerminal(const PtyTerminal&) = delete;
    PtyTerminal& operator=(const PtyTerminal&) = delete;

    // Keys (or anything else) as the keyboard sends them.
    void type(std::string_view bytes);
    // Shows bytes on the emulator as if another program had written them.
    void show(std::string_view bytes);
    void signal(int number) const;
    // The window's new size, told to the terminal as a window manager would.
    void resize(int columns, int rows);
    // What a shell's `fg` does for a job started in the background.
    void bring_to_foreground();

    // Feeds the emulator until `done` holds or the time is up.
    bool wait_until(const std::function<bool()>& done, milliseconds limit);
    bool wait_for_row(int row, std::string_view text, milliseconds limit);
    bool wait_for_text(std::string_view text, milliseconds limit);
    std::optional<Ending> wait_for_end(milliseconds limit);
    bool wait_for_stop(milliseconds limit);
    // Feeds the emulator for a while, whatever happens.
    void pump_for(milliseconds span);

    std::string row(int row) const;  // 1-based, without trailing blanks
    bool screen_contains(std::string_view text) const;
    CellView cell(int column, int row) const;
    PictureScreen picture() const;
    int cursor_column() const;
    int cursor_row() const;
    bool pen_is_reset() const;  // what the emulator would draw the next character with
    int bells() const { return bells_; }
    std::optional<Clock::time_point> first_bell() const { return first_bell_; }
    std::optional<Clock::time_point> first_output() const { return first_output_; }
    Clock::time_point started() const { return started_; }
    std::size_t output_bytes() const { return output_.size(); }
    // Every byte the program wrote to the terminal.
    const std::string& output() const { return output_; }
    const std::optional<Ending>& ending() const { return ending_; }
    bool stopped() const { return stopped_; }

    termios modes() const;
    const termios& modes_before() const { return modes_before_; }
    // What is left in the keyboard queue for the next reader.
    std::string unread_input();
    // Closes the emulator's side: the terminal goes away.
    void hang_up();

private:
    static void on_output(const char* bytes, std::size_t length, void* self);
    static int on_bell(void* self);
    bool pump(int timeout_ms);
    bool read_reports();  // false once nothing more can come
    void reap_orphan();

    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    int master_ = -1;
    int slave_ = -1;  // held so that the keyboard queue outlives the program
    int reports_ = -1;
    int commands_ = -1;  // to the session leader's `fg`
    pid_t leader_ = -1;
    pid_t program_ = -1;
    bool orphaned_ = false;  // the program is this process's to reap
    termios modes_before_{};
    Clock::time_point started_;
    std::optional<Clock::time_point> first_output_;
    std::optional<Clock::time_point> first_bell_;
    std::string output_;
    int bells_ = 0;
    bool stopped_ = false;
    std::optional<Ending> ending_;
};

// Runs the program with no controlling terminal at all.
struct Detached {
    Ending ending;
    std::string standard_error;
    milliseconds took{};
};
Detached run_detached();

}  // namespace titlomat::e2e
