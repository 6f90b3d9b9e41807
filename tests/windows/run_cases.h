// The Windows cases both harnesses run: under Wine through a terminal
// (wine_run_test.cpp) and on Windows itself in a console of the test's own
// (console_run_test.cpp). Each case is written once here, over the harness's
// fixture `F`, which gives it:
//   F::Run            the program's run: row(), attribute(), cursor_column(),
//                     cursor_row(), cursor_visible(), rows(), columns(),
//                     type(), wait_until() and wait_for_exit()
//   F::key_taken      how long a key may take to end the wait
//   F::whole_run      how long the run may take from its key
//   F::pause_at_least how long the harness sees the pause last, at the least
//   run_after(steps, columns, rows)  the program in a console the helper
//                     (prepare_console.cpp) has run its steps in first
//   at_prompt(run, row)              the prompt on `row`, the key waited for
//   watch_the_pause(run)             how the wait text looked until the
//                     harness saw the pause end
//   expect_blinking(pause, startup)  the wait text blinked as it should
//   describe(run)                    the console as it stands, for a failure
// The cases of one harness alone stay in its file.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flow/run.h"
#include "flow/texts.h"
#include "support/expected_screen.h"
#include "support/shown_words.h"
#include "windows/cell_model.h"

namespace titlomat::windows_cases {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testing_support::closing_row;
using testing_support::intro_row;
using testing_support::is_a_name;
using testing_support::prompt_row;

constexpr milliseconds appears{5000};  // anything the program shows at once
constexpr milliseconds calculation{calculation_ms};

inline std::string hex(int attribute) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", attribute);
    return text;
}

// The harness's console, every cell's colours an attribute.
template <class Run>
class Screen final : public testing_support::ShownScreen {
public:
    explicit Screen(const Run& run) : run_(run) {}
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
    const Run& run_;
};

template <class Run>
void expect_complete_screen(const Run& run, int first, TextAttribute startup, const std::string& before_first = "",
                            std::size_t columns = 80) {
    testing_support::expect_complete_screen(Screen<Run>(run), first, startup, columns, before_first);
}

