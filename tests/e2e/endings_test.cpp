// The run ended from outside on a terminal emulator: by each signal whose
// default action ends it, and by the terminal going away.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <string>
#include <tuple>
#include <vector>

#include "console/terminal_sequences.h"
#include "e2e/hold_gate.h"
#include "e2e/pty_terminal.h"
#include "e2e/run_checks.h"
#include "flow/texts.h"

namespace titlomat::e2e {
namespace {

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
#if defined(__linux__)  // elsewhere SIGIO is ignored by default, and the other two do not exist
    {"Pwr", SIGPWR},
    {"Io", SIGIO},
    {"Stkflt", SIGSTKFLT},
#endif
#if defined(SIGEMT)
    {"Emt", SIGEMT},
#endif
#if defined(SIGLIBRT)
    {"Librt", SIGLIBRT},
#endif
#if defined(SIGRTMIN)  // none on macOS
    {"Rtmin", SIGRTMIN},
    {"RtminPlus1", SIGRTMIN + 1},
    {"RtMiddle", (SIGRTMIN + SIGRTMAX) / 2},
    {"Rtmax", SIGRTMAX},
#endif
#if defined(__linux__)
    // The real-time signals below SIGRTMIN, which the C library keeps.
    {"KeptByTheCLibrary32", 32},
    {"KeptByTheCLibrary33", 33},
#endif
};

// The signals the program's C library keeps for itself: its sigaction()
// refuses them, so they end the run as SIGKILL does, without the restore.
// glibc keeps 32 and 33 and starts SIGRTMIN at 34 (this harness's, on
// glibc); musl, which the static programs here are linked against, keeps 32
// to 34 and starts it at 35.
bool kept_by_the_c_library(int number) {
#if defined(__linux__) && defined(SIGRTMIN)
    return number >= 32 && number < SIGRTMIN + (program_is_static() ? 1 : 0);
#else
    (void)number;
    return false;
#endif
}

void PrintTo(const SignalCase& signal, std::ostream* out) { *out << signal.name; }

class EndingSignal : public testing::TestWithParam<std::tuple<SignalCase, bool>> {};

TEST_P(EndingSignal, RestoresTheTerminalAndEndsByThatSignal) {
    const auto [signal, during_pause] = GetParam();
#if defined(SIGRTMIN)
    if (program_is_emulated() && (signal.number < SIGRTMIN + 2 && signal.number >= 32)) {
        GTEST_SKIP() << "qemu-user keeps these for itself, or its C library does: sent to it, they end qemu, not the "
                        "program";
    }
#endif
    PtyTerminal term(Launch{});
    ASSERT_TRUE(reach_prompt(term));
    if (during_pause) {
        term.type("x");
        ASSERT_TRUE(term.wait_for_row(prompt_row, wait_text, appears));
        term.pump_for(milliseconds(500));
    }
#if defined(__linux__)
    if (kept_by_the_c_library(signal.number) && signal_caught(term.pid(), signal.number)) {
        // The C library has a handler of its own for it (glibc 2.31's threads
        // library has, for 32 and 33), which throws away one that another
        // process sent: the run goes on.
        term.signal(signal.number);
        if (!during_pause) {
            term.type("x");
        }
        expect_exit(term.wait_for_end(whole_run), 0);
        expect_complete_screen(term, 1);
        expect_restored(term);
        return;
    }
#endif
    term.signal(signal.number);
    const auto ending = term.wait_for_end(appears);
    expect_ended_by(ending, signal.number);
    if (kept_by_the_c_library(signal.number)) {
        EXPECT_EQ(term.modes().c_lflag & (ECHO | ICANON), 0U) << "restored: the manual page says it cannot be";
    } else {
        expect_restored(term);
    }
    EXPECT_EQ(term.bells(), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal, testing::Combine(testing::ValuesIn(ending_signals), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<SignalCase, bool>>& p) {
                             return std::string(std::get<0>(p.param).name) +
                                    (std::get<1>(p.param) ? "InPause" : "AtPrompt");
                         });

// A fault ends the program at once, by that fault, also where an ending
// signal was noted just before it: both wait while the program is stopped,
// and the hang-up, the lower number, comes in first.
TEST(TerminalRun, FaultRightAfterAHangUpEndsByTheFault) {
    PtyTerminal term(Launch{});
    ASSERT_TRUE(reach_prompt(term));
    term.signal(SIGSTOP);
    ASSERT_TRUE(term.wait_for_stop(appears));
    term.signal(SIGHUP);
    term.signal(SIGABRT);
    term.signal(SIGCONT);
    const auto ending = term.wait_for_end(appears);
    expect_ended_by(ending, SIGABRT);
    expect_restored(term);
}

// SIGTERM while a write waits for a terminal that takes no output: the run
// ends by it at once, without waiting for the terminal, and gives back the
// modes.
TEST(TerminalRun, TerminatedWhileOutputIsBlocked) {
    TITLOMAT_SKIP_UNLESS_HOLDABLE(true);
    HoldGate gate({"TITLOMAT_HOLD_WRITE=" + std::string(credit), "TITLOMAT_HOLD_CUT=1"});
    PtyTerminal term(gate.launch());
    gate.started();
    ASSERT_TRUE(gate.wait_held(term, appears)) << "the write after the cut never came";
    term.hold_output(true);
    gate.release();
    term.signal(SIGTERM);
    const auto ending = term.wait_for_end(appears);
    expect_ended_by(ending, SIGTERM);
    EXPECT_TRUE(same_modes(term.modes(), term.modes_before()));
    term.hold_output(false);
}

// The terminal goes away: the program ends as a hung-up program does, by
// SIGHUP, whether or not anybody sends it one, unless it was started with
// SIGHUP ignored.
enum class Lost {
    closed,              // the emulator's side is closed
    closed_in_a_stop,    // ... while the program is stopped, and it is continued
    closed_output_held,  // ... while the program waits to write
    input_ends,          // a read of the terminal finds the end of input
    input_fails,         // ... fails, as a read from an orphaned background job does
};

struct HangUpCase {
    const char* name;
    bool in_pause;
    bool under_nohup;
    bool forwarded;  // the session leader passes its SIGHUP on, as bash does
    Lost lost = Lost::closed;
    bool hang_up_blocked = false;  // SIGHUP held back in the mask the program starts with
    bool resized_first = false;    // the window resized just before, and the size read again
};

void PrintTo(const HangUpCase& c, std::ostream* out) { *out << c.name; }

class HangUp : public testing::TestWithParam<HangUpCase> {};

TEST_P(HangUp, EndsPromptlyWithoutSpinning) {
    std::vector<std::string> rules;
    if (GetParam().lost == Lost::input_ends) {
        rules = {"TITLOMAT_READ_END=1"};
    } else if (GetParam().lost == Lost::input_fails) {
        rules = {"TITLOMAT_READ_FAIL=1"};
    } else if (GetParam().resized_first) {
        // The size read once at the start, then after the resize.
        rules = {"TITLOMAT_HOLD_IOCTL=" + std::to_string(TIOCGWINSZ), "TITLOMAT_HOLD_NTH=2"};
    } else if (GetParam().lost == Lost::closed_output_held) {
        // The first write that the key makes: bracketed paste off.
        rules = {"TITLOMAT_HOLD_WRITE=" + std::string(sequences::paste_off), "TITLOMAT_HOLD_WRITE_EXACT=1"};
    }
    TITLOMAT_SKIP_UNLESS_HOLDABLE(!rules.empty());
    HoldGate gate(rules);
    Launch launch = rules.empty() ? Launch{} : gate.launch();
    if (GetParam().under_nohup) {
        launch.ignored_signals = {SIGHUP};
    }
    if (GetParam().hang_up_blocked) {
        launch.blocked_signals = {SIGHUP};
    }
    launch.forward_hang_up = GetParam().forwarded;
    PtyTerminal term(launch);
    gate.started();
    ASSERT_TRUE(GetParam().in_pause ? reach_pause(term) : reach_prompt(term));
    if (GetParam().resized_first) {
        term.resize(60, 25);
        ASSERT_TRUE(gate.wait_held(term, appears)) << "the size was not read again";
    }
    auto lost = Clock::now();
    switch (GetParam().lost) {
        case Lost::closed:
            term.hang_up();
            gate.release();
            break;
        case Lost::closed_in_a_stop:
            term.type("\x1a");
            ASSERT_TRUE(term.wait_for_stop(appears));
            term.hang_up();
            lost = Clock::now();
            term.signal(SIGCONT);
            break;
        case Lost::closed_output_held:
            ASSERT_TRUE(wait_for_paste_on(term));
            term.hold_output(true);
            term.type("x");
            ASSERT_TRUE(gate.wait_held(term, appears)) << "the key's write never came";
            term.hang_up();
            lost = Clock::now();
            gate.release();
            break;
        case Lost::input_ends:
        case Lost::input_fails: term.type("x"); break;
    }
    const auto ending = term.wait_for_end(appears);
    ASSERT_TRUE(ending.has_value()) << "still running after the terminal went away"
                                    << (term.stopped() ? ", stopped" : "");
    EXPECT_LT(Clock::now() - lost, milliseconds(1000));
    if (GetParam().under_nohup) {
        expect_exit(ending, 1);
    } else {
        expect_ended_by(ending, SIGHUP);
    }
    EXPECT_LT(ending->cpu_ms, spin_bound_ms);
    if (GetParam().lost == Lost::input_ends || GetParam().lost == Lost::input_fails) {
        // The terminal itself is still there, and is given back as found.
        expect_restored(term);
        EXPECT_FALSE(term.screen_contains(wait_text));
    }
}

INSTANTIATE_TEST_SUITE_P(
    When, HangUp,
    testing::Values(HangUpCase{"AtThePrompt", false, false, false}, HangUpCase{"InThePause", true, false, false},
                    HangUpCase{"UnderNohupAtThePrompt", false, true, false},
                    HangUpCase{"UnderNohupInThePause", true, true, false},
                    HangUpCase{"PassedOnByTheShellAtThePrompt", false, false, true},
                    HangUpCase{"PassedOnByTheShellInThePause", true, false, true},
                    HangUpCase{"WithHangUpBlockedAtStart", true, false, false, Lost::closed, true},
                    HangUpCase{"WhileStoppedAtThePrompt", false, false, false, Lost::closed_in_a_stop},
                    HangUpCase{"WhileStoppedInThePause", true, false, false, Lost::closed_in_a_stop},
                    HangUpCase{"WhileOutputIsHeldOff", false, false, false, Lost::closed_output_held},
                    HangUpCase{"InputEndsAtTheKey", false, false, false, Lost::input_ends},
                    HangUpCase{"UnderNohupInputEndsAtTheKey", false, true, false, Lost::input_ends},
                    HangUpCase{"InputFailsAtTheKey", false, false, false, Lost::input_fails},
                    HangUpCase{"UnderNohupRightAfterAResize", false, true, false, Lost::closed, false, true}),
    [](const testing::TestParamInfo<HangUpCase>& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace titlomat::e2e
