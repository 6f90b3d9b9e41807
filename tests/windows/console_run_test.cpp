// The Windows program on Windows itself, in a console of the test's own:
// every cell's attribute word, the cursor and the input queue read with the
// console API, keys written into the queue as key events, Ctrl-C and
// Ctrl-Break raised on the console. Built with the Windows build and run only
// on Windows (the hosted CI); here, under Wine, wine_run_test.cpp runs the
// program through a terminal instead. The cases both run are in run_cases.h;
// those of Windows alone are here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "flow/texts.h"
#include "support/expected_screen.h"
#include "support/shown_words.h"
#include "windows/cell_model.h"
#include "windows/console_terminal.h"
#include "windows/run_cases.h"

namespace titlomat::console_test {
namespace {

using namespace windows_cases;

class ConsoleCase : public testing::Test {
public:
    using Run = ConsoleRun;
    static constexpr milliseconds key_taken = appears;
    static constexpr milliseconds whole_run = calculation + milliseconds(tone_ms) + milliseconds(8000);  // and slack
    // The pause from the wait text seen to the name seen, after the tone.
    static constexpr milliseconds pause_at_least = calculation - milliseconds(50);

    ConsoleRun run_after(const std::string& steps, int columns = 80, int rows = 25) const {
        return ConsoleRun(programs_, steps, columns, rows);
    }
    // The run's first rows: the prompt on `row`, and the program waiting for
    // its key.
    testing::AssertionResult at_prompt(const ConsoleRun& run, int row) const {
        if (!run.failure().empty()) {
            return testing::AssertionFailure() << run.failure();
        }
        if (!wait_for_text_and_cursor(run, row, prompt, appears)) {
            return testing::AssertionFailure() << run.describe();
        }
        return testing::AssertionSuccess();
    }
    // The looks of the wait text until the name replaces it, with the cursor
    // after it all the while; a row being rewritten is no look.
    Pause watch_the_pause(const ConsoleRun& run) const {
        Pause pause;
        const int end = static_cast<int>(wait_text.size());
        const TextAttribute intro = run.attribute(1, intro_row);
        run.wait_until(
            [&] {
                if (name_shown(run)) {
                    pause.over_at = Clock::now();
                    return true;
                }
                if (run.row(prompt_row) != wait_text) {
                    return false;  // the row is being rewritten
                }
                const std::vector<TextAttribute> cells = run.attributes(prompt_row, end);
                if (cells.size() != static_cast<std::size_t>(end)) {
                    return false;
                }
                const TextAttribute look = cells[0];
                if (pause.looks.empty() || pause.looks.back().second != look) {
                    pause.looks.emplace_back(Clock::now(), look);
                }
                pause.text_as_one = pause.text_as_one &&
                                    std::all_of(cells.begin(), cells.end(), [&](TextAttribute a) { return a == look; });
                pause.rest_steady = pause.rest_steady && run.attribute(1, intro_row) == intro;
                pause.cursor_stayed =
                    pause.cursor_stayed && run.cursor_column() == end + 1 && run.cursor_row() == prompt_row;
                return false;
            },
            whole_run);
        return pause;
    }
    // The wait text blinks until the name replaces it.
    void expect_blinking(const Pause& pause, TextAttribute startup) const { expect_looks_alternate(pause, startup, 2); }
    std::string describe(const ConsoleRun& run) const { return run.describe(); }

protected:
    void SetUp() override {
        programs_ = programs();
        ASSERT_EQ(GetFileAttributesA(programs_.exe.c_str()) != INVALID_FILE_ATTRIBUTES, true) << programs_.exe;
    }
    Programs programs_;
};

TEST_F(ConsoleCase, CompleteRunFromAFreshConsole) {
    ConsoleRun run(programs_);
    // The tone itself (Beep) shows nowhere on a console: only its time does.
    ASSERT_NO_FATAL_FAILURE(complete_run_from_a_fresh_console(*this, run));
    EXPECT_EQ(run.unread_input(), "");
}

// Ctrl-C and Ctrl-Break at the prompt are the break request.
class BreakAtThePrompt : public ConsoleCase, public testing::WithParamInterface<DWORD> {};

TEST_P(BreakAtThePrompt, EndsTheRun) {
    ConsoleRun run(programs_);
    const DWORD event = GetParam();
    interrupted_at_the_prompt(*this, run, [event](ConsoleRun& r) { r.raise(event); });
}

INSTANTIATE_TEST_SUITE_P(Keys, BreakAtThePrompt, testing::Values(DWORD{CTRL_C_EVENT}, DWORD{CTRL_BREAK_EVENT}),
                         [](const auto& param) { return param.param == CTRL_C_EVENT ? "CtrlC" : "CtrlBreak"; });

// A break in the pause is taken when the pause is over, and throws away the
// keys typed meanwhile.
TEST_F(ConsoleCase, InterruptDuringThePauseIsTakenAfterIt) {
    ConsoleRun run(programs_);
    ASSERT_NO_FATAL_FAILURE(interrupted_in_the_pause(*this, run, [](ConsoleRun& r) {
        r.type("rm -rf build\r");
        r.raise(CTRL_C_EVENT);
    }));
    EXPECT_EQ(run.unread_input(), "");
}

// Keys typed in the pause are not read: they are still queued for the shell
// once the run is over, in order.
TEST_F(ConsoleCase, KeysTypedInThePauseStayForTheShell) {
    ConsoleRun run(programs_);
    ASSERT_TRUE(at_prompt(run, prompt_row));
    run.type("x");
    ASSERT_TRUE(wait_for_text_and_cursor(run, prompt_row, wait_text, appears)) << run.describe();
    run.type("dir /w\r");
    ASSERT_EQ(run.wait_for_exit(whole_run), 0U) << run.describe();
    expect_complete_screen(run, 1, 0x07);
    EXPECT_EQ(run.unread_input(), "dir /w\r");
}

class FromTheBottomRow : public ConsoleCase, public testing::WithParamInterface<BottomCase> {};

TEST_P(FromTheBottomRow, OfAFullConsole) { from_the_bottom_row_of_a_full_console(*this, GetParam()); }

INSTANTIATE_TEST_SUITE_P(Consoles, FromTheBottomRow,
                         testing::Values(BottomCase{"LightGreyOnBlack", "07", 0x07},
                                         BottomCase{"YellowOnBlue", "1E", 0x1E}),
                         [](const auto& param) { return std::string(param.param.name); });

class StartupCell : public ConsoleCase, public testing::WithParamInterface<StartupCase> {};

TEST_P(StartupCell, GivesTheRunItsColours) { startup_cell_gives_the_run_its_colours(*this, GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cells, StartupCell,
                         testing::Values(StartupCase{"BlinkingYellowOnBlue", "1E", "9E", 0x1E},
                                         StartupCase{"BlackOnCyan", "07", "30", 0x30},
                                         StartupCase{"LightGreyOnBlue", "17", "17", 0x17}),
                         [](const auto& param) { return std::string(param.param.name); });

struct KeyCase {
    const char* name;
    const char* typed;  // characters, or nullptr for the key below
    WORD key;
    DWORD control_keys;
};

void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.name; }

class AnyKey : public ConsoleCase, public testing::WithParamInterface<KeyCase> {};

TEST_P(AnyKey, EndsTheWaitAndLeavesNothingBehind) {
    ConsoleRun run(programs_);
    const KeyCase key = GetParam();
    ASSERT_NO_FATAL_FAILURE(any_key_ends_the_wait(*this, run, [key](ConsoleRun& r) {
        if (key.typed != nullptr) {
            r.type(key.typed);
        } else {
            r.press(key.key, key.control_keys);
        }
    }));
    ASSERT_EQ(run.wait_for_exit(whole_run), 0U) << run.describe();
    EXPECT_EQ(run.unread_input(), "");
}

INSTANTIATE_TEST_SUITE_P(Keys, AnyKey,
                         testing::Values(KeyCase{"Letter", "q", 0, 0}, KeyCase{"Enter", "\r", 0, 0},
                                         KeyCase{"CursorUp", nullptr, VK_UP, ENHANCED_KEY},
                                         KeyCase{"F5", nullptr, VK_F5, 0}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(ConsoleCase, WithoutAConsole) {
    const std::optional<Detached> run = run_detached(programs_);
    ASSERT_TRUE(run.has_value()) << "the program did not start";
    EXPECT_EQ(run->exit_code, 1U);
    const std::string& said = run->standard_error;
    EXPECT_EQ(said.rfind("titlomat: ", 0), 0U) << said;
    // One line, ended the Windows way.
    ASSERT_GE(said.size(), 2U);
    EXPECT_EQ(said.substr(said.size() - 2), "\r\n") << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

}  // namespace
}  // namespace titlomat::console_test
