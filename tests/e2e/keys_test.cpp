// The key wait on a terminal emulator: every key ends it and leaves nothing
// behind, what is typed before and after it stays for the shell, and the
// break and the keyboard's other signals take what they should.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <optional>
#include <string>
#include <vector>

#include "console/terminal_sequences.h"
#include "e2e/compiled_locale.h"
#include "e2e/hold_gate.h"
#include "e2e/pty_terminal.h"
#include "e2e/run_checks.h"
#include "flow/texts.h"

namespace titlomat::e2e {
namespace {

// Bytes that had to be read to find where the key ends go back to the shell
// in order, and unechoed, ahead of those still queued (together `left`).
// Where the kernel refuses to take them back, the bytes read past the key
// are lost, and nothing else.
struct KeyCase {
    const char* name;
    const char* bytes;
    const char* left = "";
    std::string rule = "";  // for the hold library, if any
    // The locale the key is typed in: its source and character map, or,
    // without a map, a locale every system has.
    const char* locale = nullptr;
    const char* charmap = nullptr;
    const char* typed_while_held = nullptr;  // typed while the rule holds the program
    // Typed a tenth of a second after the key, as a mouse button's release
    // follows its press.
    const char* typed_a_moment_later = nullptr;
    std::size_t read_past = 0;         // how many bytes of `left` the program read
    bool giving_back_refused = false;  // by the hold library, whatever the kernel allows
};

void PrintTo(const KeyCase& key, std::ostream* out) { *out << key.name; }

// Behind a broken key, a line longer than one read of the queue takes (256
// bytes): the queue is read to its end before it goes back.
const std::string long_line(257, 'a');
const std::string broken_then_long_line = "\xe9" + long_line;

class AnyKey : public testing::TestWithParam<KeyCase> {};

TEST_P(AnyKey, EndsTheWaitAndLeavesNothingBehind) {
    std::vector<std::string> rules;
    if (!GetParam().rule.empty()) {
        rules.push_back(GetParam().rule);
    }
    if (GetParam().giving_back_refused) {
        rules.emplace_back("TITLOMAT_REFUSE_TIOCSTI=1");
    }
    TITLOMAT_SKIP_UNLESS_HOLDABLE(!rules.empty());
    HoldGate gate(rules);
    Launch launch = rules.empty() ? Launch{} : gate.launch();
    std::optional<CompiledLocale> locale;
    if (GetParam().locale != nullptr && GetParam().charmap == nullptr) {
        launch.environment.push_back("LC_ALL=" + std::string(GetParam().locale));
    } else if (GetParam().locale != nullptr) {
#if !defined(__GLIBC__)
        GTEST_SKIP() << "the locale is compiled with glibc's localedef, and found through its LOCPATH";
#endif
        if (program_is_emulated() && !emulated_libraries_convert()) {
            // A real ARM system's C library has them, in the libc6 package.
            GTEST_SKIP() << "Debian's cross C library, which qemu-user runs the program on, has no conversion "
                            "modules (gconv) for "
                         << GetParam().charmap;
        }
        if (program_is_static()) {
            GTEST_SKIP()
                << "a static program here is on musl, whose one multibyte encoding is UTF-8: it reads a key in "
                << GetParam().charmap << " as UTF-8 and leaves its later bytes (the README says so of the archives)";
        }
        if (const std::string lacking = CompiledLocale::lacking(GetParam().locale, GetParam().charmap);
            !lacking.empty()) {
            TITLOMAT_SKIP_FOR_LACK_OF(lacking);
        }
        locale.emplace(GetParam().locale, GetParam().charmap);
        ASSERT_TRUE(locale->made()) << "localedef could not make " << GetParam().locale << "." << GetParam().charmap;
        const std::vector<std::string> settings = locale->environment();
        launch.environment.insert(launch.environment.end(), settings.begin(), settings.end());
    }
    PtyTerminal term(launch);
    gate.started();
    ASSERT_TRUE(reach_prompt(term));
    term.type(GetParam().bytes);
    if (GetParam().typed_while_held != nullptr) {
        ASSERT_TRUE(gate.wait_held(term, appears));
        term.type(GetParam().typed_while_held);
        gate.release();
    }
    if (GetParam().typed_a_moment_later != nullptr) {
        term.pump_for(milliseconds(100));
        term.type(GetParam().typed_a_moment_later);
    }
    ASSERT_TRUE(term.wait_for_row(prompt_row, wait_text, appears));
    expect_exit(term.wait_for_end(whole_run), 0);
    expect_complete_screen(term, 1);
    EXPECT_EQ(term.row(term.cursor_row()), "") << "echoed";
    const bool refused = GetParam().giving_back_refused || !bytes_go_back();
    EXPECT_EQ(term.unread_input(), std::string(GetParam().left).substr(refused ? GetParam().read_past : 0))
        << (refused ? "giving back refused" : "giving back taken") << " (TIOCSTI)";
}

const KeyCase keys[] = {
    KeyCase{"Letter", "q"},
    KeyCase{"CtrlSWithFlowControlOff", "\x13"},
    KeyCase{"CtrlVLiteralNext", "\x16"},
    KeyCase{"CtrlODiscard", "\x0f"},
    KeyCase{"Escape", "\x1b"},
    KeyCase{"XtermF5", "\x1b[15~"},
    KeyCase{"XtermCtrlUp", "\x1b[1;5A"},
    KeyCase{"Ss3F1", "\x1bOP"},
    KeyCase{"LinuxConsoleF1", "\x1b[[A"},
    KeyCase{"XtermShiftF3", "\x1b[1;2R"},
    KeyCase{"AltX", "\x1bx"},
    KeyCase{"Utf8EAcute", "\xc3\xa9"},
    KeyCase{"Utf8CyrillicDe", "\xd0\xb4"},
    KeyCase{"Utf8Emoji", "\xf0\x9f\x98\x80"},
    KeyCase{.name = "BrokenUtf8ThenLetters",
            .bytes = "\xe9"
                     "abc",
            .left = "abc",
            .read_past = 1},
    KeyCase{.name = "CutShortSequenceThenArrow", .bytes = "\x1b[\x1b[A", .left = "\x1b[A", .read_past = 1},
    // One byte queued behind the one given back.
    KeyCase{.name = "BrokenUtf8ThenTwoLetters",
            .bytes = "\xe9"
                     "ab",
            .left = "ab",
            .read_past = 1},
    // Two bytes read past the key, and none queued behind them.
    KeyCase{.name = "EscapeThreeTimes", .bytes = "\x1b\x1b\x1b", .left = "\x1b\x1b", .read_past = 2},
    // A key typed while the first byte goes back comes after them all.
    KeyCase{.name = "BrokenUtf8ThenLettersAndOneTypedMeanwhile",
            .bytes = "\xe9"
                     "abc",
            .left = "abcX",
            .rule = "TITLOMAT_HOLD_IOCTL=" + std::to_string(TIOCSTI),
            .typed_while_held = "X",
            .read_past = 1},
    // The byte given back comes again among those queued behind it.
    KeyCase{.name = "BrokenUtf8ThenTheSameLetterAgain",
            .bytes = "\xc3"
                     "aab",
            .left = "aab",
            .read_past = 1},
    // The terminal said a byte was there, but the read found none.
    KeyCase{"AfterAReadThatFindsNothing", "q", "", "TITLOMAT_READ_AGAIN=1"},
    // Where the queue's length cannot be had, it is taken whole.
    KeyCase{.name = "BrokenUtf8ThenALetterQueueUntold",
            .bytes = "\xe9"
                     "a",
            .left = "a",
            .rule = "TITLOMAT_FAIL_IOCTL=" + std::to_string(FIONREAD),
            .read_past = 1},
    KeyCase{.name = "BrokenUtf8ThenALongLine",
            .bytes = broken_then_long_line.c_str(),
            .left = long_line.c_str(),
            .read_past = 1},
    KeyCase{.name = "BrokenUtf8ThenLettersQueueUntold",
            .bytes = "\xe9"
                     "abc",
            .left = "abc",
            .rule = "TITLOMAT_FAIL_IOCTL=" + std::to_string(FIONREAD),
            .read_past = 1},
    // Forms other programs may leave a terminal sending.
    // A click is one key, its release too, in X10's form and SGR's; where the
    // terminal reports presses alone, the press.
    KeyCase{.name = "MouseClick", .bytes = "\x1b[M !!", .typed_a_moment_later = "\x1b[M#!!"},
    KeyCase{.name = "SgrMouseClick", .bytes = "\x1b[<0;10;5M", .typed_a_moment_later = "\x1b[<0;10;5m"},
    KeyCase{"MousePressAlone", "\x1b[M !!"},
    KeyCase{"EightBitCsiUp",
            "\x9b"
            "A"},
    // UTF-8 where the locale names no multibyte encoding, or UTF-8.
    KeyCase{"Utf8EAcuteThenLettersInTheCLocale",
            "\xc3\xa9"
            "ls",
            "ls", "", "C"},
    KeyCase{"Utf8EAcuteThenLettersInAUtf8Locale",
            "\xc3\xa9"
            "ls",
            "ls", "", "C.UTF-8"},
    // A character cut short there is one key, as in the C locale, not its
    // lead byte alone with the rest for the shell.
    KeyCase{.name = "CutShortUtf8ThenLettersInAUtf8Locale",
            .bytes = "\xe2\x82"
                     "ls",
            .left = "ls",
            .locale = "C.UTF-8",
            .read_past = 1},
    // A whole character in the multibyte encoding of the locale.
    KeyCase{"EucJpHiragana", "\xa4\xa2", "", "", "ja_JP", "EUC-JP"},
    // ... and nothing past it: keys typed after it stay for the shell.
    KeyCase{"EucJpHiraganaThenLetters",
            "\xa4\xa2"
            "ls",
            "ls", "", "ja_JP", "EUC-JP"},
    KeyCase{"EucJpNoCharacterThenLetters",
            "\xff"
            "ls",
            "ls", "", "ja_JP", "EUC-JP"},
    KeyCase{"ShiftJisHiragana", "\x82\xa0", "", "", "ja_JP", "SHIFT_JIS"},
    KeyCase{"GbkHanzi", "\xc4\xe3", "", "", "zh_CN", "GBK"},
    // 0x9B leads characters there, but none goes on with a parameter byte.
    KeyCase{"ShiftJisEightBitCtrlUp",
            "\x9b"
            "1;5A",
            "", "", "ja_JP", "SHIFT_JIS"},
    KeyCase{"GbkEightBitCtrlUp",
            "\x9b"
            "1;5A",
            "", "", "zh_CN", "GBK"},
    KeyCase{"Gb18030EightBitCtrlUp",
            "\x9b"
            "1;5A",
            "", "", "zh_CN", "GB18030"},
};

std::string key_name(const testing::TestParamInfo<KeyCase>& key) { return key.param.name; }

INSTANTIATE_TEST_SUITE_P(Keys, AnyKey, testing::ValuesIn(keys), key_name);

// The keys the program reads past, again with the hold library refusing to
// take bytes back: the loss is checked whatever the kernel here allows.
std::vector<KeyCase> with_giving_back_refused() {
    std::vector<KeyCase> refused;
    for (KeyCase key : keys) {
        if (key.read_past > 0) {
            key.giving_back_refused = true;
            refused.push_back(key);
        }
    }
    return refused;
}

INSTANTIATE_TEST_SUITE_P(KeysWithGivingBackRefused, AnyKey, testing::ValuesIn(with_giving_back_refused()), key_name);

// Ctrl-S typed while the introduction is drawn, the terminal already the
// run's: a key, not a stop of the output.
TEST(TerminalRun, CtrlSTypedBeforeThePromptIsAKey) {
    TITLOMAT_SKIP_UNLESS_HOLDABLE(true);
    HoldGate gate({"TITLOMAT_HOLD_WRITE=" + std::string(credit)});
    PtyTerminal term(gate.launch());
    gate.started();
    ASSERT_TRUE(gate.wait_held(term, appears));
    term.type("\x13");
    gate.release();
    ASSERT_TRUE(term.wait_for_text(wait_text, appears));
    expect_exit(term.wait_for_end(whole_run), 0);
    EXPECT_EQ(term.unread_input(), "");
}

TEST(TerminalRun, KeyTypedBeforeThePromptEndsTheWaitAtOnce) {
    PtyTerminal term(Launch{});
    term.type("a");
    ASSERT_TRUE(term.wait_for_text(wait_text, appears));
    expect_exit(term.wait_for_end(whole_run), 0);
    EXPECT_EQ(term.unread_input(), "");
}

// A lone Escape is a key once nothing follows it for a moment.
TEST(TerminalRun, LoneEscapeIsTakenAtOnce) {
    PtyTerminal term(Launch{});
    ASSERT_TRUE(reach_prompt(term));
    const auto typed = Clock::now();
    term.type("\x1b");
    ASSERT_TRUE(term.wait_for_row(prompt_row, wait_text, appears));
    EXPECT_LT(Clock::now() - typed, milliseconds(500));
    expect_exit(term.wait_for_end(whole_run), 0);
    EXPECT_EQ(term.unread_input(), "");
}

TEST(TerminalRun, KeysTypedAfterTheWaitStayForTheShell) {
    PtyTerminal term(Launch{});
    ASSERT_TRUE(reach_pause(term));
    term.type("ls");
    term.pump_for(milliseconds(3000));
    term.type(" -l\x1b[A\r");
    const auto ending = term.wait_for_end(whole_run);
    ASSERT_TRUE(ending.has_value()) << "still running";
    expect_exit(ending, 0);
    // The terminal's own input translation (CR to NL) still applies.
    EXPECT_EQ(term.unread_input(), "ls -l\x1b[A\n");
    // Keys that wait for the shell do not wake the pause again and again.
    EXPECT_LT(ending->cpu_ms, 1000.0) << "in a pause of 7 s";
}

TEST(TerminalRun, KeysTypedInThePauseGoWithABreak) {
    PtyTerminal term(Launch{});
    ASSERT_TRUE(reach_pause(term));
    term.type("rm -rf build\r");
    term.pump_for(milliseconds(300));
    term.type("\x03");
    expect_exit(term.wait_for_end(whole_run), 255);
    EXPECT_EQ(term.unread_input(), "");
}

// The quit and suspend keys throw away what was typed before them, as the
// terminal does for a program that reads no keys; the same signals sent by
// a process throw away nothing.
struct KeepCase {
    const char* name;
    const char* key;  // typed, or nullptr to send `sent`
    int sent;
    bool stops;  // the program stops, and is continued
    int signal;  // the signal the run ends by, or 0 for a complete run
    const char* left;
};

void PrintTo(const KeepCase& c, std::ostream* out) { *out << c.name; }

class KeysTypedInThePause : public testing::TestWithParam<KeepCase> {};

TEST_P(KeysTypedInThePause, GoOnlyWithTheKeyboardsSignals) {
    const KeepCase& c = GetParam();
    PtyTerminal term(Launch{});
    ASSERT_TRUE(reach_pause(term));
    term.type("ls -l\r");
    term.pump_for(milliseconds(300));
    if (c.key != nullptr) {
        term.type(c.key);
    } else {
        term.signal(c.sent);
    }
    if (c.stops) {
        ASSERT_TRUE(term.wait_for_stop(appears));
        term.signal(SIGCONT);
    }
    const auto ending = term.wait_for_end(whole_run);
    if (c.signal != 0) {
        expect_ended_by(ending, c.signal);
    } else {
        expect_exit(ending, 0);
    }
    expect_restored(term);
    EXPECT_EQ(term.unread_input(), c.left);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeysTypedInThePause,
                         testing::Values(KeepCase{"QuitKey", "\x1c", 0, false, SIGQUIT, ""},
                                         KeepCase{"SuspendKeyAndContinue", "\x1a", 0, true, 0, ""},
                                         KeepCase{"QuitSent", nullptr, SIGQUIT, false, SIGQUIT, "ls -l\n"},
                                         KeepCase{"SuspendSentAndContinue", nullptr, SIGTSTP, true, 0, "ls -l\n"}),
                         [](const testing::TestParamInfo<KeepCase>& c) { return std::string(c.param.name); });

// In the pause no key is read: the user's own flow control holds output
// again, as for any program that reads nothing. Ctrl-S there holds what
// follows the pause until Ctrl-Q, and neither is left as a key for the shell.
TEST(TerminalRun, FlowControlInThePauseIsTheUsers) {
    PtyTerminal term(Launch{});
    ASSERT_NE(term.modes_before().c_iflag & IXON, 0U) << "the terminal starts without flow control";
    ASSERT_TRUE(reach_pause(term));
    ASSERT_TRUE(term.wait_until([&] { return (term.modes().c_iflag & IXON) != 0; }, appears))
        << "flow control off in the pause";
    term.type("\x13");
    // The pause ends well within this wait; nothing may follow it.
    EXPECT_FALSE(term.wait_until([&] { return term.bells() > 0 || term.screen_contains(closing); },
                                 calculation + milliseconds(2000)))
        << "drawn with output held";
    term.type("\x11");
    const auto ending = term.wait_for_end(whole_run);
    expect_exit(ending, 0);
    ASSERT_TRUE(ending.has_value());
    EXPECT_LT(ending->cpu_ms, spin_bound_ms) << "spun while output was held";
    EXPECT_EQ(term.bells(), 1);
    expect_complete_screen(term, 1);
    expect_restored(term);
    EXPECT_EQ(term.unread_input(), "");
}

TEST(TerminalRun, InterruptAtThePrompt) {
    PtyTerminal term(Launch{});
    ASSERT_TRUE(reach_prompt(term));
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
    ASSERT_TRUE(reach_pause(term));
    const auto wait_seen = Clock::now();
    term.pump_for(milliseconds(1000));
    term.type("\x03");
    const auto ending = term.wait_for_end(whole_run);
    expect_exit(ending, 255);
    EXPECT_GE(Clock::now() - wait_seen, calculation);
    EXPECT_EQ(term.bells(), 1);
    EXPECT_EQ(term.row(prompt_row), "");
    EXPECT_EQ(term.row(prompt_row + 1), "^C");
    EXPECT_TRUE(term.cell(1, prompt_row + 1).bold);
    EXPECT_EQ(term.row(prompt_row + 2), "");
    EXPECT_EQ(term.cursor_row(), prompt_row + 2);
    expect_restored(term);
}

}  // namespace
}  // namespace titlomat::e2e
