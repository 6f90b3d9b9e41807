// The program itself, on a terminal emulator nobody here wrote.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include "e2e/hold_gate.h"
#include "e2e/pty_terminal.h"
#include "e2e/run_checks.h"
#include "flow/texts.h"
#include "support/expected_screen.h"
#include "support/shown_words.h"

namespace titlomat::e2e {
namespace {

// A wait that spins spends nearly all the time it waits on the processor; one
// that blocks, a few milliseconds of the whole run. The bound lies far from
// both: a machine busy with other work has charged a blocked run up to half a
// second.
constexpr double spin_bound_ms = 750.0;
// How long a case holds output off: twice the bound, so that a spin shows.
constexpr auto held_off = std::chrono::milliseconds(1500);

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
    // Bracketed paste goes off with the key, not only at the end: a paste in
    // the pause is keys for the shell, as typed ones are.
    const std::string& out = term.output();
    const auto switched = out.rfind("\x1b[?2004", out.find(wait_text));
    ASSERT_NE(switched, std::string::npos) << "bracketed paste never switched";
    EXPECT_EQ(out.substr(switched, 8), "\x1b[?2004l") << "bracketed paste on in the pause";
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
                     .rules = {"TITLOMAT_HOLD_WRITE=\\e[", "TITLOMAT_HOLD_AFTER=" + std::string(closing),
                               "TITLOMAT_HOLD_CUT=1"}}),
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
    EXPECT_GE(Clock::now() - wait_seen, milliseconds(7000));
    EXPECT_EQ(term.bells(), 1);
    EXPECT_EQ(term.row(prompt_row), "");
    EXPECT_EQ(term.row(prompt_row + 1), "^C");
    EXPECT_TRUE(term.cell(1, prompt_row + 1).bold);
    EXPECT_EQ(term.row(prompt_row + 2), "");
    EXPECT_EQ(term.cursor_row(), prompt_row + 2);
    expect_restored(term);
}

// A locale of the user's, compiled into a folder of its own for the
// program's C library to find (LOCPATH), and gone with it.
class CompiledLocale {
public:
    CompiledLocale(const std::string& source, const std::string& charmap) : name_(source + "." + charmap) {
        char folder[] = "/tmp/titlomat-locale-XXXXXX";
        if (mkdtemp(folder) == nullptr) {
            return;
        }
        folder_ = folder;
        const std::string command = "localedef --no-warnings=ascii -i " + source + " -f " + charmap + " '" + folder_ +
                                    "/" + name_ + "' >/dev/null 2>&1";
        made_ = std::system(command.c_str()) == 0;
    }
    ~CompiledLocale() {
        if (!folder_.empty()) {
            std::filesystem::remove_all(folder_);
        }
    }
    CompiledLocale(const CompiledLocale&) = delete;
    CompiledLocale& operator=(const CompiledLocale&) = delete;

    bool made() const { return made_; }
    std::vector<std::string> environment() const { return {"LOCPATH=" + folder_, "LC_ALL=" + name_}; }

    // What localedef lacks here to make the locale (the sources glibc's
    // locales package brings), or an empty string.
    static std::string lacking(const std::string& source, const std::string& charmap) {
        const std::string sources = "/usr/share/i18n";
        if (std::system("command -v localedef >/dev/null 2>&1") != 0) {
            return "no localedef (glibc's) on this system";
        }
        const auto there = [](const std::string& path) { return access(path.c_str(), R_OK) == 0; };
        if (!there(sources + "/locales/" + source) ||
            !(there(sources + "/charmaps/" + charmap) || there(sources + "/charmaps/" + charmap + ".gz"))) {
            return "localedef cannot make " + source + "." + charmap + ": no " + source + " and " + charmap + " in " +
                   sources + " (Debian's package locales, Fedora's glibc-locale-source)";
        }
        return "";
    }

private:
    std::string name_;
    std::string folder_;
    bool made_ = false;
};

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

// Whether process `pid` catches signal `number` (SigCgt in /proc/PID/status).
// glibc before 2.34, whose libpthread the release's packages link, catches
// the two it keeps as it loads, and lets them go when another process sends
// them (Debian 11's 2.31, which the shipped stage runs the package on); glibc
// from 2.34 on, and musl, catch them only once they use them.
bool caught_by(pid_t pid, int number) {
#if defined(__linux__)
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0) {
            const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
            return number >= 1 && number <= 64 && ((caught >> (number - 1)) & 1U) != 0;
        }
    }
