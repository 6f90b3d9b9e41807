// A signal at each instant where the terminal is being changed: the program
// is held just after the change (tests/hold) and the signal sent then. Ended
// by it, the program leaves the terminal as it found it, whichever side of
// the change the signal fell.
#include <gtest/gtest.h>
#include <signal.h>

// The PC speaker's request, where the system has one.
#if defined(__linux__)
#include <linux/kd.h>
#elif defined(__FreeBSD__)
#include <sys/kbio.h>
#endif

#include <cstdio>
#include <functional>
#include <sstream>

#include "e2e/hold_gate.h"
#include "e2e/pty_terminal.h"
#include "e2e/run_checks.h"
#include "flow/texts.h"

namespace titlomat::e2e {
namespace {

struct Instant {
    const char* name;
    std::vector<std::string> rules;
    // Brings the run to the held call.
    std::function<void(PtyTerminal&)> lead_up;
    // Once held: the change has reached the emulator, where it has bytes.
    std::function<bool(const PtyTerminal&)> change_shown;
    milliseconds until_held = appears;
    bool speaker = false;
};

void PrintTo(const Instant& instant, std::ostream* out) { *out << instant.name; }

bool shows(const PtyTerminal& term, std::string_view bytes) { return term.output().find(bytes) != std::string::npos; }

void key_at_the_prompt(PtyTerminal& term) {
    ASSERT_TRUE(reach_prompt(term));
    term.type("x");
}

const std::string closing_text(closing);

#if defined(KIOCSOUND)
const std::string speaker_request = std::to_string(KIOCSOUND);
#else
const std::string speaker_request = "0";  // no speaker: the case is skipped
#endif

const Instant instants[] = {
    {"BracketedPasteSwitchedOn",
     {"TITLOMAT_HOLD_WRITE=\\e[?2004h"},
     [](PtyTerminal&) {},
     [](const PtyTerminal& t) { return shows(t, "\x1b[?2004h"); }},
    {"ModesSetAtStart", {"TITLOMAT_HOLD_TCSETATTR=1"}, [](PtyTerminal&) {}, [](const PtyTerminal&) { return true; }},
    {"FirstDrawing",
     {"TITLOMAT_HOLD_WRITE=" + std::string(credit)},
     [](PtyTerminal&) {},
     [](const PtyTerminal& t) { return shows(t, credit); }},
    {"FinalResetWithTheRestoreUnderWay",
     {"TITLOMAT_HOLD_WRITE=\\e[0m", "TITLOMAT_HOLD_WRITE_EXACT=1", "TITLOMAT_HOLD_AFTER=" + closing_text},
     key_at_the_prompt,
     [](const PtyTerminal& t) {
         const auto at = t.output().rfind(closing);
         return at != std::string::npos && t.output().find("\x1b[0m", at) != std::string::npos;
     },
     whole_run},
    {"ModesRetakenAfterAStop",
     {"TITLOMAT_HOLD_TCSETATTR=3"},
     [](PtyTerminal& t) {
         ASSERT_TRUE(t.wait_for_row(prompt_row, prompt, appears));
         t.signal(SIGTSTP);
         ASSERT_TRUE(t.wait_for_stop(appears));
         t.signal(SIGCONT);
     },
     [](const PtyTerminal&) { return true; }},
    {"SpeakerSwitchedOn",
     {"TITLOMAT_HOLD_IOCTL=" + speaker_request, "TITLOMAT_HOLD_IOCTL_NONZERO=1"},
     key_at_the_prompt,
     [](const PtyTerminal&) { return true; },
     whole_run,
     true},
};

struct Ender {
    const char* name;
    int number;
};

constexpr Ender enders[] = {{"Fault", SIGILL}, {"Term", SIGTERM}};

// qemu-user 7.2 ends itself by SIGSEGV when a SIGILL sent to the program
// while it blocks it is unblocked, without the handler: there the fault is
// one it delivers as the kernel does.
int fault_number(const Ender& ender) { return ender.number == SIGILL && program_is_emulated() ? SIGBUS : ender.number; }

void PrintTo(const Ender& ender, std::ostream* out) { *out << ender.name; }

// The speaker's calls, one argument a line, as the hold library reports them.
std::vector<long> speaker_calls(const std::string& report) {
    std::vector<long> calls;
    std::istringstream lines(report);
    std::string word;
    long argument = 0;
    while (lines >> word >> argument) {
        calls.push_back(argument);
    }
    return calls;
}

// What the program wrote: under qemu-user, without the line qemu writes on
// the terminal when a signal ends the program with a core dump.
std::string program_output(std::string output) {
    if (program_is_emulated()) {
        const auto at = output.find("qemu: uncaught target signal");
        if (at != std::string::npos) {
            const auto end = output.find('\n', at);
            output.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
        }
    }
    return output;
}

class SignalAt : public testing::TestWithParam<std::tuple<Instant, Ender>> {};

TEST_P(SignalAt, LeavesTheTerminalAsFound) {
    const auto& [instant, ender_case] = GetParam();
    const Ender ender{ender_case.name, fault_number(ender_case)};
    std::vector<std::string> rules = instant.rules;
    std::string report;
    if (instant.speaker) {
#if defined(TITLOMAT_E2E_POSIX_ONLY_PROGRAM) || !defined(KIOCSOUND)
        GTEST_SKIP() << "the program has no speaker here (built for POSIX alone, or on macOS)";
#endif
        report = temporary_file();
        rules.push_back("TITLOMAT_SPEAKER_REPORT=" + report);
    }
    TITLOMAT_SKIP_UNLESS_HOLDABLE(true);
    HoldGate gate(rules);
    PtyTerminal term(gate.launch());
    gate.started();
    instant.lead_up(term);
    ASSERT_TRUE(gate.wait_held(term, instant.until_held)) << "never came to the call";
    ASSERT_TRUE(term.wait_until([&] { return instant.change_shown(term); }, appears));
    term.signal(ender.number);
    gate.release();
    const auto ending = term.wait_for_end(appears);
    ASSERT_TRUE(ending.has_value()) << "still running";
    EXPECT_TRUE(ending->signalled) << "exit " << ending->value;
    EXPECT_EQ(ending->value, ender.number);
    EXPECT_TRUE(same_modes(term.modes(), term.modes_before()));
    EXPECT_TRUE(term.pen_is_reset());
    EXPECT_TRUE(left_reset_or_untouched(program_output(term.output())));
    if (instant.speaker) {
        const std::vector<long> calls = speaker_calls(file_contents(report));
        std::remove(report.c_str());
        const auto on = std::find_if(calls.begin(), calls.end(), [](long a) { return a != 0; });
        ASSERT_NE(on, calls.end()) << "the speaker was never switched on";
        EXPECT_TRUE(std::find(on, calls.end(), 0L) != calls.end()) << "the speaker was left on";
    }
}

INSTANTIATE_TEST_SUITE_P(Instants, SignalAt, testing::Combine(testing::ValuesIn(instants), testing::ValuesIn(enders)),
                         [](const testing::TestParamInfo<std::tuple<Instant, Ender>>& p) {
                             return std::string(std::get<0>(p.param).name) + std::get<1>(p.param).name;
                         });

// Where the program waits with select(), a terminal that is readable with
// nothing queued has gone away; the queue that the suspend key's handler
// empties must not look so. Held just after the pause's wait found keys
// queued (the key wait's found the key), the suspend key comes, and the
// queue is counted only once it is empty.
TEST(SuspendKeyWhileTheQueueIsCounted, StopsTheRunAndEndsNothing) {
#if !defined(TITLOMAT_E2E_POSIX_ONLY_PROGRAM) && !defined(__APPLE__)
    GTEST_SKIP() << "the program waits with poll(), which counts no queue in the pause";
#else
    HoldGate gate({"TITLOMAT_HOLD_SELECT=1", "TITLOMAT_HOLD_NTH=2"});
    PtyTerminal term(gate.launch());
    gate.started();
    ASSERT_TRUE(reach_pause(term));
    term.type("ls\r");
    ASSERT_TRUE(gate.wait_held(term, appears)) << "the queue was never counted";
    term.type("\x1a");
    ASSERT_TRUE(term.wait_until([&] { return gate.interrupted(); }, appears)) << "the suspend key raised nothing";
    gate.release();
    ASSERT_TRUE(term.wait_for_stop(appears));
    term.signal(SIGCONT);
    expect_exit(term.wait_for_end(whole_run), 0);
    expect_complete_screen(term, 1);
    expect_restored(term);
    EXPECT_EQ(term.unread_input(), "");
#endif
}

// An ending signal that comes while the terminal is being retaken waits
// until that is done; the terminal going away meanwhile does not change how
// the program ends.
TEST(SignalThenHangUp, EndsByTheSignalNotedFirst) {
    TITLOMAT_SKIP_UNLESS_HOLDABLE(true);
    HoldGate gate({"TITLOMAT_HOLD_TCSETATTR=3"});
    PtyTerminal term(gate.launch());
    gate.started();
    ASSERT_TRUE(reach_prompt(term));
    term.signal(SIGTSTP);
    ASSERT_TRUE(term.wait_for_stop(appears));
    term.signal(SIGCONT);
    ASSERT_TRUE(gate.wait_held(term, appears)) << "the modes were never retaken";
    term.signal(SIGTERM);
    term.hang_up();
    gate.release();
    const auto ending = term.wait_for_end(appears);
    ASSERT_TRUE(ending.has_value()) << "still running";
    EXPECT_TRUE(ending->signalled) << "exit " << ending->value;
    EXPECT_EQ(ending->value, SIGTERM);
}

// An ending signal that comes while the terminal is given back for a stop
// ends the program by that signal once the restore is done: it does not
// stop, to be ended only when somebody continues it.
struct BeforeAStop {
    const char* name;
    std::vector<std::string> rules;
    bool in_pause;
    bool output_held_off;  // the restore's write finds no room
};

void PrintTo(const BeforeAStop& c, std::ostream* out) { *out << c.name; }

class SignalBeforeAStop : public testing::TestWithParam<BeforeAStop> {};

TEST_P(SignalBeforeAStop, EndsTheProgramInsteadOfStoppingIt) {
    TITLOMAT_SKIP_UNLESS_HOLDABLE(true);
    HoldGate gate(GetParam().rules);
    PtyTerminal term(gate.launch());
    gate.started();
    ASSERT_TRUE(GetParam().in_pause ? reach_pause(term) : reach_prompt(term));
    if (GetParam().output_held_off) {
        term.hold_output(true);
    }
    term.type("\x1a");
    ASSERT_TRUE(gate.wait_held(term, appears)) << "the restore for the stop never came to the call";
    term.signal(SIGTERM);
    gate.release();
    if (GetParam().output_held_off) {
        term.hold_output(false);
    }
    const auto ending = term.wait_for_end(appears);
    ASSERT_TRUE(ending.has_value()) << (term.stopped() ? "stopped" : "still running");
    EXPECT_TRUE(ending->signalled) << "exit " << ending->value;
    EXPECT_EQ(ending->value, SIGTERM);
    EXPECT_FALSE(term.stopped());
    expect_restored(term);
}

INSTANTIATE_TEST_SUITE_P(
    Restores, SignalBeforeAStop,
    testing::Values(BeforeAStop{"ModesGivenBackAtThePrompt", {"TITLOMAT_HOLD_TCSETATTR=2"}, false, false},
                    BeforeAStop{"ResetHeldOffInThePause",
                                {"TITLOMAT_HOLD_WRITE=\\e[0m", "TITLOMAT_HOLD_WRITE_EXACT=1",
                                 "TITLOMAT_HOLD_AFTER=" + std::string(wait_text)},
                                true,
                                true}),
    [](const testing::TestParamInfo<BeforeAStop>& c) { return std::string(c.param.name); });

// The restore waits a moment for a terminal that takes no output: let go
// within it, the terminal gets bracketed paste off and the reset all the same.
struct HeldRestore {
    const char* name;
    std::vector<std::string> rules;  // hold the restore's first write, which finds no room
    bool in_pause;
};

void PrintTo(const HeldRestore& c, std::ostream* out) { *out << c.name; }

class RestoreWithOutputHeldOff : public testing::TestWithParam<HeldRestore> {};

TEST_P(RestoreWithOutputHeldOff, WaitsAMomentForTheTerminal) {
    TITLOMAT_SKIP_UNLESS_HOLDABLE(true);
    HoldGate gate(GetParam().rules);
    PtyTerminal term(gate.launch());
    gate.started();
    ASSERT_TRUE(GetParam().in_pause ? reach_pause(term) : reach_prompt(term));
    term.hold_output(true);
    term.signal(SIGTERM);
    ASSERT_TRUE(gate.wait_held(term, appears)) << "the restore never wrote";
    term.hold_output(false);  // at once: well within the restore's patience
    gate.release();
    const auto ending = term.wait_for_end(appears);
    ASSERT_TRUE(ending.has_value()) << "still running";
    EXPECT_TRUE(ending->signalled) << "exit " << ending->value;
    EXPECT_EQ(ending->value, SIGTERM);
    expect_restored(term);
}

INSTANTIATE_TEST_SUITE_P(Restores, RestoreWithOutputHeldOff,
                         testing::Values(HeldRestore{"PasteOffAtThePrompt",
                                                     {"TITLOMAT_HOLD_WRITE=\\e[?2004l", "TITLOMAT_HOLD_WRITE_EXACT=1"},
                                                     false},
                                         HeldRestore{"ResetInThePause",
                                                     {"TITLOMAT_HOLD_WRITE=\\e[0m", "TITLOMAT_HOLD_WRITE_EXACT=1",
                                                      "TITLOMAT_HOLD_AFTER=" + std::string(wait_text)},
                                                     true}),
                         [](const testing::TestParamInfo<HeldRestore>& c) { return std::string(c.param.name); });

// A second ending signal does not take the place of the first: noted while
// the program is held in a write, or sent during the first one's restore,
// where every handled signal is held back until the restore is done.
struct SecondCase {
    const char* name;
    std::vector<std::string> rules;
    int first;
    int second;
    bool both_noted;  // both come while the program is held in a write, and each is noted at once
};

void PrintTo(const SecondCase& c, std::ostream* out) { *out << c.name; }

class SecondSignal : public testing::TestWithParam<SecondCase> {};

TEST_P(SecondSignal, LeavesTheFirstInPlace) {
    const int first = fault_number(Ender{"", GetParam().first});
    TITLOMAT_SKIP_UNLESS_HOLDABLE(true);
    HoldGate gate(GetParam().rules);
    PtyTerminal term(gate.launch());
    gate.started();
    if (GetParam().both_noted) {
        ASSERT_TRUE(gate.wait_held(term, appears)) << "never came to the call";
        term.signal(first);
        ASSERT_TRUE(term.wait_until([&] { return gate.interruptions() >= 1; }, appears)) << "the first was not noted";
        term.signal(GetParam().second);
        ASSERT_TRUE(term.wait_until([&] { return gate.interruptions() >= 2; }, appears)) << "the second was not noted";
    } else {
        ASSERT_TRUE(reach_prompt(term));
        term.signal(first);
        ASSERT_TRUE(gate.wait_held(term, appears)) << "the restore never came to the call";
        term.signal(GetParam().second);
        // qemu-user takes every signal itself and keeps it for the program:
        // the kernel shows none pending there. macOS shows none at all.
        if (!program_is_emulated() && pending_signals_shown()) {
            ASSERT_TRUE(term.wait_until([&] { return signal_pending(term.pid(), GetParam().second); }, appears));
        }
        term.pump_for(milliseconds(50));  // a handler let in would run at once
        EXPECT_FALSE(gate.interrupted()) << "a handler ran inside the restore";
    }
    gate.release();
    const auto ending = term.wait_for_end(appears);
    ASSERT_TRUE(ending.has_value()) << "still running";
    EXPECT_TRUE(ending->signalled) << "exit " << ending->value;
    EXPECT_EQ(ending->value, first);
    EXPECT_TRUE(same_modes(term.modes(), term.modes_before()));
    EXPECT_TRUE(left_reset(program_output(term.output())));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SecondSignal,
    testing::Values(
        SecondCase{"NotedWhileADrawingIsHeld", {"TITLOMAT_HOLD_WRITE=" + std::string(credit)}, SIGTERM, SIGHUP, true},
        // The restore's last step: the modes given back.
        SecondCase{"InTheRestoreOfAnEndingSignal", {"TITLOMAT_HOLD_TCSETATTR=2"}, SIGTERM, SIGHUP, false},
        SecondCase{"InTheRestoreOfAFault", {"TITLOMAT_HOLD_TCSETATTR=2"}, SIGILL, SIGTERM, false}),
    [](const testing::TestParamInfo<SecondCase>& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace titlomat::e2e
