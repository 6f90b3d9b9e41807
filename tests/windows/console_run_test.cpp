// The Windows program on Windows itself, in a console of the test's own:
// every cell's attribute word, the cursor and the input queue read with the
// console API, keys written into the queue as key events, Ctrl-C and
// Ctrl-Break raised on the console. Built with the Windows build and run only
// on Windows (the hosted CI); here, under Wine, wine_run_test.cpp runs the
// program through a terminal instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "flow/texts.h"
#include "support/expected_screen.h"
#include "support/shown_words.h"
#include "windows/cell_model.h"
#include "windows/console_terminal.h"

namespace titlomat::console_test {
namespace {

using testing_support::is_a_name;

constexpr milliseconds appears{5000};     // anything the program shows at once
constexpr milliseconds whole_run{15000};  // the 7.1 s of calculation and tone, and slack
constexpr int prompt_row = 17;            // on a fresh 80-column console

std::string hex(int attribute) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", attribute);
    return text;
}

class ConsoleScreen final : public testing_support::ShownScreen {
public:
    explicit ConsoleScreen(const ConsoleRun& run) : run_(run) {}
    std::string row(int r) const override { return run_.row(r); }
    testing::AssertionResult shows(int column, int row, TextAttribute attr) const override {
        const TextAttribute shown = run_.attribute(column, row);
        if (shown != attr) {
            return testing::AssertionFailure() << "attribute " << hex(shown) << ", not " << hex(attr);
        }
        return testing::AssertionSuccess();
    }
    int cursor_column() const override { return run_.cursor_column(); }
    int cursor_row() const override { return run_.cursor_row(); }

private:
    const ConsoleRun& run_;
};

void expect_complete_screen(const ConsoleRun& run, int first, TextAttribute startup,
                            const std::string& before_first = "") {
    testing_support::expect_complete_screen(ConsoleScreen(run), first, startup, 80, before_first);
}

// No cell keeps bit 7 from the run: the console would show it as a bright
// background. The cell the program started on is as the helper left it.
void expect_no_bright_background(const ConsoleRun& run, bool but_the_first_cell = false) {
    for (int r = 1; r <= run.rows(); ++r) {
        for (int c = 1; c <= run.columns(); ++c) {
            if (but_the_first_cell && r == 1 && c == 1) {
                continue;
            }
            ASSERT_EQ(run.attribute(c, r) & blink_bit, 0) << "row " << r << " column " << c;
        }
    }
}

// `text` on `row`, with the cursor shown just after it.
bool wait_for_text_and_cursor(const ConsoleRun& run, int row, std::string_view text, milliseconds limit) {
    return run.wait_until(
        [&] {
            return run.row(row) == text && run.cursor_visible() && run.cursor_row() == row &&
                   run.cursor_column() == static_cast<int>(text.size()) + 1;
        },
        limit);
}

// The looks of the wait text until the name is there, with the cursor after
// it all the while.
struct Pause {
    std::vector<std::pair<Clock::time_point, TextAttribute>> looks;
    bool cursor_stayed = true;
    bool text_as_one = true;  // every cell of the wait text in the same look
    bool rest_steady = true;  // the introduction above it did not change
    std::optional<Clock::time_point> name_at;
};

bool name_shown(const ConsoleRun& run) {
    for (int r = 1; r <= run.rows(); ++r) {
        if (is_a_name(run.row(r))) {
            return true;
        }
    }
    return false;
}

Pause watch_the_pause(const ConsoleRun& run) {
    Pause pause;
    const int end = static_cast<int>(wait_text.size());
    const TextAttribute intro = run.attribute(1, 4);
    run.wait_until(
        [&] {
            if (name_shown(run)) {
                pause.name_at = Clock::now();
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
            pause.rest_steady = pause.rest_steady && run.attribute(1, 4) == intro;
            pause.cursor_stayed =
                pause.cursor_stayed && run.cursor_column() == end + 1 && run.cursor_row() == prompt_row;
            return false;
        },
        whole_run);
    return pause;
}

// The wait text blinks: it starts shown, and switches look about every half
// second until the name replaces it.
void expect_blinking(const Pause& pause, TextAttribute startup) {
    const TextAttribute wait = with_foreground(startup, 143);
    EXPECT_TRUE(pause.cursor_stayed);
    EXPECT_TRUE(pause.text_as_one);
    EXPECT_TRUE(pause.rest_steady);
    ASSERT_GE(pause.looks.size(), 13U) << "the wait text hardly blinked";
    EXPECT_LE(pause.looks.size(), 16U);
    for (std::size_t i = 0; i < pause.looks.size(); ++i) {
        const TextAttribute expected = i % 2 == 0 ? blink_shown(wait) : blink_hidden(wait);
        EXPECT_EQ(hex(pause.looks[i].second), hex(expected)) << "look " << i;
        if (i >= 2) {
            const auto step = std::chrono::duration_cast<milliseconds>(pause.looks[i].first - pause.looks[i - 1].first);
            EXPECT_GT(step.count(), 300) << "look " << i;
            EXPECT_LT(step.count(), 700) << "look " << i;
        }
    }
}

class ConsoleCase : public testing::Test {
protected:
    void SetUp() override {
        programs_ = programs();
        ASSERT_EQ(GetFileAttributesA(programs_.exe.c_str()) != INVALID_FILE_ATTRIBUTES, true) << programs_.exe;
    }
    Programs programs_;
};

// The run's first rows: the prompt, and the program waiting for its key.
#define ASSERT_AT_PROMPT(run, row)  \
    ASSERT_EQ((run).failure(), ""); \
    ASSERT_TRUE(wait_for_text_and_cursor((run), (row), prompt, appears)) << (run).describe()

TEST_F(ConsoleCase, CompleteRunFromAFreshConsole) {
    ConsoleRun run(programs_);
    ASSERT_AT_PROMPT(run, prompt_row);
    EXPECT_EQ(hex(run.attribute(1, prompt_row)), "07");
    run.type("x");
    ASSERT_TRUE(wait_for_text_and_cursor(run, prompt_row, wait_text, appears)) << run.describe();
    const auto wait_seen = Clock::now();
    EXPECT_EQ(run.row(prompt_row - 1), "");
    const Pause pause = watch_the_pause(run);
    expect_blinking(pause, 0x07);
    // The tone itself (Beep) shows nowhere on a console: only its time does.
    ASSERT_TRUE(pause.name_at.has_value()) << run.describe();
    EXPECT_GE(*pause.name_at - wait_seen, milliseconds(6950));
    ASSERT_EQ(run.wait_for_exit(whole_run), 0U) << run.describe();
    expect_complete_screen(run, 1, 0x07);
    expect_no_bright_background(run);
    EXPECT_EQ(run.unread_input(), "");
}

// Ctrl-C and Ctrl-Break at the prompt are the break request.
class BreakAtThePrompt : public ConsoleCase, public testing::WithParamInterface<DWORD> {};

TEST_P(BreakAtThePrompt, EndsTheRun) {
    ConsoleRun run(programs_);
    ASSERT_AT_PROMPT(run, prompt_row);
    run.raise(GetParam());
    ASSERT_EQ(run.wait_for_exit(appears), 255U) << run.describe();
    EXPECT_EQ(run.row(prompt_row), std::string(prompt) + "^C");
    EXPECT_EQ(hex(run.attribute(static_cast<int>(prompt.size()) + 1, prompt_row)), "07");
    EXPECT_EQ(run.cursor_row(), prompt_row + 1);
    EXPECT_EQ(run.cursor_column(), 1);
}

INSTANTIATE_TEST_SUITE_P(Keys, BreakAtThePrompt, testing::Values(DWORD{CTRL_C_EVENT}, DWORD{CTRL_BREAK_EVENT}),
                         [](const auto& param) { return param.param == CTRL_C_EVENT ? "CtrlC" : "CtrlBreak"; });

// A break in the pause is taken when the pause is over, and throws away the
// keys typed meanwhile.
TEST_F(ConsoleCase, InterruptDuringThePauseIsTakenAfterIt) {
    ConsoleRun run(programs_);
    ASSERT_AT_PROMPT(run, prompt_row);
    run.type("x");
    ASSERT_TRUE(wait_for_text_and_cursor(run, prompt_row, wait_text, appears)) << run.describe();
    const auto wait_seen = Clock::now();
    run.type("rm -rf build\r");
    run.raise(CTRL_C_EVENT);
    ASSERT_EQ(run.wait_for_exit(whole_run), 255U) << run.describe();
    EXPECT_GE(Clock::now() - wait_seen, milliseconds(6900));
    EXPECT_EQ(run.row(prompt_row), "");
    EXPECT_EQ(run.row(prompt_row + 1), "^C");
    EXPECT_EQ(hex(run.attribute(1, prompt_row + 1)), "0F");
    EXPECT_EQ(run.cursor_row(), prompt_row + 2);
    EXPECT_EQ(run.cursor_column(), 1);
    for (int r = 1; r <= run.rows(); ++r) {
        EXPECT_FALSE(is_a_name(run.row(r))) << "a name on row " << r;
    }
    EXPECT_EQ(run.unread_input(), "");
}

// Keys typed in the pause are not read: they are still queued for the shell
// once the run is over, in order.
TEST_F(ConsoleCase, KeysTypedInThePauseStayForTheShell) {
    ConsoleRun run(programs_);
    ASSERT_AT_PROMPT(run, prompt_row);
    run.type("x");
    ASSERT_TRUE(wait_for_text_and_cursor(run, prompt_row, wait_text, appears)) << run.describe();
    run.type("dir /w\r");
    ASSERT_EQ(run.wait_for_exit(whole_run), 0U) << run.describe();
    expect_complete_screen(run, 1, 0x07);
    EXPECT_EQ(run.unread_input(), "dir /w\r");
}

struct BottomCase {
    const char* name;
    const char* fill;  // the console's cells, the one under the cursor included
    TextAttribute startup;
};

void PrintTo(const BottomCase& c, std::ostream* out) { *out << c.name; }

class FromTheBottomRow : public ConsoleCase, public testing::WithParamInterface<BottomCase> {};

// Every row the run brings in at the bottom is blank in the attribute of the
// moment, as the program scrolls the window itself.
TEST_P(FromTheBottomRow, OfAFullConsole) {
    const BottomCase& c = GetParam();
    ConsoleRun run(programs_, std::string("fill ") + c.fill + " lines 24");
    ASSERT_AT_PROMPT(run, 25);
    run.type("\r");
    ASSERT_EQ(run.wait_for_exit(whole_run), 0U) << run.describe();
    EXPECT_EQ(run.row(1), "history 22");
    EXPECT_EQ(run.row(3), "history 24");
    expect_complete_screen(run, 4, c.startup, "$");
    EXPECT_EQ(run.row(24), closing);
    EXPECT_EQ(run.row(25), "");
    for (int r = 4; r <= 25; ++r) {
        for (int col = 1; col <= run.columns(); ++col) {
            ASSERT_EQ(hex(run.attribute(col, r) & background_bits), hex(c.startup & background_bits))
                << "row " << r << " column " << col;
        }
    }
    expect_no_bright_background(run);
}

INSTANTIATE_TEST_SUITE_P(Consoles, FromTheBottomRow,
                         testing::Values(BottomCase{"LightGreyOnBlack", "07", 0x07},
                                         BottomCase{"YellowOnBlue", "1E", 0x1E}),
                         [](const auto& param) { return std::string(param.param.name); });

struct StartupCase {
    const char* name;
    const char* fill;  // the console's cells
    const char* cell;  // the cell under the cursor
    TextAttribute startup;
};

void PrintTo(const StartupCase& c, std::ostream* out) { *out << c.name; }

class StartupCell : public ConsoleCase, public testing::WithParamInterface<StartupCase> {};

// The cell under the cursor gives every colour of the run; its blink does
// not: only the wait text blinks.
TEST_P(StartupCell, GivesTheRunItsColours) {
    const StartupCase& c = GetParam();
    ConsoleRun run(programs_, std::string("fill ") + c.fill + " cell " + c.cell);
    ASSERT_AT_PROMPT(run, prompt_row);
    EXPECT_EQ(hex(run.attribute(1, prompt_row)), hex(with_low_intensity(c.startup)));
    run.type(" ");
    ASSERT_TRUE(wait_for_text_and_cursor(run, prompt_row, wait_text, appears)) << run.describe();
    expect_blinking(watch_the_pause(run), c.startup);
    ASSERT_EQ(run.wait_for_exit(whole_run), 0U) << run.describe();
    expect_complete_screen(run, 1, c.startup);
    EXPECT_EQ(hex(run.attribute(1, 1)), c.cell);  // the title is empty: nothing was written there
    expect_no_bright_background(run, true);
}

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
    ASSERT_AT_PROMPT(run, prompt_row);
    if (GetParam().typed != nullptr) {
        run.type(GetParam().typed);
    } else {
        run.press(GetParam().key, GetParam().control_keys);
    }
    ASSERT_TRUE(wait_for_text_and_cursor(run, prompt_row, wait_text, appears)) << run.describe();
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