#endif
    (void)pid;
    (void)number;
    return false;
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
    if (kept_by_the_c_library(signal.number) && caught_by(term.pid(), signal.number)) {
        // The C library's own handler takes it and lets it go: the run goes
        // on, and the next ending signal ends it as it ends any run.
        const int kept = signal.number;  // (no structured binding in a lambda before clang 16)
        term.signal(kept);
        ASSERT_TRUE(term.wait_until([&] { return !signal_pending(term.pid(), kept); }, appears));
        term.signal(SIGTERM);
        const auto ending = term.wait_for_end(appears);
        ASSERT_TRUE(ending.has_value());
        EXPECT_TRUE(ending->signalled);
        EXPECT_EQ(ending->value, SIGTERM) << "ended by the signal the C library let go";
        expect_restored(term);
        EXPECT_EQ(term.bells(), 0);
        return;
    }
    term.signal(signal.number);
    const auto ending = term.wait_for_end(appears);
    ASSERT_TRUE(ending.has_value());
    EXPECT_TRUE(ending->signalled);
    EXPECT_EQ(ending->value, signal.number);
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
    ASSERT_TRUE(ending.has_value()) << "still running";
    EXPECT_TRUE(ending->signalled) << "exit " << ending->value;
    EXPECT_EQ(ending->value, SIGABRT);
    expect_restored(term);
}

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
    EXPECT_EQ(term.output().find("\x1b[?2004h", in_the_stop), std::string::npos) << "bracketed paste on again";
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
    ASSERT_TRUE(ending.has_value()) << "still running";
    EXPECT_TRUE(ending->signalled) << "exit " << ending->value;
    EXPECT_EQ(ending->value, SIGTERM);
    EXPECT_EQ(shown_bytes(term.output().substr(in_the_stop)), "");
    EXPECT_TRUE(same_modes(term.modes(), term.modes_before()));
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
    ASSERT_TRUE(ending.has_value()) << (term.stopped() ? "stopped" : "still running");
    EXPECT_TRUE(ending->signalled) << "exit " << ending->value;
    EXPECT_EQ(ending->value, SIGTERM);
    expect_restored(term);
}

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
    ASSERT_TRUE(ending.has_value()) << (term.stopped() ? "stopped" : "still running");
    EXPECT_TRUE(ending->signalled) << "exit " << ending->value;
    EXPECT_EQ(ending->value, SIGHUP);
    expect_restored(term);
    EXPECT_LT(ending->cpu_ms, spin_bound_ms);
#endif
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
    HoldGate gate({GetParam().in_pause ? "TITLOMAT_HOLD_WRITE=\\e[0m" : "TITLOMAT_HOLD_WRITE=\\e[?2004l",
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
        rules = {"TITLOMAT_HOLD_WRITE=\\e[?2004l", "TITLOMAT_HOLD_WRITE_EXACT=1"};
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
        EXPECT_FALSE(ending->signalled) << "signal " << ending->value;
        EXPECT_EQ(ending->value, 1);
    } else {
        EXPECT_TRUE(ending->signalled) << "exit " << ending->value;
        EXPECT_EQ(ending->value, SIGHUP);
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
    ASSERT_TRUE(ending.has_value());
    EXPECT_EQ(ending->signalled, c.signal != 0);
    EXPECT_EQ(ending->value, c.signal);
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
    // The pause is over 7 s after the wait text; nothing may follow it.
    EXPECT_FALSE(term.wait_until([&] { return term.bells() > 0 || term.screen_contains(closing); }, milliseconds(9000)))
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

TEST(TerminalRun, WindowResizedDuringTheRun) {
    PtyTerminal term(Launch{});
    ASSERT_TRUE(reach_prompt(term));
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
    ASSERT_TRUE(ending.has_value()) << "still running";
    EXPECT_TRUE(ending->signalled) << "exit " << ending->value;
    EXPECT_EQ(ending->value, SIGTERM);
    EXPECT_TRUE(same_modes(term.modes(), term.modes_before()));
    term.hold_output(false);
}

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
    EXPECT_GT(term.output().find("\x1b[?2004h"), term.output().find(prompt));
}

INSTANTIATE_TEST_SUITE_P(Lines, StoppedWhileOutputIsBlocked,
                         testing::Values(BlockedCase{"TheCredit", credit, 2, true},
                                         BlockedCase{"ThePrompt", prompt, prompt_row, false},
                                         // The stop is taken before the pause, not at its end.
                                         BlockedCase{"TheWaitText", wait_text, prompt_row, true, true}),
                         [](const testing::TestParamInfo<BlockedCase>& c) { return std::string(c.param.name); });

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
    ASSERT_TRUE(ending.has_value()) << ending.terminal;
    EXPECT_EQ(ending->signalled, GetParam().signalled) << (ending->signalled ? "signal " : "exit ") << ending->value;
    EXPECT_EQ(ending->value, GetParam().value);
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
        ASSERT_NO_FATAL_FAILURE(stop_and_continue("\x1b[?2004h"));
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

}  // namespace
}  // namespace titlomat::e2e
