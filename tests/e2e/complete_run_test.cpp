// The program on a terminal emulator nobody here wrote: complete runs, and
// the screen and the terminal each leaves, on windows of every size and
// resized during the run.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console/terminal_sequences.h"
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
    ASSERT_TRUE(reach_prompt(term));
    const termios during = term.modes();
    EXPECT_EQ(during.c_lflag & (ECHO | ICANON), 0U);
    // macOS and the BSDs act on the literal-next and discard keys (Ctrl-V,
    // Ctrl-O) whenever IEXTEN is on, canonical mode or not; Linux only in
    // canonical mode, so only the mode itself shows it here.
    EXPECT_EQ(during.c_lflag & IEXTEN, 0U) << "IEXTEN on: Ctrl-V and Ctrl-O would be no keys on macOS and the BSDs";
    EXPECT_NE(during.c_lflag & ISIG, 0U);
    EXPECT_NE(during.c_lflag & NOFLSH, 0U);
    EXPECT_EQ(during.c_iflag & IXON, 0U);
    EXPECT_FALSE(term.cell(1, prompt_row).bold);
    term.pump_for(held_off);  // a key wait that spun would show in the time charged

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
    EXPECT_GE(*term.first_bell() - wait_seen, calculation - milliseconds(50));
    expect_complete_screen(term, 1);
    expect_restored(term);
    EXPECT_TRUE(only_allowed_sequences(term.output()));
    EXPECT_EQ(term.unread_input(), "");
    // Bracketed paste goes off with the key, not only at the end: a paste in
    // the pause is keys for the shell, as typed ones are.
    const std::string& out = term.output();
    const auto switched_on = out.rfind(sequences::paste_on, out.find(wait_text));
    const auto switched_off = out.rfind(sequences::paste_off, out.find(wait_text));
    ASSERT_NE(switched_off, std::string::npos) << "bracketed paste never switched off";
    EXPECT_TRUE(switched_on == std::string::npos || switched_on < switched_off) << "bracketed paste on in the pause";
    ASSERT_TRUE(ending.has_value());
    EXPECT_LT(ending->cpu_ms, spin_bound_ms) << "the key wait spun";
}

// A complete run under each condition: the screen it leaves, the terminal
// given back as found, and what is left for the shell.
struct CompleteCase {
    const char* name;
    std::string shown_before = "";                       // on the screen when the program starts
    const char* key;                                     // at the prompt
    int first_row = 1;                                   // where the title goes
    std::string before_first = "";                       // what the title's row showed before it
    std::vector<std::pair<int, std::string>> kept = {};  // rows the run leaves as they were
    int columns = 80;
    int rows = 25;
    bool redirected = false;              // standard input from /dev/null, output and error to a file
    std::vector<std::string> rules = {};  // for the hold library, if any
    const char* typed_in_pause = "";
    const char* left = "";  // what is left for the shell
    bool stdin_closed = false;
    // The size the terminal reports, where not the window's; with either
    // unknown (0), 80 columns are taken.
    int reported_columns = -1;
    int reported_rows = -1;
    bool speaker = false;  // the hold library stands in for the PC speaker
};

void PrintTo(const CompleteCase& c, std::ostream* out) { *out << c.name; }

class CompleteRun : public testing::TestWithParam<CompleteCase> {};

