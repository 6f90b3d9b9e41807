// The program itself, on a terminal emulator nobody here wrote.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "e2e/pty_terminal.h"
#include "flow/texts.h"
#include "names/name_composer.h"
#include "support/expected_screen.h"

namespace titlomat::e2e {
namespace {

using testing_support::Row;

constexpr milliseconds appears{3000};     // for anything the run shows at once
constexpr milliseconds whole_run{12000};  // the 7.1 s of calculation and tone, and slack
constexpr int prompt_row = 17;            // on a fresh 80-column screen

bool is_a_name(const std::string& text) {
    const auto space = text.find(' ');
    if (space == std::string::npos) {
        return false;
    }
    const std::string_view first = std::string_view(text).substr(0, space);
    const std::string_view second = std::string_view(text).substr(space + 1);
    return std::find(first_words.begin(), first_words.end(), first) != first_words.end() &&
           std::find(second_words.begin(), second_words.end(), second) != second_words.end();
}

testing::AssertionResult same_modes(const termios& a, const termios& b) {
    if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag || a.c_cflag != b.c_cflag || a.c_lflag != b.c_lflag ||
        !std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc))) {
        return testing::AssertionFailure()
               << std::hex << "iflag " << a.c_iflag << "/" << b.c_iflag << " lflag " << a.c_lflag << "/" << b.c_lflag;
    }
    return testing::AssertionSuccess();
}

// Text and attributes of `rows` from screen row `first`; characters already
// on the first row before the run are `before_first`.
void expect_rows(const PtyTerminal& term, int first, const std::vector<Row>& rows,
                 const std::string& before_first = "") {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int r = first + static_cast<int>(i);
        const std::string before = i == 0 ? before_first : "";
        ASSERT_EQ(term.row(r), before + rows[i].text) << "screen row " << r;
        for (std::size_t c = 0; c < rows[i].text.size(); ++c) {
            const CellView cell = term.cell(static_cast<int>(before.size() + c + 1), r);
            ASSERT_EQ(cell.bold, (rows[i].attr & 0x08) != 0) << "row " << r << " column " << c + 1;
            ASSERT_EQ(cell.blink, (rows[i].attr & 0x80) != 0) << "row " << r << " column " << c + 1;
            ASSERT_TRUE(cell.default_fg && cell.default_bg) << "row " << r << " column " << c + 1;
        }
    }
}

// The finished screen of a complete run that started on row `first`.
void expect_complete_screen(const PtyTerminal& term, int first, std::size_t columns = 80,
                            const std::string& before_first = "") {
    auto rows = testing_support::wrapped(testing_support::complete_rows(0x07, "?"), columns);
    const auto name_at = std::find_if(rows.begin(), rows.end(), [](const Row& r) { return r.text == "?"; });
    const std::string name = term.row(first + static_cast<int>(name_at - rows.begin()));
    ASSERT_TRUE(is_a_name(name)) << "'" << name << "'";
    name_at->text = name;
    expect_rows(term, first, rows, before_first);
    EXPECT_EQ(term.cursor_column(), 1);
    EXPECT_EQ(term.cursor_row(), first + static_cast<int>(rows.size()));
}

void expect_restored(PtyTerminal& term) {
    EXPECT_TRUE(same_modes(term.modes(), term.modes_before()));
    EXPECT_TRUE(term.pen_is_reset());
}

void expect_exit(const std::optional<Ending>& ending, int code) {
    ASSERT_TRUE(ending.has_value()) << "still running";
    EXPECT_FALSE(ending->signalled) << "signal " << ending->value;
    EXPECT_EQ(ending->value, code);
}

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

struct KeyCase {
    const char* name;
    const char* bytes;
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
    EXPECT_EQ(term.unread_input(), "");
}

