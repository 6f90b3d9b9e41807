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

#include "console/terminal_sequences.h"
#include "e2e/hold_gate.h"
#include "e2e/pty_terminal.h"
#include "e2e/run_checks.h"
#include "flow/texts.h"

namespace titlomat::e2e {
namespace {

// A case that listens to the speaker skips where the program has none.
#if defined(TITLOMAT_E2E_POSIX_ONLY_PROGRAM) || !defined(KIOCSOUND)
#define TITLOMAT_SKIP_WITHOUT_SPEAKER() \
    GTEST_SKIP() << "the program has no speaker here (built for POSIX alone, or on macOS)"
#else
#define TITLOMAT_SKIP_WITHOUT_SPEAKER() static_cast<void>(0)
#endif

struct Instant {
    const char* name;
    std::vector<std::string> rules;
    // Brings the run to the held call.
    std::function<void(PtyTerminal&)> lead_up;
    // Once held: the change has reached the emulator, where it has bytes.
    std::function<bool(const PtyTerminal&)> change_shown;
    milliseconds until_held = appears;
    bool speaker = false;
    bool before_drawing = false;  // nothing is written, the restore's bytes included
};

void PrintTo(const Instant& instant, std::ostream* out) { *out << instant.name; }

bool shows(const PtyTerminal& term, std::string_view bytes) { return term.output().find(bytes) != std::string::npos; }

void key_at_the_prompt(PtyTerminal& term) {
    ASSERT_TRUE(reach_prompt(term));
    term.type("x");
}

const std::string closing_text(closing);

// The request that switches the speaker on.
#if defined(__FreeBSD__)
const std::string speaker_request = std::to_string(KDMKTONE);
#elif defined(KIOCSOUND)
const std::string speaker_request = std::to_string(KIOCSOUND);
#else
const std::string speaker_request = "0";  // no speaker: the case is skipped
#endif

const Instant instants[] = {
    {"BracketedPasteSwitchedOn",
     {"TITLOMAT_HOLD_WRITE=" + std::string(sequences::paste_on)},
     [](PtyTerminal&) {},
     [](const PtyTerminal& t) { return shows(t, sequences::paste_on); }},
    {"ModesSetAtStart",
     {"TITLOMAT_HOLD_TCSETATTR=1"},
     [](PtyTerminal&) {},
     [](const PtyTerminal&) { return true; },
     appears,
     false,
     true},
    {"FirstDrawing",
     {"TITLOMAT_HOLD_WRITE=" + std::string(credit)},
     [](PtyTerminal&) {},
     [](const PtyTerminal& t) { return shows(t, credit); }},
    {"FinalResetWithTheRestoreUnderWay",
     {"TITLOMAT_HOLD_WRITE=" + std::string(sequences::reset), "TITLOMAT_HOLD_WRITE_EXACT=1",
      "TITLOMAT_HOLD_AFTER=" + closing_text},
     key_at_the_prompt,
     [](const PtyTerminal& t) {
         const auto at = t.output().rfind(closing);
         return at != std::string::npos && t.output().find(sequences::reset, at) != std::string::npos;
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
    const RemovedAtEnd report_removed(report);
    if (instant.speaker) {
        TITLOMAT_SKIP_WITHOUT_SPEAKER();
        report = temporary_file();
        rules.push_back("TITLOMAT_SPEAKER_REPORT=" + report);
    }
    TITLOMAT_SKIP_UNLESS_HOLDABLE(true);
    HoldGate gate(rules);
    PtyTerminal term(gate.launch());
    gate.started();
    instant.lead_up(term);
    ASSERT_TRUE(gate.wait_held(term, instant.until_held)) << "never came to the call";
    // A structured binding is named to the lambda through a capture of its
    // own: clang before 16 cannot capture one.
    ASSERT_TRUE(term.wait_until([&, &shown = instant] { return shown.change_shown(term); }, appears));
    term.signal(ender.number);
    gate.release();
    const auto ending = term.wait_for_end(appears);
    expect_ended_by(ending, ender.number);
    EXPECT_TRUE(same_modes(term.modes(), term.modes_before()));
    EXPECT_TRUE(term.pen_is_reset());
    EXPECT_TRUE(left_reset_or_untouched(program_output(term.output())));
    if (instant.before_drawing) {
        EXPECT_EQ(program_output(term.output()), "");
    }
    if (instant.speaker) {
        const std::vector<std::string> calls = speaker_calls(file_contents(report));
        const auto on = std::find(calls.begin(), calls.end(), tone_started);
        ASSERT_NE(on, calls.end()) << "the speaker was never switched on";
        EXPECT_TRUE(std::find(on, calls.end(), speaker_silenced) != calls.end()) << "the speaker was left on";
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
    TITLOMAT_SKIP_UNLESS_HOLDABLE(true);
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
    expect_ended_by(ending, SIGTERM);
}

// A key and an ending signal that wait together when the key wait begins
// (both came while bracketed paste was being switched on): the signal first,
// and the key stays for the shell.
TEST(TerminalRun, EndingSignalBeforeAKeyThatCameWithIt) {
    TITLOMAT_SKIP_UNLESS_HOLDABLE(true);
    HoldGate gate({"TITLOMAT_HOLD_WRITE=" + std::string(sequences::paste_on)});
    PtyTerminal term(gate.launch());
    gate.started();
    ASSERT_TRUE(gate.wait_held(term, appears));
    term.type("x");
    term.signal(SIGTERM);
    ASSERT_TRUE(term.wait_until([&] { return gate.interrupted(); }, appears)) << "the signal was not noted";
    gate.release();
    const auto ending = term.wait_for_end(appears);
    expect_ended_by(ending, SIGTERM);
    expect_restored(term);
    EXPECT_EQ(term.unread_input(), "x");
}

// Stopped while the tone sounds: the speaker is silent in the stop, and
// sounds again once the run is continued, until the tone's end. Ended in the
// stop, the run leaves the speaker alone: it was switched off for the stop,
// and another program may sound it by now.
struct ToneStop {
    const char* name;
    int ended_by;                    // sent in the stop, before the continue; 0: none
    std::vector<std::string> calls;  // to the speaker, in order
};

void PrintTo(const ToneStop& c, std::ostream* out) { *out << c.name; }

class StopWhileTheToneSounds : public testing::TestWithParam<ToneStop> {};

TEST_P(StopWhileTheToneSounds, SwitchesTheSpeakerOffOnce) {
    TITLOMAT_SKIP_WITHOUT_SPEAKER();
    TITLOMAT_SKIP_UNLESS_HOLDABLE(true);
    const ToneStop& c = GetParam();
    const std::string report = temporary_file();
    const RemovedAtEnd report_removed(report);
    HoldGate gate({"TITLOMAT_HOLD_IOCTL=" + speaker_request, "TITLOMAT_HOLD_IOCTL_NONZERO=1",
                   "TITLOMAT_SPEAKER_REPORT=" + report});
    PtyTerminal term(gate.launch());
    gate.started();
    key_at_the_prompt(term);
    ASSERT_TRUE(gate.wait_held(term, whole_run)) << "the speaker was never switched on";
    term.signal(SIGTSTP);
    ASSERT_TRUE(term.wait_until([&] { return gate.interrupted(); }, appears));
    gate.release();
    ASSERT_TRUE(term.wait_for_stop(appears));
    if (c.ended_by != 0) {
        term.signal(c.ended_by);
    }
    term.signal(SIGCONT);
    if (c.ended_by != 0) {
        const auto ending = term.wait_for_end(appears);
        expect_ended_by(ending, c.ended_by);
        expect_restored(term);
    } else {
        expect_exit(term.wait_for_end(appears), 0);
    }
    EXPECT_EQ(speaker_calls(file_contents(report)), c.calls);
    EXPECT_EQ(term.bells(), 0);
}

INSTANTIATE_TEST_SUITE_P(Speaker, StopWhileTheToneSounds,
                         testing::Values(ToneStop{"SoundsItAgainOnceContinued",
                                                  0,
                                                  {tone_started, speaker_silenced, tone_started, speaker_silenced}},
                                         ToneStop{"EndedInTheStop", SIGTERM, {tone_started, speaker_silenced}}),
                         [](const testing::TestParamInfo<ToneStop>& c) { return std::string(c.param.name); });

// The tone's end silences the speaker at once: with the terminal taking no
// output right after it, the speaker is silent all the same.
TEST(ToneEnd, SilencesTheSpeakerBeforeTheNextLine) {
    TITLOMAT_SKIP_WITHOUT_SPEAKER();
    TITLOMAT_SKIP_UNLESS_HOLDABLE(true);
    const std::string report = temporary_file();
    const RemovedAtEnd report_removed(report);
    // The second row deletion: the wait text's row, after the tone.
    HoldGate gate({"TITLOMAT_HOLD_WRITE=" + std::string(sequences::erase_row) + std::string(sequences::delete_row),
                   "TITLOMAT_HOLD_NTH=2", "TITLOMAT_SPEAKER_REPORT=" + report});
    PtyTerminal term(gate.launch());
    gate.started();
    key_at_the_prompt(term);
    ASSERT_TRUE(gate.wait_held(term, whole_run)) << "the wait text's row was never deleted";
    EXPECT_EQ(speaker_calls(file_contents(report)), (std::vector<std::string>{tone_started, speaker_silenced}));
    gate.release();
    expect_exit(term.wait_for_end(appears), 0);
}

// A signal that comes while the terminal is given back for a stop. An ending
// signal, a fault too, ends the program by that signal once the restore is
// done: it does not stop, to be ended only when somebody continues it. A
// second SIGTSTP is the same stop; a break request is acted on once the run
// is continued.
enum class Then { ends, one_stop, break_after_the_stop };

struct BeforeAStop {
    const char* name;
    std::vector<std::string> rules;
    bool in_pause;
    bool output_held_off;  // the restore's write finds no room
    int signal = SIGTERM;
    Then then = Then::ends;
};

void PrintTo(const BeforeAStop& c, std::ostream* out) { *out << c.name; }

class SignalBeforeAStop : public testing::TestWithParam<BeforeAStop> {};

TEST_P(SignalBeforeAStop, IsTakenInTurn) {
    TITLOMAT_SKIP_UNLESS_HOLDABLE(true);
    const BeforeAStop& c = GetParam();
    HoldGate gate(c.rules);
    PtyTerminal term(gate.launch());
    gate.started();
    ASSERT_TRUE(c.in_pause ? reach_pause(term) : reach_prompt(term));
    if (c.output_held_off) {
        term.hold_output(true);
    }
    term.type("\x1a");
    ASSERT_TRUE(gate.wait_held(term, appears)) << "the restore for the stop never came to the call";
    term.signal(c.signal);
    // qemu-user takes every signal itself and keeps it for the program.
    if (!program_is_emulated() && pending_signals_shown()) {
        ASSERT_TRUE(term.wait_until([&] { return signal_pending(term.pid(), c.signal); }, appears));
    }
    gate.release();
    if (c.output_held_off) {
        term.hold_output(false);
    }
    if (c.then == Then::ends) {
        const auto ending = term.wait_for_end(appears);
        expect_ended_by(ending, c.signal);
        EXPECT_FALSE(term.stopped());
        expect_restored(term);
        return;
    }
    ASSERT_TRUE(term.wait_for_stop(appears));
    const std::size_t in_the_stop = term.output_bytes();
    term.signal(SIGCONT);
    if (c.then == Then::break_after_the_stop) {
        expect_exit(term.wait_for_end(appears), 255);
        EXPECT_TRUE(term.screen_contains("^C"));
    } else {
        if (!c.in_pause) {
            ASSERT_TRUE(wait_for_paste_on(term, in_the_stop)) << "bracketed paste is not back on";
            term.type("x");
        }
        expect_exit(term.wait_for_end(whole_run), 0);
    }
    expect_restored(term);
}

INSTANTIATE_TEST_SUITE_P(
    Restores, SignalBeforeAStop,
    testing::Values(
        BeforeAStop{"ModesGivenBackAtThePrompt", {"TITLOMAT_HOLD_TCSETATTR=2"}, false, false},
        BeforeAStop{"ResetHeldOffInThePause",
                    {"TITLOMAT_HOLD_WRITE=" + std::string(sequences::reset), "TITLOMAT_HOLD_WRITE_EXACT=1",
                     "TITLOMAT_HOLD_AFTER=" + std::string(wait_text)},
                    true,
                    true},
        BeforeAStop{"SuspendAgain", {"TITLOMAT_HOLD_TCSETATTR=2"}, false, false, SIGTSTP, Then::one_stop},
        BeforeAStop{"BreakRequest", {"TITLOMAT_HOLD_TCSETATTR=2"}, false, false, SIGINT, Then::break_after_the_stop},
        BeforeAStop{"Fault", {"TITLOMAT_HOLD_TCSETATTR=2"}, false, false, SIGABRT}),
    [](const testing::TestParamInfo<BeforeAStop>& c) { return std::string(c.param.name); });

// The output stop sent by a process while the restore for a stop waits for
// output held off: it is held back with the rest, so the run neither stops
// by it in the middle of the restore nor before the terminal has taken the
// restore, but by the suspend, once output is let go. The continue throws
// the output stop away, as it does every stop still waiting.
TEST(OutputStopDuringTheRestoreForAStop, WaitsForTheSuspend) {
    TITLOMAT_SKIP_UNLESS_HOLDABLE(true);
    HoldGate gate({"TITLOMAT_HOLD_WRITE=" + std::string(sequences::reset), "TITLOMAT_HOLD_WRITE_EXACT=1",
                   "TITLOMAT_HOLD_AFTER=" + std::string(wait_text)});
    PtyTerminal term(gate.launch());
    gate.started();
    ASSERT_TRUE(reach_pause(term));
    term.hold_output(true);
    term.signal(SIGTSTP);
    ASSERT_TRUE(gate.wait_held(term, appears)) << "the restore for the stop never wrote";
    term.signal(SIGTTOU);
    // qemu-user takes every signal itself and keeps it for the program.
    if (!program_is_emulated() && pending_signals_shown()) {
        ASSERT_TRUE(term.wait_until([&] { return signal_pending(term.pid(), SIGTTOU); }, appears));
    }
    gate.release();
    term.pump_for(milliseconds(100));  // a stop let in would come at once
    EXPECT_FALSE(term.stopped()) << "stopped with the restore's output held off";
    term.hold_output(false);
    ASSERT_TRUE(term.wait_for_stop(appears));
    EXPECT_EQ(term.stop_signals(), std::vector<int>{SIGTSTP});
    EXPECT_TRUE(same_modes(term.modes(), term.modes_before())) << "in the stop";
    EXPECT_TRUE(left_reset(term.output()));
    term.signal(SIGCONT);
    if (program_is_emulated()) {
        // qemu-user may hold the output stop for the program itself, out of
        // the reach of the continue that throws it away: then it stops the
        // program once the program lets it in.
        term.wait_until([&] { return term.ending().has_value() || term.stop_signals().size() > 1; }, whole_run);
        if (term.stop_signals().size() > 1) {
            EXPECT_EQ(term.stop_signals().back(), SIGTTOU);
            term.signal(SIGCONT);
        }
    } else {
        EXPECT_EQ(term.stop_signals(), std::vector<int>{SIGTSTP});
    }
    expect_exit(term.wait_for_end(whole_run), 0);
    expect_restored(term);
}

// A fault from a stack that has run out: its handler runs on a stack of its
// own, and restores the terminal all the same. Held at the prompt, the held
// call recurses (the hold library) until the stack can grow no further, and
// faults there, where no signal's frame fits.
TEST(FaultFromAnExhaustedStack, LeavesTheTerminalAsFound) {
    TITLOMAT_SKIP_UNLESS_HOLDABLE(true);
    HoldGate gate({"TITLOMAT_HOLD_WRITE=" + std::string(sequences::paste_on)});
    PtyTerminal term(gate.launch());
    gate.started();
    ASSERT_TRUE(reach_prompt(term));
    ASSERT_TRUE(gate.wait_held(term, appears)) << "bracketed paste was never switched on";
    gate.run_the_stack_out();
    const auto ending = term.wait_for_end(appears);
#if defined(__APPLE__)
    ASSERT_TRUE(ending.has_value()) << "still running";
    EXPECT_TRUE(ending->signalled) << "exit " << ending->value;
    // macOS may report a fault in the stack's guard pages as SIGBUS.
    EXPECT_TRUE(ending->value == SIGSEGV || ending->value == SIGBUS) << "signal " << ending->value;
#else
    expect_ended_by(ending, SIGSEGV);
#endif
    EXPECT_TRUE(same_modes(term.modes(), term.modes_before()));
    EXPECT_TRUE(term.pen_is_reset());
    EXPECT_TRUE(left_reset(program_output(term.output())));
}

// The restore waits a moment for a terminal that takes no output: let go
// within it, the terminal gets bracketed paste off and the reset all the same;
// never let go, the restore gives up after that moment, and the modes are
// given back all the same.
struct HeldRestore {
    const char* name;
    std::vector<std::string> rules;  // hold the restore's first write, which finds no room
    bool in_pause;
    bool let_go = true;
    bool run_ends = false;  // no signal: the run ends by itself, held at its last write
};

void PrintTo(const HeldRestore& c, std::ostream* out) { *out << c.name; }

class RestoreWithOutputHeldOff : public testing::TestWithParam<HeldRestore> {};

TEST_P(RestoreWithOutputHeldOff, WaitsAMomentForTheTerminal) {
    TITLOMAT_SKIP_UNLESS_HOLDABLE(true);
    HoldGate gate(GetParam().rules);
    PtyTerminal term(gate.launch());
    gate.started();
    ASSERT_TRUE(GetParam().in_pause ? reach_pause(term) : reach_prompt(term));
    if (GetParam().run_ends) {
        ASSERT_TRUE(gate.wait_held(term, whole_run)) << "the run's last write never came";
        term.hold_output(true);
    } else {
        term.hold_output(true);
        term.signal(SIGTERM);
        ASSERT_TRUE(gate.wait_held(term, appears)) << "the restore never wrote";
    }
    if (GetParam().let_go) {
        term.hold_output(false);  // at once: well within the restore's patience
    }
    const auto released = Clock::now();
    gate.release();
    const auto ending = term.wait_for_end(appears);
    ASSERT_TRUE(ending.has_value()) << "still running";
    if (GetParam().run_ends) {
        expect_exit(ending, 0);
    } else {
        expect_ended_by(ending, SIGTERM);
    }
    if (GetParam().let_go) {
        expect_restored(term);
    } else {
        // A moment is 200 ms for each write.
        EXPECT_GE(Clock::now() - released, milliseconds(150)) << "no wait for the terminal";
        EXPECT_TRUE(same_modes(term.modes(), term.modes_before()));
        term.hold_output(false);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Restores, RestoreWithOutputHeldOff,
    testing::Values(HeldRestore{"PasteOffAtThePrompt",
                                {"TITLOMAT_HOLD_WRITE=" + std::string(sequences::paste_off),
                                 "TITLOMAT_HOLD_WRITE_EXACT=1"},
                                false},
                    HeldRestore{"ResetInThePause",
                                {"TITLOMAT_HOLD_WRITE=" + std::string(sequences::reset), "TITLOMAT_HOLD_WRITE_EXACT=1",
                                 "TITLOMAT_HOLD_AFTER=" + std::string(wait_text)},
                                true},
                    HeldRestore{"NeverLetGoInThePause",
                                {"TITLOMAT_HOLD_WRITE=" + std::string(sequences::reset), "TITLOMAT_HOLD_WRITE_EXACT=1",
                                 "TITLOMAT_HOLD_AFTER=" + std::string(wait_text)},
                                true,
                                false},
                    // The closing line's line end is the last write before the restore.
                    HeldRestore{"NeverLetGoAtTheEnd",
                                {"TITLOMAT_HOLD_WRITE=\\x0d\\x0a", "TITLOMAT_HOLD_WRITE_EXACT=1",
                                 "TITLOMAT_HOLD_AFTER=" + std::string(closing)},
                                true,
                                false,
                                true}),
    [](const testing::TestParamInfo<HeldRestore>& c) { return std::string(c.param.name); });

// An ending signal on a line that takes no output (held, as Ctrl-S or a
// stalled link holds it): the whole ending waits a fifth of a second for the
// line at most, every write of every restore together, also where a stop was
// waiting for the line to take its restore (a fault there too ends the run at
// once, instead of the stop). The modes are given back all the same. What the
// line never took is lost: what comes on the terminal next is drawn as the
// run drew last, and bracketed paste stays on if the run was at its prompt.
struct HeldLine {
    const char* name;
    bool in_pause;
    bool stopping;  // the suspend key first: the stop waits for the line to take its restore
    int signal = SIGTERM;
};

void PrintTo(const HeldLine& c, std::ostream* out) { *out << c.name; }

constexpr milliseconds ending_patience{200};
// The patience, and time for a busy machine to report the end.
constexpr milliseconds ending_bound = ending_patience + milliseconds(150);

class EndingOnAHeldLine : public testing::TestWithParam<HeldLine> {};

TEST_P(EndingOnAHeldLine, WaitsAFifthOfASecondInAll) {
    const HeldLine& c = GetParam();
    if (c.signal != SIGTERM && program_is_emulated()) {
        GTEST_SKIP() << "qemu-user 7.2 lets no fault that waits in through a wait's signal mask: it never comes, "
                        "or ends qemu by SIGSEGV";
    }
    TITLOMAT_SKIP_UNLESS_HOLDABLE(c.stopping);
    // The stop's first write of its restore, which finds no room.
    HoldGate gate({c.in_pause ? "TITLOMAT_HOLD_WRITE=" + std::string(sequences::reset)
                              : "TITLOMAT_HOLD_WRITE=" + std::string(sequences::paste_off),
                   "TITLOMAT_HOLD_WRITE_EXACT=1",
                   "TITLOMAT_HOLD_AFTER=" + std::string(c.in_pause ? wait_text : prompt)});
    PtyTerminal term(c.stopping ? gate.launch() : Launch{});
    gate.started();
    ASSERT_TRUE(c.in_pause ? reach_pause(term) : reach_prompt(term));
    term.hold_output(true);
    if (c.stopping) {
        term.type("\x1a");
        ASSERT_TRUE(gate.wait_held(term, appears)) << "the restore for the stop never wrote";
    }
    term.signal(c.signal);
    if (c.stopping) {
        if (!program_is_emulated() && pending_signals_shown()) {
            ASSERT_TRUE(term.wait_until([&] { return signal_pending(term.pid(), c.signal); }, appears));
        }
        gate.release();
    }
    const auto sent = Clock::now();
    const bool ended = term.wait_until([&] { return term.ending().has_value(); }, appears);
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - sent);
    const std::size_t written = term.output_bytes();
    term.hold_output(false);
    ASSERT_TRUE(ended) << "not ended while the line was held"
                       << (term.wait_for_stop(appears) ? "; stopped once it was let go" : "");
    EXPECT_LT(took, ending_bound) << "ended after " << took.count() << " ms";
    expect_ended_by(term.ending(), c.signal, term.describe());
    EXPECT_TRUE(same_modes(term.modes(), term.modes_before()));
    // The shell's prompt, once the line is let go: after anything the line
    // held for the run.
    term.write_after("[sh]");
    ASSERT_TRUE(term.wait_until([&] { return term.screen_contains("[sh]"); }, appears));
    EXPECT_EQ(shown_bytes(term.output().substr(written)), "[sh]") << "the line took bytes while it was held";
    EXPECT_EQ(term.row(prompt_row), std::string(c.in_pause ? wait_text : prompt) + "[sh]");
    const CellView shell = term.cell(term.cursor_column() - 1, term.cursor_row());
    EXPECT_EQ(shell.bold && shell.blink, c.in_pause) << "the shell's prompt not drawn as the run drew last";
    const std::string& out = term.output();
    const auto paste_on = out.rfind(sequences::paste_on);
    const auto paste_off = out.rfind(sequences::paste_off);
    EXPECT_EQ(paste_off == std::string::npos || paste_off < paste_on, !c.in_pause) << "bracketed paste left on";
}

INSTANTIATE_TEST_SUITE_P(Lines, EndingOnAHeldLine,
                         testing::Values(HeldLine{"AtThePrompt", false, false}, HeldLine{"InThePause", true, false},
                                         HeldLine{"StopAtThePrompt", false, true},
                                         HeldLine{"StopInThePause", true, true},
                                         HeldLine{"FaultInAStopInThePause", true, true, SIGABRT}),
                         [](const testing::TestParamInfo<HeldLine>& c) { return std::string(c.param.name); });

// A second ending signal does not take the place of the first: noted while
// the program is held in a write, or sent during the first one's handler or
// its restore, where every handled signal is held back until it is done.
struct SecondCase {
    const char* name;
    std::vector<std::string> rules;
    int first;
    int second;
    bool both_noted;                  // both come while the program is held in a write, and each is noted at once
    const char* first_key = nullptr;  // typed for the first, which then comes from the terminal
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
        if (GetParam().first_key != nullptr) {
            term.type(GetParam().first_key);
        } else {
            term.signal(first);
        }
        ASSERT_TRUE(gate.wait_held(term, appears)) << "never came to the call";
        term.signal(GetParam().second);
        // qemu-user takes every signal itself and keeps it for the program:
        // the kernel shows none pending there. macOS shows none at all.
        if (!program_is_emulated() && pending_signals_shown()) {
            ASSERT_TRUE(term.wait_until([&] { return signal_pending(term.pid(), GetParam().second); }, appears));
        }
        term.pump_for(milliseconds(50));  // a handler let in would run at once
        EXPECT_FALSE(gate.interrupted()) << "a handler ran inside the held call";
    }
    gate.release();
    const auto ending = term.wait_for_end(appears);
    expect_ended_by(ending, first);
    EXPECT_TRUE(same_modes(term.modes(), term.modes_before()));
    EXPECT_TRUE(left_reset(program_output(term.output())));
}

const SecondCase second_cases[] = {
    SecondCase{"NotedWhileADrawingIsHeld", {"TITLOMAT_HOLD_WRITE=" + std::string(credit)}, SIGTERM, SIGHUP, true},
#if defined(SIGRTMIN)  // none on macOS
    // A real-time signal is noted as the others are, and acted on in turn.
    SecondCase{"RealTimeNotedWhileADrawingIsHeld",
               {"TITLOMAT_HOLD_WRITE=" + std::string(credit)},
               SIGTERM,
               SIGRTMIN + 2,
               true},
#endif
    // The quit key's handler throws away what was typed.
    SecondCase{"InTheQuitKeysHandler", {"TITLOMAT_HOLD_TCFLUSH=1"}, SIGQUIT, SIGTERM, false, "\x1c"},
    // The restore's last step: the modes given back.
    SecondCase{"InTheRestoreOfAnEndingSignal", {"TITLOMAT_HOLD_TCSETATTR=2"}, SIGTERM, SIGHUP, false},
    SecondCase{"InTheRestoreOfAFault", {"TITLOMAT_HOLD_TCSETATTR=2"}, SIGILL, SIGTERM, false},
    // The fault's handler holds back every other signal, a fault too, to the end.
    SecondCase{"AFaultInTheRestoreOfAFault", {"TITLOMAT_HOLD_TCSETATTR=2"}, SIGILL, SIGABRT, false},
};

INSTANTIATE_TEST_SUITE_P(Signals, SecondSignal, testing::ValuesIn(second_cases),
                         [](const testing::TestParamInfo<SecondCase>& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace titlomat::e2e