TEST_P(CompleteRun, LeavesTheScreenAndTheTerminal) {
    const CompleteCase& c = GetParam();
    TITLOMAT_SKIP_UNLESS_HOLDABLE(!c.rules.empty() || c.speaker);
    std::vector<std::string> rules = c.rules;
    const std::string report = c.speaker ? temporary_file() : "";
    const RemovedAtEnd report_removed(report);
    if (c.speaker) {
        rules.push_back("TITLOMAT_SPEAKER_REPORT=" + report);
    }
    HoldGate gate(rules);
    Launch launch = rules.empty() ? Launch{} : gate.launch();
    launch.shown_before = c.shown_before;
    launch.columns = c.columns;
    launch.rows = c.rows;
    const std::string path = c.redirected ? temporary_file() : "";
    const RemovedAtEnd path_removed(path);
    launch.stdin_from_null = c.redirected;
    launch.stdin_closed = c.stdin_closed;
    launch.reported_columns = c.reported_columns;
    launch.reported_rows = c.reported_rows;
    launch.output_file = path;
    PtyTerminal term(launch);
    gate.started();
    gate.release();  // a call held goes on at once
    ASSERT_TRUE(term.wait_for_text(prompt, appears));
    ASSERT_TRUE(wait_for_paste_on(term));
    term.type(c.key);
    ASSERT_TRUE(term.wait_for_text(wait_text, appears));
    term.type(c.typed_in_pause);
    expect_exit(term.wait_for_end(whole_run), 0);
    expect_complete_screen(term, c.first_row, static_cast<std::size_t>(c.columns), c.before_first);
    for (const auto& [row, text] : c.kept) {
        EXPECT_EQ(term.row(row), text) << "row " << row;
    }
    expect_restored(term);
    EXPECT_TRUE(only_allowed_sequences(term.output()));
    EXPECT_EQ(term.unread_input(), c.left);
    if (c.redirected) {
        EXPECT_EQ(file_contents(path), "") << "written to standard output or error";
    }
    if (c.speaker) {
        const std::vector<std::string> calls = speaker_calls(file_contents(report));
#if defined(TITLOMAT_E2E_POSIX_ONLY_PROGRAM) || !(defined(__linux__) || defined(__FreeBSD__))
        EXPECT_TRUE(calls.empty()) << "the program has no speaker here (built for POSIX alone, or on macOS)";
#else
        // The tone, once, and silent at the end.
        EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const auto& call) { return call != speaker_silenced; }),
                  1);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), tone_started), 1);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), speaker_silenced) << "the speaker was left on";
        EXPECT_EQ(term.bells(), 0) << "the bell as well as the speaker";
#endif
    }
}

std::string full_screen_of_history() {
    std::string shown;
    for (int i = 1; i <= 24; ++i) {
        shown += "history " + std::to_string(i) + "\r\n";
    }
    return shown + "$ ";
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, CompleteRun,
    testing::Values(
        // The screen scrolls: the title goes on the row of the shell's prompt.
        CompleteCase{"FromTheBottomRowOfAFullScreen",
                     full_screen_of_history(),
                     "\r",
                     4,
                     "$",
                     {{1, "history 22"}, {3, "history 24"}}},
        CompleteCase{
            "StartedMidRow", "\r\n\r\nsome output, no line end", " ", 3, "some output, no line end", {{1, ""}}},
        // Long lines wrap at once, and the rows below move down.
        CompleteCase{"On77Columns", "", "k", 1, "", {}, 77, 40},
        CompleteCase{"On60Columns", "", "k", 1, "", {}, 60, 40},
        CompleteCase{"WithTheStandardStreamsRedirected", "", "x", 1, "", {}, 80, 25, true},
        // A paste is one key: none of it is left to run in the shell.
        CompleteCase{"AfterAPaste", "", "\x1b[200~echo one\recho two\r\x1b[201~"},
        // Where the kernel will not take bytes back, only the one read past
        // the key is lost; the rest stay queued, ahead of what is typed later.
        CompleteCase{"WithGivingBackRefused",
                     "",
                     "\xe9"
                     "abc",
                     1,
                     "",
                     {},
                     80,
                     25,
                     false,
                     {"TITLOMAT_REFUSE_TIOCSTI=1"},
                     "ls\r",
                     "bcls\n"},
        // The terminal opened on descriptor 0.
        CompleteCase{.name = "WithStandardInputClosed", .key = "x", .stdin_closed = true},
        CompleteCase{.name = "OnAWindowOfUnknownSize", .key = "x", .reported_columns = 0, .reported_rows = 0},
        CompleteCase{.name = "OnAWindowOfUnknownWidth", .key = "x", .reported_columns = 0},
        CompleteCase{.name = "OnAWindowOfUnknownHeight", .key = "x", .reported_columns = 60, .reported_rows = 0},
        CompleteCase{.name = "WithASpeaker", .key = "x", .speaker = true},
        // The modes' first setting is interrupted by a signal, and tried again.
        CompleteCase{.name = "ModesSetOnceInterrupted",
                     .key = "x",
                     .rules = {"TITLOMAT_FAIL_TCSETATTR=1", "TITLOMAT_FAIL_TCSETATTR_EINTR=1"}},
        // A slow line takes one byte of the final reset, then none for a moment.
        CompleteCase{.name = "FinalResetCutShort",
                     .key = "x",
                     .rules = {"TITLOMAT_HOLD_WRITE=" + std::string(sequences::csi),
                               "TITLOMAT_HOLD_AFTER=" + std::string(closing), "TITLOMAT_HOLD_CUT=1"}},
        // ... all of it but its last byte.
        CompleteCase{
            .name = "FinalResetCutBeforeItsLastByte",
            .key = "x",
            .rules = {"TITLOMAT_HOLD_WRITE=" + std::string(sequences::reset.substr(sequences::reset.size() - 2)),
                      "TITLOMAT_HOLD_AFTER=" + std::string(closing), "TITLOMAT_HOLD_CUT=1"}}),
    [](const testing::TestParamInfo<CompleteCase>& c) { return std::string(c.param.name); });

