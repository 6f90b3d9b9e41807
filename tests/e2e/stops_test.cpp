// The run stopped and continued on a terminal emulator: the terminal given
// back for the stop, taken again after it, and the run's line drawn again,
// also where output is held off or the stop is the system's.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "console/terminal_sequences.h"
#include "e2e/hold_gate.h"
#include "e2e/pty_terminal.h"
#include "e2e/run_checks.h"
#include "flow/texts.h"

namespace titlomat::e2e {
namespace {

// Stopped in the pause: the wait text's row is cleared for the shell, and
// drawn again, blinking, once the program is continued; the run then ends
// as it would have without the stop.
TEST(TerminalRun, StoppedDuringThePauseAndContinued) {
    PtyTerminal term(Launch{});
    ASSERT_TRUE(reach_pause(term));
    term.pump_for(milliseconds(500));
    term.signal(SIGTSTP);
    ASSERT_TRUE(term.wait_for_stop(appears));
    term.pump_for(milliseconds(100));
    expect_restored(term);
    EXPECT_TRUE(term.wait_until([&] { return !term.screen_contains(wait_text); }, appears)) << "the row not cleared";
    EXPECT_EQ(term.cursor_row(), prompt_row);
    EXPECT_EQ(term.cursor_column(), 1);
    const std::size_t in_the_stop = term.output_bytes();
    term.signal(SIGCONT);
    ASSERT_TRUE(term.wait_for_row(prompt_row, wait_text, appears)) << "the wait text not drawn again";
    for (int c = 1; c <= static_cast<int>(wait_text.size()); ++c) {
        const CellView cell = term.cell(c, prompt_row);
        ASSERT_TRUE(cell.bold && cell.blink) << "column " << c;
    }
    EXPECT_EQ(term.cursor_column(), static_cast<int>(wait_text.size()) + 1);
    EXPECT_EQ(term.modes().c_lflag & ECHO, 0U) << "the run's mode is back";
    const auto ending = term.wait_for_end(whole_run);
    expect_exit(ending, 0);
    EXPECT_EQ(term.bells(), 1);
    expect_complete_screen(term, 1);
    expect_restored(term);
    EXPECT_LT(ending->cpu_ms, spin_bound_ms) << "the rest of the pause spun";
    // No key is waited for: a paste in the rest of the pause is keys for the shell.
    EXPECT_EQ(term.output().find(sequences::paste_on, in_the_stop), std::string::npos) << "bracketed paste on again";
}

// Stopped with the suspend key at the run's prompt, and the restore for the
// stop out, bracketed paste off with it.
testing::AssertionResult stopped_at_the_prompt(PtyTerminal& term) {
    if (testing::AssertionResult prompted = reach_prompt(term); !prompted) {
        return prompted;
    }
    term.type("\x1a");
    if (testing::AssertionResult stopped = term.wait_for_stop(appears); !stopped) {
        return stopped;
    }
    return term.wait_until([&] { return static_cast<bool>(left_reset(term.output())); }, appears)
           << "paste left on in the stop";
}

// Stopped at the prompt, then ended as bash's `kill %1` ends a stopped job,
// by SIGTERM and then SIGCONT: the terminal, given back for the stop, is not
// taken again, and nothing more is written.
TEST(TerminalRun, StoppedThenTerminated) {
    PtyTerminal term(Launch{});
    ASSERT_TRUE(stopped_at_the_prompt(term));
    const std::size_t in_the_stop = term.output_bytes();
    term.signal(SIGTERM);
    term.signal(SIGCONT);
    const auto ending = term.wait_for_end(appears);
    expect_ended_by(ending, SIGTERM);
    EXPECT_EQ(shown_bytes(term.output().substr(in_the_stop)), "");
    EXPECT_TRUE(same_modes(term.modes(), term.modes_before()));
}

// Stopped at the prompt and continued: bracketed paste is on again for the
// key, and a paste then is still one key, none of it left for the shell.
TEST(TerminalRun, PasteAfterAStopAtThePromptIsOneKey) {
    PtyTerminal term(Launch{});
    ASSERT_TRUE(stopped_at_the_prompt(term));
    const std::size_t in_the_stop = term.output_bytes();
    term.signal(SIGCONT);
    ASSERT_TRUE(wait_for_paste_on(term, in_the_stop)) << "bracketed paste is not back on";
    term.type("\x1b[200~echo one\recho two\r\x1b[201~");
    ASSERT_TRUE(term.wait_for_row(prompt_row, wait_text, appears));
    expect_exit(term.wait_for_end(whole_run), 0);
    expect_complete_screen(term, 1);
    expect_restored(term);
    EXPECT_EQ(term.unread_input(), "");
}

// Stopped by SIGSTOP, which cannot be caught, while the shell takes the
// terminal back with its own modes: once continued, the run sets its modes
// and bracketed paste again.
TEST(TerminalRun, StoppedBySigstopAndContinued) {
    PtyTerminal term(Launch{});
    ASSERT_TRUE(reach_prompt(term));
    term.signal(SIGSTOP);
    ASSERT_TRUE(term.wait_for_stop(appears));
    term.set_modes(term.modes_before());
    const std::size_t in_the_stop = term.output_bytes();
    term.signal(SIGCONT);
    ASSERT_TRUE(term.wait_until([&] { return (term.modes().c_lflag & (ECHO | ICANON)) == 0; }, appears))
        << "the run's modes are not back";
    ASSERT_TRUE(wait_for_paste_on(term, in_the_stop)) << "bracketed paste is not back on";
    term.type("x");
    expect_exit(term.wait_for_end(whole_run), 0);
    expect_complete_screen(term, 1);
    expect_restored(term);
}

// Stopped by SIGSTOP, which the program cannot catch, while the shell takes
// the terminal back with its own modes, then killed as bash's `kill %1`
// kills a stopped job: continued in the background, the program gives the
// terminal back from there, and ends by SIGTERM; setting the modes from the
// background does not stop it again.
TEST(TerminalRun, StoppedBySigstopAndKilledInTheBackground) {
    PtyTerminal term(Launch{});
    ASSERT_TRUE(reach_prompt(term));
    term.signal(SIGSTOP);
    ASSERT_TRUE(term.wait_for_stop(appears));
    term.take_terminal_back();
    ASSERT_TRUE(term.wait_until([&] { return term.foreground_group() != term.pid(); }, appears));
    term.set_modes(term.modes_before());
    term.signal(SIGTERM);
    term.signal(SIGCONT);
    const auto ending = term.wait_for_end(appears);
    expect_ended_by(ending, SIGTERM);
    expect_restored(term);
}

// Orphaned in the foreground, then put in the background (its shell was
// killed, and another took the terminal): a stop there, to wait until it is
// brought back, is thrown away by the system, as for any orphaned job. So
// the stop ends the run as a lost terminal does, by SIGHUP, with the terminal
// given back as found, and without spinning.
TEST(TerminalRun, OrphanedInTheBackgroundEndsAtAStop) {
#if defined(__APPLE__)
    GTEST_SKIP() << "macOS lets no process take in orphans";
#else
    Launch launch;
    launch.start = Start::orphaned_in_foreground;
    PtyTerminal term(launch);
    ASSERT_TRUE(reach_prompt(term));
    const pid_t group = getpgid(term.pid());
    term.take_terminal_back();
    ASSERT_TRUE(term.wait_until([&] { return term.foreground_group() != group; }, appears));
    term.signal(SIGTSTP);
    const auto ending = term.wait_for_end(appears);
    ASSERT_NO_FATAL_FAILURE(expect_ended_by(ending, SIGHUP));
    expect_restored(term);
    EXPECT_LT(ending->cpu_ms, spin_bound_ms);
#endif
}

// A stop while the terminal takes no output: what the restore writes (the
// reset, and bracketed paste off at the prompt) is out before the program
// stops, however long output is held, so the shell gets a plain pen.
struct HeldOffCase {
    const char* name;
    bool in_pause;
    bool twice = false;  // a second suspend key while the restore waits for the terminal: one stop for both
};

void PrintTo(const HeldOffCase& c, std::ostream* out) { *out << c.name; }

class StoppedWithOutputHeldOff : public testing::TestWithParam<HeldOffCase> {};

TEST_P(StoppedWithOutputHeldOff, StopsOnlyOnceTheRestoreIsOut) {
    TITLOMAT_SKIP_UNLESS_HOLDABLE(GetParam().twice);
    // The restore's first write, which finds no room.
    HoldGate gate({GetParam().in_pause ? "TITLOMAT_HOLD_WRITE=" + std::string(sequences::reset)
                                       : "TITLOMAT_HOLD_WRITE=" + std::string(sequences::paste_off),
                   "TITLOMAT_HOLD_WRITE_EXACT=1", "TITLOMAT_HOLD_AFTER=" + std::string(prompt)});
    PtyTerminal term(GetParam().twice ? gate.launch() : Launch{});
    gate.started();
    ASSERT_TRUE(GetParam().in_pause ? reach_pause(term) : reach_prompt(term));
    term.hold_output(true);
    term.type("\x1a");
    if (GetParam().twice) {
        ASSERT_TRUE(gate.wait_held(term, appears)) << "the restore never wrote";
        term.type("\x1a");
        // Noted in the restore's wait for the terminal, whether it comes
        // before the hold ends or after.
        if (!program_is_emulated() && pending_signals_shown()) {
            ASSERT_TRUE(term.wait_until([&] { return signal_pending(term.pid(), SIGTSTP); }, appears));
        }
        gate.release();
    }
    term.pump_for(held_off);  // well past any patience of a write
    term.hold_output(false);
    ASSERT_TRUE(term.wait_for_stop(appears));
    EXPECT_TRUE(term.wait_until([&] { return left_reset(term.output()) && term.pen_is_reset(); }, appears))
        << left_reset(term.output()).message();
    EXPECT_TRUE(same_modes(term.modes(), term.modes_before())) << "in the stop";
    EXPECT_TRUE(term.wait_until([&] { return term.row(prompt_row).empty(); }, appears)) << "the row not cleared";
    const std::size_t in_the_stop = term.output_bytes();
    term.signal(SIGCONT);
    ASSERT_TRUE(term.wait_until([&] { return (term.modes().c_lflag & ECHO) == 0; }, appears))
        << "the run's mode is back";
    if (!GetParam().in_pause) {
        ASSERT_TRUE(wait_for_paste_on(term, in_the_stop)) << "bracketed paste is not back on";
        term.type("x");
    }
    const auto ending = term.wait_for_end(whole_run);
    expect_exit(ending, 0);
    expect_complete_screen(term, 1);
    expect_restored(term);
    EXPECT_LT(ending->cpu_ms, spin_bound_ms) << "the restore's wait for the terminal spun";
}

INSTANTIATE_TEST_SUITE_P(When, StoppedWithOutputHeldOff,
                         testing::Values(HeldOffCase{"AtThePrompt", false}, HeldOffCase{"InThePause", true},
                                         HeldOffCase{"TwiceAtThePrompt", false, true},
                                         HeldOffCase{"TwiceInThePause", true, true}),
                         [](const testing::TestParamInfo<HeldOffCase>& c) { return std::string(c.param.name); });

// The suspend key while a line is being written and output is blocked (the
// write cut half-way, the next one held): the program stops once the line is
// out, before anything else is drawn, and without waiting for a key.
struct BlockedCase {
    const char* name;
    std::string_view line;
    int row;
    bool bold;
    bool after_the_key = false;  // the line is drawn once a key is typed, and the pause follows
};

void PrintTo(const BlockedCase& c, std::ostream* out) { *out << c.name; }

class StoppedWhileOutputIsBlocked : public testing::TestWithParam<BlockedCase> {};

TEST_P(StoppedWhileOutputIsBlocked, StopsOnceTheLineIsOut) {
    const BlockedCase& c = GetParam();
    TITLOMAT_SKIP_UNLESS_HOLDABLE(true);
    HoldGate gate({"TITLOMAT_HOLD_WRITE=" + std::string(c.line), "TITLOMAT_HOLD_CUT=1"});
    PtyTerminal term(gate.launch());
    gate.started();
    if (c.after_the_key) {
        ASSERT_TRUE(reach_prompt(term));
        term.type("x");
    }
    ASSERT_TRUE(gate.wait_held(term, appears)) << "the write after the cut never came";
    term.type("\x1a");
    // Where no pending signal shows (macOS), the write that typed the key has
    // posted its signal, as on every system.
    ASSERT_TRUE(term.wait_until(
        [&] { return gate.interrupted() || !pending_signals_shown() || signal_pending(term.pid(), SIGTSTP); }, appears))
        << "the suspend key raised nothing";
    gate.release();
    ASSERT_TRUE(term.wait_for_stop(appears)) << "not stopped before a key";
    term.pump_for(milliseconds(100));
    EXPECT_TRUE(same_modes(term.modes(), term.modes_before()));
    EXPECT_TRUE(left_reset(term.output()));
    // The whole line went out, and then its row was cleared for the shell.
    const std::string& out = term.output();
    const std::size_t line_at = out.find(c.line);
    ASSERT_NE(line_at, std::string::npos);
    EXPECT_NE(out.find("\r\x1b[2K", line_at + c.line.size()), std::string::npos) << shown_bytes(out);
    EXPECT_EQ(term.row(c.row), "") << "the line's row, when the program stopped";
    EXPECT_EQ(term.cursor_column(), 1);
    term.signal(SIGCONT);
    ASSERT_TRUE(c.after_the_key ? term.wait_for_row(c.row, c.line, appears) : reach_prompt(term));
    ASSERT_EQ(term.row(c.row), c.line) << "the line drawn again";
    for (int column = 1; column <= static_cast<int>(c.line.size()); ++column) {
        ASSERT_EQ(term.cell(column, c.row).bold, c.bold) << "column " << column;
    }
    if (!c.after_the_key) {
        term.type("x");
    }
    expect_exit(term.wait_for_end(whole_run), 0);
    expect_complete_screen(term, 1);
    expect_restored(term);
    // Taken up again before the key wait, the run leaves bracketed paste off
    // until its prompt is out.
    EXPECT_GT(term.output().find(sequences::paste_on), term.output().find(prompt));
}

INSTANTIATE_TEST_SUITE_P(Lines, StoppedWhileOutputIsBlocked,
                         testing::Values(BlockedCase{"TheCredit", credit, 2, true},
                                         BlockedCase{"ThePrompt", prompt, prompt_row, false},
                                         // The stop is taken before the pause, not at its end.
                                         BlockedCase{"TheWaitText", wait_text, prompt_row, true, true}),
                         [](const testing::TestParamInfo<BlockedCase>& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace titlomat::e2e