INSTANTIATE_TEST_SUITE_P(Keys, AnyKey,
                         testing::Values(KeyCase{"Letter", "q"}, KeyCase{"CtrlSWithFlowControlOff", "\x13"},
                                         KeyCase{"CtrlVLiteralNext", "\x16"}, KeyCase{"Escape", "\x1b"},
                                         KeyCase{"XtermF5", "\x1b[15~"}, KeyCase{"XtermCtrlUp", "\x1b[1;5A"},
                                         KeyCase{"Ss3F1", "\x1bOP"}, KeyCase{"LinuxConsoleF1", "\x1b[[A"},
                                         KeyCase{"XtermShiftF3", "\x1b[1;2R"}, KeyCase{"AltX", "\x1bx"},
                                         KeyCase{"Utf8EAcute", "\xc3\xa9"}, KeyCase{"Utf8Emoji", "\xf0\x9f\x98\x80"}),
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
    char path[] = "/tmp/titlomat-e2e-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    Launch launch;
    launch.stdin_from_null = true;
    launch.output_file = path;
    PtyTerminal term(launch);
    ASSERT_TRUE(term.wait_for_row(prompt_row, prompt, appears));
    term.type("x");
    expect_exit(term.wait_for_end(whole_run), 0);
    expect_complete_screen(term, 1);
    std::ifstream file(path);
    std::stringstream contents;
    contents << file.rdbuf();
    EXPECT_EQ(contents.str(), "");
    std::remove(path);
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

TEST(TerminalRun, TerminalThatNeverAnswersTheCursorReport) {
    Launch launch;
    launch.answer_reports = false;
    PtyTerminal term(launch);
    ASSERT_TRUE(term.wait_for_text(credit, appears));
    ASSERT_TRUE(term.first_output().has_value());
    ASSERT_TRUE(term.wait_for_text(prompt, appears));
    // The report was asked for before the first text; the text waits for
    // nothing longer than the report's timeout.
    EXPECT_LT(Clock::now() - term.started(), milliseconds(1000));

    term.type("\x1b[5;1R");  // the answer, late: not a key
    term.pump_for(milliseconds(500));
    EXPECT_FALSE(term.screen_contains(wait_text));
    term.type("\x1b[1;2R");  // and now Shift-F3, which is one
    ASSERT_TRUE(term.wait_for_text(wait_text, appears));
    expect_exit(term.wait_for_end(whole_run), 0);
    EXPECT_EQ(term.unread_input(), "");
}

TEST(TerminalRun, SignalWhileWaitingForTheCursorReport) {
    Launch launch;
    launch.answer_reports = false;
    PtyTerminal term(launch);
    // The first bytes are the question; the answer never comes.
    ASSERT_TRUE(term.wait_until([&] { return term.first_output().has_value(); }, appears));
    term.signal(SIGTERM);
    const auto ending = term.wait_for_end(appears);
    ASSERT_TRUE(ending.has_value());
    EXPECT_TRUE(ending->signalled);
    EXPECT_EQ(ending->value, SIGTERM);
    expect_restored(term);
}

struct SignalCase {
    const char* name;
    int number;
    bool during_pause;
};

void PrintTo(const SignalCase& signal, std::ostream* out) { *out << signal.name; }

class EndingSignal : public testing::TestWithParam<SignalCase> {};

TEST_P(EndingSignal, RestoresTheTerminalAndEndsByThatSignal) {
    PtyTerminal term(Launch{});
    ASSERT_TRUE(term.wait_for_row(prompt_row, prompt, appears));
    if (GetParam().during_pause) {
        term.type("x");
        ASSERT_TRUE(term.wait_for_row(prompt_row, wait_text, appears));
        term.pump_for(milliseconds(500));
    }
    term.signal(GetParam().number);
    const auto ending = term.wait_for_end(appears);
    ASSERT_TRUE(ending.has_value());
    EXPECT_TRUE(ending->signalled);
    EXPECT_EQ(ending->value, GetParam().number);
    expect_restored(term);
    EXPECT_EQ(term.bells(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, EndingSignal,
    testing::Values(SignalCase{"TermAtPrompt", SIGTERM, false}, SignalCase{"TermInPause", SIGTERM, true},
                    SignalCase{"HupAtPrompt", SIGHUP, false}, SignalCase{"HupInPause", SIGHUP, true},
                    SignalCase{"QuitAtPrompt", SIGQUIT, false}, SignalCase{"QuitInPause", SIGQUIT, true}),
    [](const testing::TestParamInfo<SignalCase>& s) { return std::string(s.param.name); });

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

class HangUp : public testing::TestWithParam<bool> {};

TEST_P(HangUp, EndsPromptlyWithoutSpinning) {
    PtyTerminal term(Launch{});
    ASSERT_TRUE(term.wait_for_row(prompt_row, prompt, appears));
    if (GetParam()) {
        term.type("x");
        ASSERT_TRUE(term.wait_for_row(prompt_row, wait_text, appears));
    }
    const auto closed = Clock::now();
    term.hang_up();
    const auto ending = term.wait_for_end(appears);
    ASSERT_TRUE(ending.has_value()) << "still running after the terminal went away";
    EXPECT_LT(Clock::now() - closed, milliseconds(1000));
    // Nobody sent a hang-up signal (the session leader is not the program):
    // the program found the terminal gone by itself.
    EXPECT_FALSE(ending->signalled) << "signal " << ending->value;
    EXPECT_EQ(ending->value, 1);
    EXPECT_LT(ending->cpu_ms, 200.0);
}

INSTANTIATE_TEST_SUITE_P(When, HangUp, testing::Values(false, true), [](const testing::TestParamInfo<bool>& when) {
    return std::string(when.param ? "InThePause" : "AtThePrompt");
});

}  // namespace
}  // namespace titlomat::e2e