// No cell keeps bit 7 from the run: the console would show it as a bright
// background. The cell the program started on is as the helper left it.
template <class Run>
void expect_no_bright_background(const Run& run, bool but_the_first_cell = false) {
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
template <class Run>
bool wait_for_text_and_cursor(Run& run, int row, std::string_view text, milliseconds limit) {
    return run.wait_until(
        [&] {
            return run.row(row) == text && run.cursor_visible() && run.cursor_row() == row &&
                   run.cursor_column() == static_cast<int>(text.size()) + 1;
        },
        limit);
}

// Whether any row shows a name.
template <class Run>
bool name_shown(const Run& run) {
    for (int r = 1; r <= run.rows(); ++r) {
        if (is_a_name(run.row(r))) {
            return true;
        }
    }
    return false;
}

// The program's exit code, once it has ended within `limit`.
template <class Run>
std::optional<long> exit_code(Run& run, milliseconds limit) {
    const auto code = run.wait_for_exit(limit);
    return code ? std::optional<long>(static_cast<long>(*code)) : std::nullopt;
}

// The looks of the wait text until the harness saw the pause end, with the
// cursor after it all the while.
struct Pause {
    std::vector<std::pair<Clock::time_point, TextAttribute>> looks;
    bool cursor_stayed = true;
    bool text_as_one = true;  // every cell of the wait text in the same look
    bool rest_steady = true;  // the introduction above it did not change
    std::optional<Clock::time_point> over_at;
};

// The wait text blinks: it starts shown, and switches look about every half
// second, each switch from the look `first_timed` on timed (the first look
// is seen some time into the pause: only the first switch's lateness shows).
inline void expect_looks_alternate(const Pause& pause, TextAttribute startup, std::size_t first_timed) {
    const TextAttribute wait = with_foreground(startup, 143);
    EXPECT_TRUE(pause.cursor_stayed);
    EXPECT_TRUE(pause.text_as_one);
    EXPECT_TRUE(pause.rest_steady);
    ASSERT_GE(pause.looks.size(), 13U) << "the wait text hardly blinked";
    EXPECT_LE(pause.looks.size(), 16U);
    for (std::size_t i = 0; i < pause.looks.size(); ++i) {
        const TextAttribute expected = i % 2 == 0 ? blink_shown(wait) : blink_hidden(wait);
        EXPECT_EQ(hex(pause.looks[i].second), hex(expected)) << "look " << i;
        if (i >= first_timed) {
            const auto step = std::chrono::duration_cast<milliseconds>(pause.looks[i].first - pause.looks[i - 1].first);
            EXPECT_GT(step.count(), i >= 2 ? 300 : 0) << "look " << i;
            EXPECT_LT(step.count(), 700) << "look " << i;
        }
    }
}

// From the prompt of a fresh console to the end: the wait text blinks in its
// place through the pause, and the run leaves its screen.
template <class F>
void complete_run_from_a_fresh_console(F& f, typename F::Run& run) {
    ASSERT_TRUE(f.at_prompt(run, prompt_row));
    EXPECT_EQ(hex(run.attribute(1, prompt_row)), "07");
    run.type("x");
    ASSERT_TRUE(wait_for_text_and_cursor(run, prompt_row, wait_text, F::key_taken)) << f.describe(run);
    const auto wait_seen = Clock::now();
    EXPECT_EQ(run.row(prompt_row - 1), "");
    const Pause pause = f.watch_the_pause(run);
    f.expect_blinking(pause, 0x07);
    ASSERT_TRUE(pause.over_at.has_value()) << f.describe(run);
    EXPECT_GE(*pause.over_at - wait_seen, F::pause_at_least);
    ASSERT_EQ(exit_code(run, F::whole_run), 0) << f.describe(run);
    expect_complete_screen(run, 1, 0x07);
    expect_no_bright_background(run);
}

// Ctrl-C (or Ctrl-Break), by `interrupt`, at the prompt: the break request.
template <class F, class Interrupt>
void interrupted_at_the_prompt(F& f, typename F::Run& run, Interrupt interrupt) {
    ASSERT_TRUE(f.at_prompt(run, prompt_row));
    interrupt(run);
    ASSERT_EQ(exit_code(run, appears), 255) << f.describe(run);
    EXPECT_EQ(run.row(prompt_row), std::string(prompt) + "^C");
    EXPECT_EQ(hex(run.attribute(static_cast<int>(prompt.size()) + 1, prompt_row)), "07");
    EXPECT_EQ(run.cursor_row(), prompt_row + 1);
    EXPECT_EQ(run.cursor_column(), 1);
}

// Ctrl-C in the pause, by `interrupt`: taken when the pause is over.
template <class F, class Interrupt>
void interrupted_in_the_pause(F& f, typename F::Run& run, Interrupt interrupt) {
    ASSERT_TRUE(f.at_prompt(run, prompt_row));
    run.type("x");
    ASSERT_TRUE(wait_for_text_and_cursor(run, prompt_row, wait_text, F::key_taken)) << f.describe(run);
    const auto wait_seen = Clock::now();
    interrupt(run);
    ASSERT_EQ(exit_code(run, F::whole_run), 255) << f.describe(run);
    EXPECT_GE(Clock::now() - wait_seen, calculation - milliseconds(100));
    EXPECT_EQ(run.row(prompt_row), "");
    EXPECT_EQ(run.row(prompt_row + 1), "^C");
    EXPECT_EQ(hex(run.attribute(1, prompt_row + 1)), "0F");
    EXPECT_EQ(run.cursor_row(), prompt_row + 2);
    EXPECT_EQ(run.cursor_column(), 1);
    for (int r = 1; r <= run.rows(); ++r) {
        EXPECT_FALSE(is_a_name(run.row(r))) << "a name on row " << r;
    }
}

// A console full of history, the cursor on its bottom row after "$ ".
struct BottomCase {
    const char* name;
    const char* fill;  // the console's cells, the one under the cursor included
    TextAttribute startup;
    // A console narrower than the run's lines: each goes on over the next row
    // at the window's edge, and the scroll moves rows filled to that edge.
    int columns = 80;
    int rows = 25;
};

inline void PrintTo(const BottomCase& c, std::ostream* out) { *out << c.name; }

// Every row the run brings in at the bottom is blank in the attribute of the
// moment, as the program scrolls the window itself.
template <class F>
void from_the_bottom_row_of_a_full_console(F& f, const BottomCase& c) {
    typename F::Run run =
        f.run_after(std::string("fill ") + c.fill + " lines " + std::to_string(c.rows - 1), c.columns, c.rows);
    ASSERT_TRUE(f.at_prompt(run, c.rows));
    run.type("\r");
    ASSERT_EQ(exit_code(run, F::key_taken + F::whole_run), 0) << f.describe(run);
    // The run's rows end just above the cursor's, the bottom one; the
    // history is above them.
    const auto run_rows =
        testing_support::wrapped(testing_support::complete_rows(c.startup, "?"), static_cast<std::size_t>(c.columns));
    const int first = c.rows - static_cast<int>(run_rows.size());
    ASSERT_GE(first, 4);
    EXPECT_EQ(run.row(first - 3), "history " + std::to_string(c.rows - 3));
    EXPECT_EQ(run.row(first - 1), "history " + std::to_string(c.rows - 1));
    expect_complete_screen(run, first, c.startup, "$", static_cast<std::size_t>(c.columns));
    EXPECT_EQ(run.row(c.rows - 1), run_rows.back().text);
    EXPECT_EQ(run.row(c.rows), "");
    for (int r = first; r <= c.rows; ++r) {
        for (int col = 1; col <= run.columns(); ++col) {
            ASSERT_EQ(hex(run.attribute(col, r) & background_bits), hex(c.startup & background_bits))
                << "row " << r << " column " << col;
        }
    }
    expect_no_bright_background(run);
}

// A console whose cell under the cursor has colours of its own.
struct StartupCase {
    const char* name;
    const char* fill;  // the console's cells
    const char* cell;  // the cell under the cursor
    TextAttribute startup;
};

inline void PrintTo(const StartupCase& c, std::ostream* out) { *out << c.name; }

// The cell under the cursor gives every colour of the run; its blink does
// not: only the wait text blinks.
template <class F>
void startup_cell_gives_the_run_its_colours(F& f, const StartupCase& c) {
    typename F::Run run = f.run_after(std::string("fill ") + c.fill + " cell " + c.cell);
    ASSERT_TRUE(f.at_prompt(run, prompt_row));
    EXPECT_EQ(hex(run.attribute(1, prompt_row)), hex(with_low_intensity(c.startup)));
    run.type(" ");
    ASSERT_TRUE(wait_for_text_and_cursor(run, prompt_row, wait_text, F::key_taken)) << f.describe(run);
    f.expect_blinking(f.watch_the_pause(run), c.startup);
    ASSERT_EQ(exit_code(run, F::whole_run), 0) << f.describe(run);
    expect_complete_screen(run, 1, c.startup);
    EXPECT_EQ(hex(run.attribute(1, 1)), c.cell);  // the title is empty: nothing was written there
    expect_no_bright_background(run, true);
}

// A key, by `press`, ends the wait: the wait text in the prompt's place.
template <class F, class Press>
void any_key_ends_the_wait(F& f, typename F::Run& run, Press press) {
    ASSERT_TRUE(f.at_prompt(run, prompt_row));
    press(run);
    ASSERT_TRUE(wait_for_text_and_cursor(run, prompt_row, wait_text, F::key_taken)) << f.describe(run);
}

}  // namespace titlomat::windows_cases
