#include "flow/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "flow/texts.h"
#include "names/name_composer.h"
#include "support/expected_screen.h"
#include "support/memory_console.h"

namespace titlomat {
namespace {

using testing_support::closing_row;
using testing_support::complete_rows;
using testing_support::intro_row;
using testing_support::name_row;
using testing_support::prompt_row;
using testing_support::Row;
using testing_support::wrapped;

// The run's times as its behaviour states them, spelled out here and not
// read from the program (flow/run.h), so that a change of them shows: every
// other harness reads the program's.
const std::string calculation_pause = "pause 7000";
const std::string tone_sounded = "tone_on 1000";
const std::string tone_pause = "pause 100";

constexpr ClockReading half_past_noon{12, 34, 56, 78};  // "Ultra Power"

ClockReader fixed(ClockReading t) {
    return [t] { return t; };
}

// The in-memory console keeps every cell's attribute byte.
class MemoryScreen final : public testing_support::ShownScreen {
public:
    explicit MemoryScreen(MemoryConsole& screen) : screen_(screen) {}
    std::string row(int r) const override { return screen_.row_text(r); }
    testing::AssertionResult shows(int column, int row, TextAttribute attr) const override {
        const TextAttribute shown = screen_.cell(column, row).attr;
        if (shown != attr) {
            return testing::AssertionFailure() << "attribute " << int{shown} << ", not " << int{attr};
        }
        return testing::AssertionSuccess();
    }
    int cursor_column() const override { return screen_.cursor_column(); }
    int cursor_row() const override { return screen_.cursor_row(); }

private:
    MemoryConsole& screen_;
};

void expect_rows(MemoryConsole& screen, int first_row, const std::vector<Row>& rows,
                 const std::string& prefix_of_first = "") {
    testing_support::expect_screen(MemoryScreen(screen), first_row, rows, prefix_of_first);
}

std::string name_for(ClockReading t) {
    RandomSource source;
    seed_from_clock(source, fixed(t));
    return compose_name(source);
}

TEST(Run, FreshScreenGivesTheWholeScriptInOrder) {
    MemoryConsole screen(80, 25, 1, 1);
    screen.queue_key('x');
    const int code = run(screen, [&] {
        screen.note("seed");
        return half_past_noon;
    });
    EXPECT_EQ(code, exit_complete);
    expect_rows(screen, 1, complete_rows(0x07, "Ultra Power"));
    EXPECT_EQ(screen.cursor_column(), 1);
    EXPECT_EQ(screen.cursor_row(), closing_row + 1);
    EXPECT_EQ(screen.current_attribute(), screen.startup_attribute());

    std::vector<std::string> expected = {
        "seed", "text " + std::string(title), "line_end", "text " + std::string(credit), "line_end", "line_end"};
    for (const std::string_view line : intro) {
        expected.push_back("text " + std::string(line));
        expected.push_back("line_end");
    }
    const std::vector<std::string> rest = {"line_end",
                                           "text " + std::string(prompt),
                                           "read_key",
                                           "delete_line",
                                           "move_cursor 1," + std::to_string(prompt_row),
                                           "text " + std::string(wait_text),
                                           calculation_pause,
                                           tone_sounded,
                                           tone_pause,
                                           "tone_off",
                                           "delete_line",
                                           "line_end",
                                           "text Ultra Power",
                                           "line_end",
                                           "line_end",
                                           "line_end",
                                           "text " + std::string(closing),
                                           "line_end"};
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(screen.events(), expected);
}

TEST(Run, StartupCellDecidesEveryAttribute) {
    struct Case {
        TextAttribute cell;
        TextAttribute startup;
        TextAttribute wait;
    };
    const Case cases[] = {
        {0x07, 0x07, 0x8F}, {0x87, 0x07, 0x8F},  // a blinking cell: nothing blinks but the wait text
        {0x0F, 0x0F, 0x8F},                      // already bright: the introduction still is not
        {0x1E, 0x1E, 0x9F},                      // yellow on blue: the background stays
        {0xC2, 0x42, 0xCF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "cell " << int{c.cell});
        MemoryConsole screen(80, 25, 1, 1, c.cell);
        screen.queue_key(' ');
        std::string wait_row;
        std::vector<TextAttribute> wait_attrs;
        screen.on_event([&](const std::string& event) {
            if (event == calculation_pause) {
                wait_row = screen.row_text(prompt_row);
                for (int col = 1; col <= static_cast<int>(wait_text.size()); ++col) {
                    wait_attrs.push_back(screen.cell(col, prompt_row).attr);
                }
                EXPECT_EQ(screen.cursor_column(), static_cast<int>(wait_text.size()) + 1);
            }
        });
        EXPECT_EQ(run(screen, fixed(half_past_noon)), exit_complete);
        EXPECT_EQ(screen.startup_attribute(), c.startup);
        EXPECT_EQ(wait_row, wait_text);
        EXPECT_EQ(wait_attrs, std::vector<TextAttribute>(wait_text.size(), c.wait));
        expect_rows(screen, 1, complete_rows(c.startup, "Ultra Power"));
        EXPECT_EQ(screen.current_attribute(), c.startup);
    }
}

TEST(Run, FromTheBottomRowOfAFullScreen) {
    MemoryConsole screen(80, 25, 3, 25);
    for (int r = 1; r <= 24; ++r) {
        screen.put_row(r, "history line " + std::to_string(r), 0x07);
    }
    screen.put_row(25, "$ ", 0x07);
    screen.queue_key('\r');
    const ClockReading midnight{0, 0, 0, 0};
    EXPECT_EQ(run(screen, fixed(midnight)), exit_complete);
    // The run's rows were added below the starting row: the screen went up by
    // as many, and they end just above the cursor's, the bottom one.
    const int first = 25 - closing_row;
    EXPECT_EQ(screen.row_text(1), "history line " + std::to_string(1 + closing_row));
    EXPECT_EQ(screen.row_text(first - 1), "history line 24");
    expect_rows(screen, first, complete_rows(0x07, "Digital Force"), "$");  // the title is empty
    EXPECT_EQ(screen.row_text(24), closing);
    EXPECT_EQ(screen.cursor_row(), 25);
    EXPECT_EQ(screen.cursor_column(), 1);
    EXPECT_EQ(screen.row_text(25), "");
}

// On 20 columns the prompt and the wait text take two rows each: the key
// replaces the one and the name the other, every row of them.
TEST(Run, NarrowScreensWrapAndShiftTheRowsBelow) {
    for (const int columns : {77, 60, 20}) {
        SCOPED_TRACE(columns);
        MemoryConsole screen(columns, 70, 1, 1);
        screen.queue_key('k');
        EXPECT_EQ(run(screen, fixed(half_past_noon)), exit_complete);
        const auto rows = wrapped(complete_rows(0x07, "Ultra Power"), static_cast<std::size_t>(columns));
        expect_rows(screen, 1, rows);
        EXPECT_EQ(screen.cursor_row(), 1 + static_cast<int>(rows.size()));
        EXPECT_EQ(screen.cursor_column(), 1);
    }
    // On 77 columns only the longest introduction line fills its row, and
    // leaves an empty one below it.
    MemoryConsole screen(77, 30, 1, 1);
    screen.queue_key('k');
    run(screen, fixed(half_past_noon));
    EXPECT_EQ(screen.row_text(intro_row + 10), intro[10]);
    EXPECT_EQ(screen.row_text(intro_row + 11), "");
    EXPECT_EQ(screen.row_text(intro_row + 12), intro[11]);
    EXPECT_EQ(screen.row_text(name_row + 1), "Ultra Power");
    EXPECT_EQ(screen.row_text(closing_row + 1), closing);
}

TEST(Run, BreakDuringTheKeyWait) {
    MemoryConsole screen(80, 25, 1, 1);
    screen.on_event([&](const std::string& event) {
        if (event == "read_key") {
            screen.raise_break();
        }
    });
    EXPECT_EQ(run(screen, fixed(half_past_noon)), exit_break);
    EXPECT_EQ(screen.row_text(prompt_row), std::string(prompt) + "^C");
    EXPECT_EQ(screen.cell(static_cast<int>(prompt.size()) + 1, prompt_row).attr, 0x07);
    EXPECT_EQ(screen.cursor_row(), prompt_row + 1);
    EXPECT_EQ(screen.cursor_column(), 1);
    EXPECT_FALSE(screen.break_requested());
    const std::vector<std::string> tail(screen.events().end() - 3, screen.events().end());
    EXPECT_EQ(tail, (std::vector<std::string>{"read_key", "text ^C", "line_end"}));
}

TEST(Run, BreakDuringThePauseIsActedOnAtTheNextLineEnd) {
    MemoryConsole screen(80, 25, 1, 1);
    screen.queue_key('x');
    screen.on_event([&](const std::string& event) {
        if (event == calculation_pause) {
            screen.raise_break();
            screen.queue_key('q');  // typed while waiting: thrown away by the break
        }
    });
    EXPECT_EQ(run(screen, fixed(half_past_noon)), exit_break);
    const std::vector<std::string> tail(screen.events().end() - 9, screen.events().end());
    EXPECT_EQ(tail,
              (std::vector<std::string>{"text " + std::string(wait_text), calculation_pause, tone_sounded, tone_pause,
                                        "tone_off", "delete_line", "line_end", "text ^C", "line_end"}));
    EXPECT_EQ(screen.row_text(prompt_row - 1), "");
    EXPECT_EQ(screen.row_text(prompt_row), "");
    EXPECT_EQ(screen.row_text(name_row), "^C");
    EXPECT_EQ(screen.cell(1, name_row).attr, 0x0F);
    EXPECT_EQ(screen.cursor_row(), name_row + 1);
    EXPECT_EQ(screen.queued_keys(), 0U);
}

TEST(Run, BreakDuringAWriteEndsRightAfterIt) {
    MemoryConsole screen(80, 25, 1, 1);
    screen.queue_key('x');
    screen.on_event([&](const std::string& event) {
        if (event == "text " + std::string(credit)) {
            screen.raise_break();
        }
    });
    EXPECT_EQ(run(screen, fixed(half_past_noon)), exit_break);
    EXPECT_EQ(screen.row_text(2), std::string(credit) + "^C");
    EXPECT_EQ(screen.cursor_row(), 3);
    EXPECT_EQ(std::count(screen.events().begin(), screen.events().end(), "read_key"), 0);
    EXPECT_EQ(screen.queued_keys(), 0U);
}

TEST(Run, OneKeyIsReadAndKeysTypedAheadOrLaterStayQueued) {
    for (const int first_key : {3, 0, int{'a'}, 27}) {  // Ctrl-C as a key is just a key
        SCOPED_TRACE(first_key);
        MemoryConsole screen(80, 25, 1, 1);
        screen.queue_key(first_key);
        screen.queue_key('b');
        screen.on_event([&](const std::string& event) {
            if (event == calculation_pause) {
                screen.queue_key('c');
            }
        });
        EXPECT_EQ(run(screen, fixed(half_past_noon)), exit_complete);
        EXPECT_EQ(std::count(screen.events().begin(), screen.events().end(), "read_key"), 1);
        EXPECT_EQ(screen.queued_keys(), 2U);
        EXPECT_EQ(screen.row_text(name_row), "Ultra Power");
    }
}

TEST(Run, NameDependsOnlyOnTheClock) {
    for (const ClockReading t : {ClockReading{0, 0, 0, 1}, ClockReading{23, 59, 59, 99}}) {
        MemoryConsole screen(80, 25, 1, 1);
        screen.queue_key('z');
        run(screen, fixed(t));
        EXPECT_EQ(screen.row_text(name_row), name_for(t));
    }
    EXPECT_EQ(name_for({0, 0, 0, 1}), "Giga 66");
}

}  // namespace
}  // namespace titlomat