// The window's size is taken as it is, however small: the closing line goes
// out wrapped at its width.
struct WindowCase {
    const char* name;
    int columns;
    int rows;
};

void PrintTo(const WindowCase& c, std::ostream* out) { *out << c.name; }

class TinyWindow : public testing::TestWithParam<WindowCase> {};

TEST_P(TinyWindow, IsTakenAsItIs) {
    Launch launch;
    launch.columns = GetParam().columns;
    launch.rows = GetParam().rows;
    PtyTerminal term(launch);
    ASSERT_TRUE(term.wait_for_text(prompt.substr(prompt.size() - 1), appears));
    ASSERT_TRUE(wait_for_paste_on(term));
    term.type("x");
    expect_exit(term.wait_for_end(whole_run), 0);
    const auto width = static_cast<std::size_t>(GetParam().columns);
    std::string wrapped;
    const std::string line_end = "\r\r\n";  // CR LF, as the terminal's output translation passes it on
    for (std::size_t at = 0; at < closing.size(); at += width) {
        wrapped += std::string(closing.substr(at, width)) + (at + width < closing.size() ? line_end : "");
    }
    EXPECT_NE(term.output().find(wrapped), std::string::npos) << "the closing line not wrapped at " << width;
    expect_restored(term);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TinyWindow,
                         testing::Values(WindowCase{"OneColumn", 1, 25}, WindowCase{"OneRow", 60, 1}),
                         [](const testing::TestParamInfo<WindowCase>& c) { return std::string(c.param.name); });

// Arguments are not read: `--help` and `--version` start a run like any.
TEST(TerminalRun, ArgumentsStartARunAsNoneDo) {
    Launch launch;
    launch.arguments = {"--help", "--version"};
    PtyTerminal term(launch);
    ASSERT_TRUE(reach_prompt(term));
    term.type("x");
    expect_exit(term.wait_for_end(whole_run), 0);
    expect_complete_screen(term, 1);
    expect_restored(term);
}

