// Runs the program under test in a pseudo-terminal whose far side is a real
// terminal emulator (libvterm), the way a user's shell would run it: in a
// process group of its own, in the foreground of the terminal.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/emulator.h"
#include "e2e/screen_svg.h"

namespace titlomat::e2e {

// The program under test: $TITLOMAT_BINARY, or the one this build made.
std::string program_under_test();
// The program runs under qemu-user: the wrapper named as the program starts
// the emulator, and is handed the library to preload
// (TITLOMAT_GUEST_PRELOAD_VIA_WRAPPER=1).
bool program_is_emulated();
// The target's C library the emulator runs the program on
// (TITLOMAT_EMULATOR_ROOT) has conversion modules (gconv), as a libc6 package
// has and Debian's cross C libraries have not.
bool emulated_libraries_convert();
// Whether the kernel takes bytes back into a terminal's keyboard queue
// (TIOCSTI) from the program: where it refuses, the program loses the bytes it
// read past a key.
bool bytes_go_back();
// The library that holds the program at a chosen call (tests/hold):
// $TITLOMAT_HOLD_LIBRARY, or the one this build made; where that path has a
// space or a colon, a link to it whose path has neither.
std::string hold_library();

// How the session leader starts the program.
enum class Start {
    foreground,  // as a foreground job
    background,  // as a background job, until bring_to_foreground()
    orphaned,    // in a background process group whose parent has gone
    // In the foreground, in a process group whose parent has gone: the shell
    // that started it was killed, say. Not on macOS.
    orphaned_in_foreground,
    // In the background, in a process group whose parent, its shell, stays
    // until orphan(). Not on macOS.
    background_then_orphaned,
};

struct Launch {
    std::string program = program_under_test();
    std::vector<std::string> arguments;
    int columns = 80;
    int rows = 25;
    std::string shown_before;  // what the screen shows when the program starts
    bool stdin_from_null = false;
    bool stdin_closed = false;
    // The size the terminal reports, where it is not the window's: 0 for
    // unknown, as a serial line has 0x0.
    int reported_columns = -1;
    int reported_rows = -1;
    std::string output_file;           // standard output and error go here when set
    std::vector<int> ignored_signals;  // ignored when the program starts, as under nohup
    Start start = Start::foreground;
    std::vector<std::string> environment;  // NAME=value, added to the program's
    std::string preload;                   // a library to load into the program first
    int open_descriptors = 0;              // descriptors 3 up to this one are open at the start
    bool forward_hang_up = false;          // the session leader passes SIGHUP on to the job, as bash does
    std::vector<int> blocked_signals;      // held back in the signal mask the program starts with
    bool output_held = false;              // the terminal's output suspended, as by Ctrl-S, at the start
};

struct Ending {
    bool signalled = false;
    int value = 0;  // exit code, or the signal
    double cpu_ms = 0;
    long peak_rss_kib = 0;
    long write_calls = -1;  // -1 where the system would not tell
};

// What wait_for_end saw: the program's ending, if it came in time, and the
// terminal as it was then, for a failure's message.
struct Ended : std::optional<Ending> {
    std::string terminal;  // PtyTerminal::describe()
};

struct CellView {
    char32_t ch = 0;
    bool bold = false;
    bool blink = false;
    bool default_fg = true;
    bool default_bg = true;
};

class PtyTerminal final : public Emulator {
public:
    explicit PtyTerminal(const Launch& launch);
    ~PtyTerminal() override;

    // Keys (or anything else) as the keyboard sends them.
    void type(std::string_view bytes);
    void signal(int number) const;
    // The window's new size, told to the terminal as a window manager would.
    void resize(int columns, int rows);
    // What a shell's `fg` does for a job started in the background.
    void bring_to_foreground();
    // The session leader puts itself in the foreground, as a shell does when
    // its job stops; the program's group is then in the background.
    void take_terminal_back();
    // The shell of a Start::background_then_orphaned job goes: the job's
    // process group is orphaned.
    void orphan();

