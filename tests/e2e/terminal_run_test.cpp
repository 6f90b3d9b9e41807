// The program itself, on a terminal emulator nobody here wrote.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "e2e/hold_gate.h"
#include "e2e/pty_terminal.h"
#include "e2e/run_checks.h"
#include "flow/texts.h"
#include "support/expected_screen.h"
#include "support/shown_words.h"

namespace titlomat::e2e {
namespace {

TEST(TerminalRun, CompleteRunFromAFreshScreen) {
    PtyTerminal term(Launch{});
    ASSERT_TRUE(term.wait_for_row(prompt_row, prompt, appears));
    const termios during = term.modes();
    EXPECT_EQ(during.c_lflag & (ECHO | ICANON), 0U);
    EXPECT_NE(during.c_lflag & ISIG, 0U);
    EXPECT_NE(during.c_lflag & NOFLSH, 0U);
    EXPECT_EQ(during.c_iflag & IXON, 0U);
    EXPECT_FALSE(term.cell(1, prompt_row).bold);

    term.type("x");
    ASSERT_TRUE(term.wait_for_row(prompt_row, wait_text, appears));
    const auto wait_seen = Clock::now();
    for (int c = 1; c <= static_cast<int>(wait_text.size()); ++c) {
        const CellView cell = term.cell(c, prompt_row);
        ASSERT_TRUE(cell.bold && cell.blink && cell.default_fg && cell.default_bg) << "column " << c;
    }
    EXPECT_EQ(term.row(prompt_row - 1), "");
    EXPECT_EQ(term.cursor_column(), static_cast<int>(wait_text.size()) + 1);

    const auto ending = term.wait_for_end(whole_run);
    expect_exit(ending, 0);
    EXPECT_EQ(term.bells(), 1);
    ASSERT_TRUE(term.first_bell().has_value());
    EXPECT_GE(*term.first_bell() - wait_seen, milliseconds(6950));
    expect_complete_screen(term, 1);
    expect_restored(term);
    EXPECT_TRUE(only_allowed_sequences(term.output()));
    EXPECT_EQ(term.unread_input(), "");
}

TEST(TerminalRun, FromTheBottomRowOfAFullScreen) {
    Launch launch;
    for (int i = 1; i <= 24; ++i) {
        launch.shown_before += "history " + std::to_string(i) + "\r\n";
    }
    launch.shown_before += "$ ";
    PtyTerminal term(launch);
    ASSERT_TRUE(term.wait_for_row(25, prompt, appears));
    term.type("\r");
    expect_exit(term.wait_for_end(whole_run), 0);
    EXPECT_EQ(term.row(1), "history 22");
    EXPECT_EQ(term.row(3), "history 24");
    expect_complete_screen(term, 4, 80, "$");
    EXPECT_EQ(term.row(24), closing);
}

TEST(TerminalRun, StartedMidRow) {
    Launch launch;
    launch.shown_before = "\r\n\r\nsome output, no line end";
    PtyTerminal term(launch);
    ASSERT_TRUE(term.wait_for_text(prompt, appears));
    term.type(" ");
    expect_exit(term.wait_for_end(whole_run), 0);
    expect_complete_screen(term, 3, 80, "some output, no line end");
    EXPECT_EQ(term.row(1), "");
}

class NarrowTerminal : public testing::TestWithParam<int> {};

TEST_P(NarrowTerminal, LongLinesWrapAtOnce) {
    Launch launch;
    launch.columns = GetParam();
    launch.rows = 40;
    PtyTerminal term(launch);
    ASSERT_TRUE(term.wait_for_text(prompt, appears));
    term.type("k");
    expect_exit(term.wait_for_end(whole_run), 0);
    expect_complete_screen(term, 1, static_cast<std::size_t>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Columns, NarrowTerminal, testing::Values(77, 60));

TEST(TerminalRun, InterruptAtThePrompt) {
    PtyTerminal term(Launch{});
    ASSERT_TRUE(term.wait_for_row(prompt_row, prompt, appears));
    term.type("\x03");  // the terminal's interrupt key
    const auto ending = term.wait_for_end(appears);
    expect_exit(ending, 255);
    EXPECT_EQ(term.row(prompt_row), std::string(prompt) + "^C");
    EXPECT_EQ(term.cursor_row(), prompt_row + 1);
    EXPECT_EQ(term.cursor_column(), 1);
    EXPECT_FALSE(term.screen_contains(wait_text));
    EXPECT_EQ(term.bells(), 0);
    expect_restored(term);
    EXPECT_TRUE(only_allowed_sequences(term.output()));
    EXPECT_EQ(term.unread_input(), "");
}

TEST(TerminalRun, InterruptDuringThePause) {
    PtyTerminal term(Launch{});
    ASSERT_TRUE(term.wait_for_row(prompt_row, prompt, appears));
    term.type("x");
    ASSERT_TRUE(term.wait_for_row(prompt_row, wait_text, appears));
    const auto wait_seen = Clock::now();
    term.pump_for(milliseconds(1000));
    term.type("\x03");
    const auto ending = term.wait_for_end(whole_run);
    expect_exit(ending, 255);
    EXPECT_GE(Clock::now() - wait_seen, milliseconds(7000));
    EXPECT_EQ(term.bells(), 1);
    EXPECT_EQ(term.row(prompt_row), "");
    EXPECT_EQ(term.row(prompt_row + 1), "^C");
    EXPECT_TRUE(term.cell(1, prompt_row + 1).bold);
    EXPECT_EQ(term.row(prompt_row + 2), "");
    EXPECT_EQ(term.cursor_row(), prompt_row + 2);
    expect_restored(term);
}

// Bytes that had to be read to find where the key ends (`left`) go back to
// the shell in order, and unechoed.
struct KeyCase {
    const char* name;
    const char* bytes;
    const char* left = "";
};

void PrintTo(const KeyCase& key, std::ostream* out) { *out << key.name; }

class AnyKey : public testing::TestWithParam<KeyCase> {};

TEST_P(AnyKey, EndsTheWaitAndLeavesNothingBehind) {
    PtyTerminal term(Launch{});
    ASSERT_TRUE(term.wait_for_row(prompt_row, prompt, appears));
    term.type(GetParam().bytes);
    ASSERT_TRUE(term.wait_for_row(prompt_row, wait_text, appears));
    expect_exit(term.wait_for_end(whole_run), 0);
    expect_complete_screen(term, 1);
    EXPECT_EQ(term.row(term.cursor_row()), "") << "echoed";
    EXPECT_EQ(term.unread_input(), GetParam().left);
}

INSTANTIATE_TEST_SUITE_P(Keys, AnyKey,
                         testing::Values(KeyCase{"Letter", "q"}, KeyCase{"CtrlSWithFlowControlOff", "\x13"},
                                         KeyCase{"CtrlVLiteralNext", "\x16"}, KeyCase{"Escape", "\x1b"},
                                         KeyCase{"XtermF5", "\x1b[15~"}, KeyCase{"XtermCtrlUp", "\x1b[1;5A"},
                                         KeyCase{"Ss3F1", "\x1bOP"}, KeyCase{"LinuxConsoleF1", "\x1b[[A"},
                                         KeyCase{"XtermShiftF3", "\x1b[1;2R"}, KeyCase{"AltX", "\x1bx"},
                                         KeyCase{"Utf8EAcute", "\xc3\xa9"}, KeyCase{"Utf8CyrillicDe", "\xd0\xb4"},
                                         KeyCase{"Utf8Emoji", "\xf0\x9f\x98\x80"},
                                         KeyCase{"BrokenUtf8ThenLetters",
                                                 "\xe9"
                                                 "abc",
                                                 "abc"},
                                         KeyCase{"CutShortSequenceThenArrow", "\x1b[\x1b[A", "\x1b[A"}),
                         [](const testing::TestParamInfo<KeyCase>& key) { return std::string(key.param.name); });

TEST(TerminalRun, KeyTypedBeforeThePromptEndsTheWaitAtOnce) {
    PtyTerminal term(Launch{});
    term.type("a");
    ASSERT_TRUE(term.wait_for_text(wait_text, appears));
    expect_exit(term.wait_for_end(whole_run), 0);
    EXPECT_EQ(term.unread_input(), "");
}

TEST(TerminalRun, KeysTypedAfterTheWaitStayForTheShell) {
    PtyTerminal term(Launch{});
    ASSERT_TRUE(term.wait_for_row(prompt_row, prompt, appears));
    term.type("x");
    ASSERT_TRUE(term.wait_for_row(prompt_row, wait_text, appears));
    term.type("ls");
    term.pump_for(milliseconds(3000));
    term.type(" -l\x1b[A\r");
    expect_exit(term.wait_for_end(whole_run), 0);
    // The terminal's own input translation (CR to NL) still applies.
    EXPECT_EQ(term.unread_input(), "ls -l\x1b[A\n");
}

TEST(TerminalRun, RedirectedStandardStreamsChangeNothing) {
    const std::string path = temporary_file();
    Launch launch;
    launch.stdin_from_null = true;
    launch.output_file = path;
    PtyTerminal term(launch);
    ASSERT_TRUE(term.wait_for_row(prompt_row, prompt, appears));
    term.type("x");
    expect_exit(term.wait_for_end(whole_run), 0);
    expect_complete_screen(term, 1);
    EXPECT_EQ(file_contents(path), "");
    std::remove(path.c_str());
}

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

struct SignalCase {
    const char* name;
    int number;
};

// Every signal whose default action ends the program, faults included.
const SignalCase ending_signals[] = {
    {"Hup", SIGHUP},
    {"Quit", SIGQUIT},
    {"Term", SIGTERM},
    {"Usr1", SIGUSR1},
    {"Usr2", SIGUSR2},
    {"Alrm", SIGALRM},
    {"Pipe", SIGPIPE},
    {"Vtalrm", SIGVTALRM},
    {"Prof", SIGPROF},
    {"Xcpu", SIGXCPU},
    {"Xfsz", SIGXFSZ},
    {"Segv", SIGSEGV},
    {"Bus", SIGBUS},
    {"Fpe", SIGFPE},
    {"Ill", SIGILL},
    {"Abrt", SIGABRT},
    {"Trap", SIGTRAP},
    {"Sys", SIGSYS},
    {"Pwr", SIGPWR},
    {"Io", SIGIO},
    {"Stkflt", SIGSTKFLT},
    {"Rtmin", SIGRTMIN},
    {"RtminPlus1", SIGRTMIN + 1},
    {"RtMiddle", (SIGRTMIN + SIGRTMAX) / 2},
    {"Rtmax", SIGRTMAX},
};

void PrintTo(const SignalCase& signal, std::ostream* out) { *out << signal.name; }

class EndingSignal : public testing::TestWithParam<std::tuple<SignalCase, bool>> {};

TEST_P(EndingSignal, RestoresTheTerminalAndEndsByThatSignal) {
    const auto [signal, during_pause] = GetParam();
    if (program_is_emulated() && (signal.number == SIGRTMIN || signal.number == SIGRTMIN + 1)) {
        GTEST_SKIP() << "qemu-user keeps these for itself: sent to it, they end qemu, not the program";
    }
    PtyTerminal term(Launch{});
    ASSERT_TRUE(term.wait_for_row(prompt_row, prompt, appears));
    if (during_pause) {
        term.type("x");
        ASSERT_TRUE(term.wait_for_row(prompt_row, wait_text, appears));
        term.pump_for(milliseconds(500));
    }
    term.signal(signal.number);
    const auto ending = term.wait_for_end(appears);
    ASSERT_TRUE(ending.has_value());
    EXPECT_TRUE(ending->signalled);
    EXPECT_EQ(ending->value, signal.number);
    expect_restored(term);
    EXPECT_EQ(term.bells(), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal, testing::Combine(testing::ValuesIn(ending_signals), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<SignalCase, bool>>& p) {
                             return std::string(std::get<0>(p.param).name) +
                                    (std::get<1>(p.param) ? "InPause" : "AtPrompt");
                         });

TEST(TerminalRun, StoppedDuringThePauseAndContinued) {
    PtyTerminal term(Launch{});
    ASSERT_TRUE(term.wait_for_row(prompt_row, prompt, appears));
    term.type("x");
    ASSERT_TRUE(term.wait_for_row(prompt_row, wait_text, appears));
    term.pump_for(milliseconds(500));
    term.signal(SIGTSTP);
    ASSERT_TRUE(term.wait_for_stop(appears));
    term.pump_for(milliseconds(100));
    expect_restored(term);
    term.signal(SIGCONT);
    ASSERT_TRUE(term.wait_until([&] { return (term.modes().c_lflag & ECHO) == 0; }, appears))
        << "the run's mode is back";
    expect_exit(term.wait_for_end(whole_run), 0);
    EXPECT_EQ(term.bells(), 1);
    expect_restored(term);
}

// The terminal goes away: the program ends as a hung-up program does, by
// SIGHUP, whether or not anybody sends it one, unless it was started with
// SIGHUP ignored.
struct HangUpCase {
    const char* name;
    bool in_pause;
    bool under_nohup;
    bool forwarded;  // the session leader passes its SIGHUP on, as bash does
};

void PrintTo(const HangUpCase& c, std::ostream* out) { *out << c.name; }

class HangUp : public testing::TestWithParam<HangUpCase> {};

TEST_P(HangUp, EndsPromptlyWithoutSpinning) {
    Launch launch;
    if (GetParam().under_nohup) {
        launch.ignored_signals = {SIGHUP};
    }
    launch.forward_hang_up = GetParam().forwarded;
    PtyTerminal term(launch);
    ASSERT_TRUE(term.wait_for_row(prompt_row, prompt, appears));
    if (GetParam().in_pause) {
        term.type("x");
        ASSERT_TRUE(term.wait_for_row(prompt_row, wait_text, appears));
    }
    const auto closed = Clock::now();
    term.hang_up();
    const auto ending = term.wait_for_end(appears);
    ASSERT_TRUE(ending.has_value()) << "still running after the terminal went away";
    EXPECT_LT(Clock::now() - closed, milliseconds(1000));
    if (GetParam().under_nohup) {
        EXPECT_FALSE(ending->signalled) << "signal " << ending->value;
        EXPECT_EQ(ending->value, 1);
    } else {
        EXPECT_TRUE(ending->signalled) << "exit " << ending->value;
        EXPECT_EQ(ending->value, SIGHUP);
    }
    EXPECT_LT(ending->cpu_ms, 200.0);
}

INSTANTIATE_TEST_SUITE_P(When, HangUp,
                         testing::Values(HangUpCase{"AtThePrompt", false, false, false},
                                         HangUpCase{"InThePause", true, false, false},
                                         HangUpCase{"UnderNohupAtThePrompt", false, true, false},
                                         HangUpCase{"UnderNohupInThePause", true, true, false},
                                         HangUpCase{"PassedOnByTheShellAtThePrompt", false, false, true},
                                         HangUpCase{"PassedOnByTheShellInThePause", true, false, true}),
                         [](const testing::TestParamInfo<HangUpCase>& c) { return std::string(c.param.name); });

TEST(TerminalRun, KeysTypedInThePauseGoWithABreak) {
    PtyTerminal term(Launch{});
    ASSERT_TRUE(term.wait_for_row(prompt_row, prompt, appears));
    term.type("x");
    ASSERT_TRUE(term.wait_for_row(prompt_row, wait_text, appears));
    term.type("rm -rf build\r");
    term.pump_for(milliseconds(300));
    term.type("\x03");
    expect_exit(term.wait_for_end(whole_run), 255);
    EXPECT_EQ(term.unread_input(), "");
}

// The interrupt, quit and suspend keys throw away nothing typed before them.
struct KeepCase {
    const char* name;
    const char* key;
    bool stops;  // the key stops the program, and it is continued
    int signal;  // the signal the run ends by, or 0 for a complete run
};

void PrintTo(const KeepCase& c, std::ostream* out) { *out << c.name; }

class KeysTypedInThePause : public testing::TestWithParam<KeepCase> {};

TEST_P(KeysTypedInThePause, SurviveTheKey) {
    PtyTerminal term(Launch{});
    ASSERT_TRUE(term.wait_for_row(prompt_row, prompt, appears));
    term.type("x");
    ASSERT_TRUE(term.wait_for_row(prompt_row, wait_text, appears));
    term.type("ls -l\r");
    term.pump_for(milliseconds(300));
    term.type(GetParam().key);
    if (GetParam().stops) {
        ASSERT_TRUE(term.wait_for_stop(appears));
        term.signal(SIGCONT);
    }
    const auto ending = term.wait_for_end(whole_run);
    ASSERT_TRUE(ending.has_value());
    EXPECT_EQ(ending->signalled, GetParam().signal != 0);
    EXPECT_EQ(ending->value, GetParam().signal);
    expect_restored(term);
    EXPECT_EQ(term.unread_input(), "ls -l\n");
}

INSTANTIATE_TEST_SUITE_P(Keys, KeysTypedInThePause,
                         testing::Values(KeepCase{"QuitKey", "\x1c", false, SIGQUIT},
                                         KeepCase{"SuspendKeyAndContinue", "\x1a", true, 0}),
                         [](const testing::TestParamInfo<KeepCase>& c) { return std::string(c.param.name); });

TEST(TerminalRun, WindowResizedDuringTheRun) {
    PtyTerminal term(Launch{});
    ASSERT_TRUE(term.wait_for_row(prompt_row, prompt, appears));
    term.resize(40, 25);
    term.pump_for(milliseconds(200));
    term.type("x");
    expect_exit(term.wait_for_end(whole_run), 0);
    // Rows 18 on: the name, two empty rows, and the closing remark wrapped at
    // the new width.
    EXPECT_TRUE(is_a_name(term.row(18))) << term.row(18);
    EXPECT_EQ(term.row(19), "");
    EXPECT_EQ(term.row(20), "");
    EXPECT_EQ(term.row(21), std::string(closing.substr(0, 40)));
    EXPECT_EQ(term.row(22), std::string(closing.substr(40)));
    EXPECT_EQ(term.cursor_row(), 23);
    EXPECT_EQ(term.cursor_column(), 1);
}

// Signals ignored when the program starts stay ignored.
struct IgnoredCase {
    const char* name;
    std::vector<int> ignored;
    const char* typed;  // the key that raises the first, or nullptr to send it
};

void PrintTo(const IgnoredCase& c, std::ostream* out) { *out << c.name; }

class IgnoredAtStart : public testing::TestWithParam<IgnoredCase> {};

TEST_P(IgnoredAtStart, ChangesNothing) {
    Launch launch;
    launch.ignored_signals = GetParam().ignored;
    PtyTerminal term(launch);
    ASSERT_TRUE(term.wait_for_row(prompt_row, prompt, appears));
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
                                         IgnoredCase{"Terminate", {SIGTERM}, nullptr}),
                         [](const testing::TestParamInfo<IgnoredCase>& c) { return std::string(c.param.name); });

// Starts where the terminal cannot be taken over: one line on standard
// error, exit 1, and nothing drawn or left behind.
struct UntakenCase {
    const char* name;
    Start start;
    std::vector<int> ignored;
    bool stdin_from_null = false;
};

void PrintTo(const UntakenCase& c, std::ostream* out) { *out << c.name; }

class TerminalNotTaken : public testing::TestWithParam<UntakenCase> {};

TEST_P(TerminalNotTaken, IsReportedAndLeftAlone) {
    const std::string path = temporary_file();
    Launch launch;
    launch.start = GetParam().start;
    launch.ignored_signals = GetParam().ignored;
    launch.stdin_from_null = GetParam().stdin_from_null;
    launch.output_file = path;
    PtyTerminal term(launch);
    expect_exit(term.wait_for_end(appears), 1);
    term.pump_for(milliseconds(100));
    const std::string said = file_contents(path);
    std::remove(path.c_str());
    EXPECT_EQ(said.rfind("titlomat: cannot take over the terminal: ", 0), 0U) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(term.output(), "");
    EXPECT_TRUE(same_modes(term.modes(), term.modes_before()));
    EXPECT_EQ(term.unread_input(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Starts, TerminalNotTaken,
    testing::Values(UntakenCase{"OrphanedBackgroundJob", Start::orphaned, {}},
                    UntakenCase{"BackgroundJobThatIgnoresTheStop", Start::background, {SIGTTOU}},
                    // An asynchronous list of a shell without job control.
                    UntakenCase{
                        "AsynchronousListOfAShellWithoutJobControl", Start::foreground, {SIGINT, SIGQUIT}, true}),
    [](const testing::TestParamInfo<UntakenCase>& c) { return std::string(c.param.name); });

TEST(TerminalRun, BackgroundStartWaitsForTheForeground) {
    Launch launch;
    launch.start = Start::background;
    PtyTerminal term(launch);
    ASSERT_TRUE(term.wait_for_stop(appears)) << "a background job is stopped by the terminal";
    term.pump_for(milliseconds(100));
    EXPECT_EQ(term.output(), "");
    EXPECT_TRUE(same_modes(term.modes(), term.modes_before()));
    term.bring_to_foreground();
    ASSERT_TRUE(term.wait_for_row(prompt_row, prompt, appears));
    EXPECT_EQ(term.modes().c_lflag & (ECHO | ICANON), 0U) << "the run's modes, once in the foreground";
    term.type("x");
    expect_exit(term.wait_for_end(whole_run), 0);
    expect_complete_screen(term, 1);
    expect_restored(term);
}

TEST(TerminalRun, PasteIsOneKey) {
    PtyTerminal term(Launch{});
    ASSERT_TRUE(term.wait_for_row(prompt_row, prompt, appears));
    ASSERT_TRUE(term.wait_until([&] { return term.output().find("\x1b[?2004h") != std::string::npos; }, appears));
    term.type("\x1b[200~echo one\recho two\r\x1b[201~");
    ASSERT_TRUE(term.wait_for_row(prompt_row, wait_text, appears));
    expect_exit(term.wait_for_end(whole_run), 0);
    expect_complete_screen(term, 1);
    expect_restored(term);
    EXPECT_EQ(term.unread_input(), "");
}

// Descriptors open up to 1100 at the start: the terminal and the program's
// own come past FD_SETSIZE, which select() cannot watch.
TEST(TerminalRun, StartedWithManyDescriptorsOpen) {
    const std::string path = temporary_file();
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
    std::remove(path.c_str());
    EXPECT_EQ(said.rfind("titlomat: ", 0), 0U) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(term.output(), "");
    EXPECT_TRUE(same_modes(term.modes(), term.modes_before()));
#else
    ASSERT_TRUE(term.wait_for_row(prompt_row, prompt, appears));
    term.type("x");
    expect_exit(term.wait_for_end(whole_run), 0);
    std::remove(path.c_str());
    expect_complete_screen(term, 1);
    expect_restored(term);
#endif
}

// Where the kernel will not take bytes back, only the one read past the key
// is lost; the rest stay queued, ahead of what is typed later.
TEST(TerminalRun, GivingBackRefused) {
    HoldGate gate({"TITLOMAT_REFUSE_TIOCSTI=1"});
    PtyTerminal term(gate.launch());
    gate.started();
    ASSERT_TRUE(term.wait_for_row(prompt_row, prompt, appears));
    term.type(
        "\xe9"
        "abc");
    ASSERT_TRUE(term.wait_for_row(prompt_row, wait_text, appears));
    term.type("ls\r");
    expect_exit(term.wait_for_end(whole_run), 0);
    expect_complete_screen(term, 1);
    EXPECT_EQ(term.unread_input(), "bcls\n");
}

// A window made 67 columns wide at the prompt: the closing line (67
// characters) ends in the last column and fills its row exactly.
TEST(TerminalRun, ResizedToTheClosingLinesWidth) {
    ASSERT_EQ(closing.size(), 67U);
    PtyTerminal term(Launch{});
    ASSERT_TRUE(term.wait_for_row(prompt_row, prompt, appears));
    term.resize(67, 25);  // the signal is the program's before the key is
    term.type("x");
    expect_exit(term.wait_for_end(whole_run), 0);
    int at = 0;
    for (int r = 1; r <= 25 && at == 0; ++r) {
        at = term.row(r) == closing ? r : 0;
    }
    ASSERT_NE(at, 0) << "no row shows the whole closing line";
    EXPECT_EQ(term.row(at + 1), "");
    EXPECT_EQ(term.cursor_row(), at + 2);
    EXPECT_EQ(term.cursor_column(), 1);
    EXPECT_TRUE(is_a_name(term.row(at - 3))) << term.row(at - 3);
}

// A lone Escape is a key once nothing follows it for a moment.
TEST(TerminalRun, LoneEscapeIsTakenAtOnce) {
    PtyTerminal term(Launch{});
    ASSERT_TRUE(term.wait_for_row(prompt_row, prompt, appears));
    const auto typed = Clock::now();
    term.type("\x1b");
    ASSERT_TRUE(term.wait_for_row(prompt_row, wait_text, appears));
    EXPECT_LT(Clock::now() - typed, milliseconds(500));
    expect_exit(term.wait_for_end(whole_run), 0);
    EXPECT_EQ(term.unread_input(), "");
}

}  // namespace
}  // namespace titlomat::e2e