TEST(TerminalRun, WindowResizedDuringTheRun) {
    PtyTerminal term(Launch{});
    ASSERT_TRUE(reach_prompt(term));
    term.resize(40, 25);
    term.pump_for(milliseconds(200));
    term.type("x");
    expect_exit(term.wait_for_end(whole_run), 0);
    // From the name's row on: the name, two empty rows, and the closing remark
    // wrapped at the new width.
    EXPECT_TRUE(is_a_name(term.row(name_row))) << term.row(name_row);
    EXPECT_EQ(term.row(name_row + 1), "");
    EXPECT_EQ(term.row(name_row + 2), "");
    EXPECT_EQ(term.row(closing_row), std::string(closing.substr(0, 40)));
    EXPECT_EQ(term.row(closing_row + 1), std::string(closing.substr(40)));
    EXPECT_EQ(term.cursor_row(), closing_row + 2);
    EXPECT_EQ(term.cursor_column(), 1);
}

// The window resized while a write waits for the terminal: what is written
// after it wraps at the new width. 33 columns: the first line of the
// introduction fills two rows exactly, and the wrap shows in a row of its own.
TEST(TerminalRun, WindowResizedWhileOutputIsBlocked) {
    TITLOMAT_SKIP_UNLESS_HOLDABLE(true);
    HoldGate gate({"TITLOMAT_HOLD_WRITE=" + std::string(credit), "TITLOMAT_HOLD_CUT=1"});
    PtyTerminal term(gate.launch());
    gate.started();
    ASSERT_TRUE(gate.wait_held(term, appears)) << "the write after the cut never came";
    term.resize(33, 25);
    ASSERT_TRUE(term.wait_until([&] { return gate.interrupted(); }, appears)) << "no SIGWINCH came";
    // Woken by the resize, the write finds the terminal still taking no
    // output; a resize while it waits for the terminal wakes it again.
    term.hold_output(true);
    gate.release();
    term.pump_for(held_off / 2);
    term.resize(33, 24);
    term.pump_for(held_off / 2);
    term.hold_output(false);
    ASSERT_TRUE(term.wait_for_text("begin.", appears));
    const std::string first(intro[0]);
    ASSERT_EQ(first.size(), 66U);
    // CR LF, as the terminal's output translation passes it on.
    EXPECT_NE(term.output().find(first.substr(0, 33) + "\r\r\n" + first.substr(33) + "\r\r\n\r\r\n"), std::string::npos)
        << "the introduction not wrapped at 33 columns";
    term.type("x");
    const auto ending = term.wait_for_end(whole_run);
    expect_exit(ending, 0);
    expect_restored(term);
    EXPECT_LT(ending->cpu_ms, spin_bound_ms) << "the wait for the terminal spun";
}

// A window made 67 columns wide at the prompt, or while the run is stopped
// and the shell has the terminal, where the run hears of no resize: the
// closing line (67 characters) ends in the last column and fills its row
// exactly.
class ResizedToTheClosingLinesWidth : public testing::TestWithParam<bool> {};

TEST_P(ResizedToTheClosingLinesWidth, FillsItsRowExactly) {
    ASSERT_EQ(closing.size(), 67U);
    PtyTerminal term(Launch{});
    ASSERT_TRUE(reach_prompt(term));
    if (GetParam()) {
        term.type("\x1a");
        ASSERT_TRUE(term.wait_for_stop(appears));
        term.take_terminal_back();
        ASSERT_TRUE(term.wait_until([&] { return term.foreground_group() != term.pid(); }, appears));
        const std::size_t in_the_stop = term.output_bytes();
        term.resize(67, 25);
        term.bring_to_foreground();
        ASSERT_TRUE(wait_for_paste_on(term, in_the_stop));
    } else {
        term.resize(67, 25);  // the signal is the program's before the key is
    }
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

INSTANTIATE_TEST_SUITE_P(When, ResizedToTheClosingLinesWidth, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) {
                             return std::string(p.param ? "WhileStoppedInTheBackground" : "AtThePrompt");
                         });

