// How the program starts on a terminal emulator: without a terminal, with
// signals ignored, where the terminal cannot be taken over, in the
// background, and with many descriptors open.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "console/terminal_sequences.h"
#include "e2e/hold_gate.h"
#include "e2e/pty_terminal.h"
#include "e2e/run_checks.h"
#include "flow/texts.h"

namespace titlomat::e2e {
namespace {

TEST(TerminalRun, WithoutAControllingTerminal) {
    const Detached run = run_detached();
    EXPECT_FALSE(run.ending.signalled);
    EXPECT_EQ(run.ending.value, 1);
    EXPECT_LT(run.took, milliseconds(1000));
    ASSERT_FALSE(run.standard_error.empty());
    EXPECT_EQ(run.standard_error.rfind("titlomat: ", 0), 0U) << run.standard_error;
    EXPECT_EQ(std::count(run.standard_error.begin(), run.standard_error.end(), '\n'), 1);
    EXPECT_EQ(run.standard_error.back(), '\n');
}

// Signals ignored when the program starts stay ignored.
struct IgnoredCase {
    const char* name;
    std::vector<int> ignored;
    const char* typed;  // the key that raises the first, or nullptr to send it
    bool stdin_from_null = false;
};

void PrintTo(const IgnoredCase& c, std::ostream* out) { *out << c.name; }

class IgnoredAtStart : public testing::TestWithParam<IgnoredCase> {};

TEST_P(IgnoredAtStart, ChangesNothing) {
    Launch launch;
    launch.ignored_signals = GetParam().ignored;
    launch.stdin_from_null = GetParam().stdin_from_null;
    PtyTerminal term(launch);
    ASSERT_TRUE(reach_prompt(term));
    if (GetParam().typed != nullptr) {
        term.type(GetParam().typed);
    } else {
        term.signal(GetParam().ignored.front());
    }
    term.pump_for(milliseconds(500));
    EXPECT_FALSE(term.ending().has_value());
    EXPECT_EQ(term.row(prompt_row), prompt);
    term.type("x");
    expect_exit(term.wait_for_end(whole_run), 0);
    expect_complete_screen(term, 1);
    expect_restored(term);
}

INSTANTIATE_TEST_SUITE_P(Signals, IgnoredAtStart,
                         testing::Values(IgnoredCase{"HangUpUnderNohup", {SIGHUP}, nullptr},
                                         IgnoredCase{"InterruptKey", {SIGINT}, "\x03"},
                                         // `trap '' INT QUIT` before the program, in the foreground.
                                         IgnoredCase{"InterruptAndQuitKeys", {SIGINT, SIGQUIT}, "\x03\x1c"},
                                         // The interrupt alone ignored, standard input from the null device:
                                         // no start of a shell without job control.
                                         IgnoredCase{"InterruptKeyWithInputFromNull", {SIGINT}, "\x03", true},
                                         IgnoredCase{"Terminate", {SIGTERM}, nullptr}),
                         [](const testing::TestParamInfo<IgnoredCase>& c) { return std::string(c.param.name); });

// strerror(EIO), as glibc and musl say it.
constexpr const char* io_error = "Input/output error|I/O error";

// Starts where the terminal cannot be taken over: one line on standard
// error, exit 1, and nothing drawn or left behind.
struct UntakenCase {
    const char* name;
    Start start;
    std::vector<int> ignored;
    const char* reason;  // after "cannot take over the terminal: ", as a regular expression
    bool stdin_from_null = false;
    std::vector<std::string> rules = {};  // for the hold library, if any
};

void PrintTo(const UntakenCase& c, std::ostream* out) { *out << c.name; }

class TerminalNotTaken : public testing::TestWithParam<UntakenCase> {};

TEST_P(TerminalNotTaken, IsReportedAndLeftAlone) {
    const std::string path = temporary_file();
    const RemovedAtEnd path_removed(path);
    TITLOMAT_SKIP_UNLESS_HOLDABLE(!GetParam().rules.empty());
    HoldGate gate(GetParam().rules);
    Launch launch = GetParam().rules.empty() ? Launch{} : gate.launch();
    launch.start = GetParam().start;
    launch.ignored_signals = GetParam().ignored;
    launch.stdin_from_null = GetParam().stdin_from_null;
    launch.output_file = path;
    PtyTerminal term(launch);
    gate.started();
    expect_exit(term.wait_for_end(appears), 1);
    term.pump_for(milliseconds(100));
    const std::string said = file_contents(path);
    EXPECT_TRUE(std::regex_match(
        said, std::regex("titlomat: cannot take over the terminal: (" + std::string(GetParam().reason) + ")\n")))
        << said;
    EXPECT_EQ(term.output(), "");
    EXPECT_TRUE(same_modes(term.modes(), term.modes_before()));
    EXPECT_EQ(term.unread_input(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Starts, TerminalNotTaken,
    testing::Values(
        // The terminal refuses a job nobody could bring forward.
        UntakenCase{"OrphanedBackgroundJob", Start::orphaned, {}, io_error},
        UntakenCase{
            "BackgroundJobThatIgnoresTheStop", Start::background, {SIGTTOU}, "another job is in the foreground"},
        // An asynchronous list of a shell without job control.
        UntakenCase{"AsynchronousListOfAShellWithoutJobControl",
                    Start::foreground,
                    {SIGINT, SIGQUIT},
                    "started in the background by a shell without job control",
                    true},
        // The modes to give back cannot be read.
        UntakenCase{"ModesUnreadable", Start::foreground, {}, io_error, false, {"TITLOMAT_FAIL_TCGETATTR=1"}},
        // The run's modes cannot be set.
        UntakenCase{"ModesRefused", Start::foreground, {}, io_error, false, {"TITLOMAT_FAIL_TCSETATTR=1"}},
        // Each setting of the modes is interrupted: the program gives up.
        UntakenCase{
            "ModesSetAlwaysInterrupted",
            Start::foreground,
            {},
            "Interrupted system call",
            false,
            {"TITLOMAT_FAIL_TCSETATTR=1", "TITLOMAT_FAIL_TCSETATTR_EINTR=1", "TITLOMAT_FAIL_TCSETATTR_TIMES=1000"}}),
    [](const testing::TestParamInfo<UntakenCase>& c) { return std::string(c.param.name); });

// Refused the terminal while its output is held (Ctrl-S): the line that
// says so waits, and by then the signals are the user's again, so that a
// break ends the program as it would any other.
TEST(TerminalRun, BreakWhileTheRefusalWaitsForTheTerminal) {
#if !defined(__linux__)
    GTEST_SKIP() << "where a process waits is read from Linux's /proc";
#else
    TITLOMAT_SKIP_UNLESS_HOLDABLE(true);
    HoldGate gate({"TITLOMAT_FAIL_TCGETATTR=1"});
    Launch launch = gate.launch();
    launch.output_held = true;
    PtyTerminal term(launch);
    gate.started();
    ASSERT_TRUE(term.wait_until([&] { return blocked_writing(term.pid(), STDERR_FILENO); }, appears))
        << "the refusal never waited to be written (or /proc/PID/syscall cannot be read here)";
    term.signal(SIGINT);
    const auto ending = term.wait_for_end(appears);
    term.hold_output(false);
    expect_ended_by(ending, SIGINT);
    EXPECT_TRUE(same_modes(term.modes(), term.modes_before()));
#endif
}

// The other order: stopped by the terminal in the background while its
// shell is there, then orphaned as the shell goes. The system hangs up the
// stopped group and continues it: the run ends by that hang-up, as any run
// does, before it has taken the terminal; under nohup it goes on, now an
// orphan, and is refused as a background job whose shell has gone.
struct OrphanedWhileStoppedCase {
    const char* name;
    std::vector<int> ignored;
    bool signalled;
    int value;  // the signal, or the exit status
};

void PrintTo(const OrphanedWhileStoppedCase& c, std::ostream* out) { *out << c.name; }

class OrphanedWhileStopped : public testing::TestWithParam<OrphanedWhileStoppedCase> {};

TEST_P(OrphanedWhileStopped, EndsAsTheManualSays) {
#if defined(__APPLE__)
    GTEST_SKIP() << "macOS lets no process take in orphans";
#else
    const std::string path = temporary_file();
    const RemovedAtEnd path_removed(path);
    Launch launch;
    launch.start = Start::background_then_orphaned;
    launch.ignored_signals = GetParam().ignored;
    launch.output_file = path;
    PtyTerminal term(launch);
    ASSERT_TRUE(term.wait_until([&] { return process_state(term.pid()) == 'T'; }, appears))
        << "a background job is stopped by the terminal";
    term.orphan();
    const auto ending = term.wait_for_end(appears);
    if (GetParam().signalled) {
        expect_ended_by(ending, GetParam().value);
    } else {
        expect_exit(ending, GetParam().value);
    }
    const std::string said = file_contents(path);
    if (GetParam().signalled) {
        EXPECT_EQ(said, "");
    } else {
        EXPECT_TRUE(std::regex_match(
            said, std::regex("titlomat: cannot take over the terminal: (" + std::string(io_error) + ")\n")))
            << said;
    }
    EXPECT_EQ(term.output(), "");
    EXPECT_TRUE(same_modes(term.modes(), term.modes_before()));
    EXPECT_EQ(term.unread_input(), "");
#endif
}

INSTANTIATE_TEST_SUITE_P(Starts, OrphanedWhileStopped,
                         testing::Values(OrphanedWhileStoppedCase{"HungUp", {}, true, SIGHUP},
                                         OrphanedWhileStoppedCase{"UnderNohup", {SIGHUP}, false, 1}),
                         [](const testing::TestParamInfo<OrphanedWhileStoppedCase>& c) {
                             return std::string(c.param.name);
                         });

TEST(TerminalRun, BackgroundStartWaitsForTheForeground) {
    Launch launch;
    launch.start = Start::background;
    PtyTerminal term(launch);
    ASSERT_TRUE(term.wait_for_stop(appears)) << "a background job is stopped by the terminal";
    term.pump_for(milliseconds(100));
    EXPECT_EQ(term.output(), "");
    EXPECT_TRUE(same_modes(term.modes(), term.modes_before()));
    term.bring_to_foreground();
    ASSERT_TRUE(reach_prompt(term));
    EXPECT_EQ(term.modes().c_lflag & (ECHO | ICANON), 0U) << "the run's modes, once in the foreground";
    term.type("x");
    expect_exit(term.wait_for_end(whole_run), 0);
    expect_complete_screen(term, 1);
    expect_restored(term);
}

// Descriptors open up to 1100 at the start: the terminal and the program's
// own come past FD_SETSIZE, which select() cannot watch.
TEST(TerminalRun, StartedWithManyDescriptorsOpen) {
    const std::string path = temporary_file();
    const RemovedAtEnd path_removed(path);
    Launch launch;
    launch.open_descriptors = 1100;
    launch.output_file = path;
    PtyTerminal term(launch);
#if defined(TITLOMAT_E2E_POSIX_ONLY_PROGRAM)
    const auto started = Clock::now();
    expect_exit(term.wait_for_end(appears), 1);
    EXPECT_LT(Clock::now() - started, milliseconds(1000));
    term.pump_for(milliseconds(100));
    const std::string said = file_contents(path);
    EXPECT_EQ(said.rfind("titlomat: ", 0), 0U) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(term.output(), "");
    EXPECT_TRUE(same_modes(term.modes(), term.modes_before()));
#else
    ASSERT_TRUE(reach_prompt(term));
    term.type("x");
    expect_exit(term.wait_for_end(whole_run), 0);
    expect_complete_screen(term, 1);
    expect_restored(term);
#endif
}

}  // namespace
}  // namespace titlomat::e2e