    // The waits: a wait that runs out of time says what the terminal showed
    // then (describe()) in its failure.
    testing::AssertionResult wait_until(const std::function<bool()>& done, milliseconds limit);
    testing::AssertionResult wait_for_row(int row, std::string_view text, milliseconds limit);
    testing::AssertionResult wait_for_text(std::string_view text, milliseconds limit);
    Ended wait_for_end(milliseconds limit);
    testing::AssertionResult wait_for_stop(milliseconds limit);
    // The screen, the cursor, how the program stands (its ending, or stopped
    // or running) and the last bytes it wrote, with their escapes shown.
    std::string describe() const;

    bool screen_contains(std::string_view text) const;
    CellView cell(int column, int row) const;
    PictureScreen picture() const;
    bool pen_is_reset() const;  // what the emulator would draw the next character with
    Clock::time_point started() const { return started_; }
    std::size_t output_bytes() const { return output().size(); }
    const std::optional<Ending>& ending() const { return ending_; }
    bool stopped() const { return stopped_; }
    // The signal of each stop the session leader saw, in order.
    const std::vector<int>& stop_signals() const { return stop_signals_; }
    // When the session leader last saw the program stop, if it did.
    std::optional<Clock::time_point> stopped_at() const { return stopped_at_; }
    pid_t pid() const { return program_; }
    // The process group the terminal has in the foreground.
    pid_t foreground_group() const;

    termios modes() const;
    // Sets the terminal's modes, as a shell does when a job stops.
    void set_modes(const termios& modes);
    const termios& modes_before() const { return modes_before_; }
    // What is left in the keyboard queue for the next reader.
    std::string unread_input();
    // Closes the emulator's side: the terminal goes away.
    void hang_up();
    // Output held off (as Ctrl-S would with IXON on) or let go again: the
    // program's writes find no room meanwhile.
    void hold_output(bool held);
    // Writes `bytes` on the terminal as the next program there would (the
    // shell, once the program has ended): they come out after whatever the
    // line held before them.
    void write_after(std::string_view bytes);

private:
    bool pump(int timeout_ms) override;
    bool read_reports();  // false once nothing more can come
    void reap_orphan();

    int slave_ = -1;  // held so that the keyboard queue outlives the program
    int reports_ = -1;
    int commands_ = -1;  // to the session leader's `fg`
    pid_t leader_ = -1;
    pid_t program_ = -1;
    bool orphaned_ = false;  // the program is this process's to reap
    termios modes_before_{};
    Clock::time_point started_;
    bool stopped_ = false;
    std::vector<int> stop_signals_;
    std::optional<Clock::time_point> stopped_at_;
    std::optional<Ending> ending_;
};

// The state of process `pid` ('T' stopped, 'Z' ended and not yet reaped),
// or 0 once it is gone: from /proc on Linux, from the kernel's process table
// on FreeBSD and macOS.
char process_state(pid_t pid);
// Whether this system shows a process's pending signals (macOS does not);
// and whether `number` waits, blocked or not yet handled, for process `pid`.
bool pending_signals_shown();
bool signal_pending(pid_t pid, int number);
#if defined(__linux__)
// Whether process `pid` has a handler of its own for `number` (/proc).
bool signal_caught(pid_t pid, int number);
// Whether process `pid` waits in a write to its descriptor `fd` (/proc).
bool blocked_writing(pid_t pid, int fd);
#endif
// pipe2(O_CLOEXEC), or where there is none the same in two steps.
bool cloexec_pipe(int fds[2]);
// `bytes` as C would write them: ESC as \e, CR as \r, other controls as \xHH.
std::string shown_bytes(std::string_view bytes);

// Runs the program with no controlling terminal at all.
struct Detached {
    Ending ending;
    std::string standard_error;
    milliseconds took{};
};
Detached run_detached();

}  // namespace titlomat::e2e