// A window narrower than the prompt and the wait text (22 columns: each
// takes two rows): the key replaces every row of the prompt and the name
// every row of the wait text, and a stop clears them all for the shell; also
// where the window is narrowed while the run is stopped, and the line drawn
// again at the new width.
struct NarrowCase {
    const char* name;
    bool stopped;
    bool in_pause = false;                // the stop comes in the pause, not at the prompt
    bool narrowed_while_stopped = false;  // from 80 columns, while the shell has the terminal
};

void PrintTo(const NarrowCase& c, std::ostream* out) { *out << c.name; }

constexpr int narrow = 22;
constexpr int narrow_rows = 70;  // the whole run, wrapped at 22 columns

// A row that shows a piece of the prompt or of the wait text, as 22 or 80
// columns wrap them, or an empty text.
std::string piece_left(const PtyTerminal& term) {
    for (int r = 1; r <= narrow_rows; ++r) {
        for (const char* piece : {"Now press", "egin.", "stand by", " name."}) {
            if (term.row(r).find(piece) != std::string::npos) {
                return "row " + std::to_string(r) + ": " + term.row(r);
            }
        }
    }
    return "";
}

class NarrowWindow : public testing::TestWithParam<NarrowCase> {};

TEST_P(NarrowWindow, TakesEveryRowOfThePromptAndTheWaitText) {
    const NarrowCase& c = GetParam();
    Launch launch;
    launch.columns = c.narrowed_while_stopped ? 80 : narrow;
    launch.rows = narrow_rows;
    PtyTerminal term(launch);
    const auto stop_and_continue = [&](std::string_view shown_again) {
        term.type("\x1a");
        ASSERT_TRUE(term.wait_for_stop(appears));
        const std::size_t in_the_stop = term.output_bytes();
        if (c.narrowed_while_stopped) {
            term.take_terminal_back();
            ASSERT_TRUE(term.wait_until([&] { return term.foreground_group() != term.pid(); }, appears));
            term.resize(narrow, narrow_rows);
            term.bring_to_foreground();
        } else {
            ASSERT_TRUE(term.wait_until([&] { return piece_left(term).empty(); }, appears)) << "not cleared";
            term.signal(SIGCONT);
        }
        ASSERT_TRUE(
            term.wait_until([&] { return term.output().find(shown_again, in_the_stop) != std::string::npos; }, appears))
            << "not drawn again";
    };
    ASSERT_TRUE(term.wait_for_text("Now press", appears));
    ASSERT_TRUE(wait_for_paste_on(term));
    if (c.stopped && !c.in_pause) {
        ASSERT_NO_FATAL_FAILURE(stop_and_continue(sequences::paste_on));
    }
    term.type("x");
    ASSERT_TRUE(term.wait_for_text("stand by", appears));
    if (c.stopped && c.in_pause) {
        ASSERT_NO_FATAL_FAILURE(stop_and_continue("stand by"));
    }
    expect_exit(term.wait_for_end(whole_run), 0);
    EXPECT_TRUE(only_allowed_sequences(term.output()));
    EXPECT_EQ(piece_left(term), "");
    if (c.narrowed_while_stopped) {
        // What the window showed above the prompt lost its ends to the narrowing.
        const std::string name = term.row(prompt_row + 1);
        ASSERT_TRUE(is_a_name(name)) << name;
        expect_rows(term, prompt_row,
                    testing_support::wrapped({{""}, {name, 0x0F}, {""}, {""}, {std::string(closing), 0x07}}, narrow));
    } else {
        expect_complete_screen(term, 1, narrow);
    }
    expect_restored(term);
}

INSTANTIATE_TEST_SUITE_P(Stops, NarrowWindow,
                         testing::Values(NarrowCase{"NoStop", false}, NarrowCase{"StoppedAtThePrompt", true},
                                         NarrowCase{"StoppedInThePause", true, true},
                                         NarrowCase{"NarrowedWhileStoppedAtThePrompt", true, false, true},
                                         NarrowCase{"NarrowedWhileStoppedInThePause", true, true, true}),
                         [](const testing::TestParamInfo<NarrowCase>& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace titlomat::e2e
