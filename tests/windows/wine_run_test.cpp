// The Windows program under Wine, in a pseudo-terminal against libvterm.
// Each `wine` start gets a fresh console at the terminal's top-left; a console
// set up as earlier programs would leave it comes from the helper, run first
// in the same console by cmd.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "flow/texts.h"
#include "support/expected_screen.h"
#include "support/shown_words.h"
#include "support/spaceless_path.h"
#include "windows/cell_model.h"
#include "windows/wine_terminal.h"

namespace titlomat::wine {
namespace {

using testing_support::is_a_name;

constexpr milliseconds starts{40000};  // Wine's start, slow when many start at once
constexpr milliseconds appears{5000};  // anything the program shows at once
// A key ends the wait at once, but Wine's console takes the first keys after
// its server starts slowly: it starts the desktop process for them, which
// waits seconds for a service before it gives up.
constexpr milliseconds key_taken{20000};
constexpr milliseconds whole_run{20000};  // the 7.1 s of calculation and tone, and slack
constexpr int prompt_row = 17;            // on a fresh 80-column console

// Everything that comes through descriptor `fd` until its end; it is closed.
std::string read_all(int fd) {
    std::string all;
    char buffer[512];
    ssize_t n = 0;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        all.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return all;
}

std::string hex(int attribute) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", attribute);
    return text;
}

// Wine's console, every cell's colours read back as an attribute byte.
class WineScreen final : public testing_support::ShownScreen {
public:
    explicit WineScreen(const WineTerminal& term) : term_(term) {}
    std::string row(int r) const override { return term_.row(r); }
    testing::AssertionResult shows(int column, int row, TextAttribute attr) const override {
        const TextAttribute shown = term_.attribute(column, row);
        if (shown != attr) {
            return testing::AssertionFailure() << "attribute " << hex(shown) << ", not " << hex(attr);
        }
        return testing::AssertionSuccess();
    }
    int cursor_column() const override { return term_.cursor_column(); }
    int cursor_row() const override { return term_.cursor_row(); }

private:
    const WineTerminal& term_;
};

void expect_complete_screen(const WineTerminal& term, int first, TextAttribute startup,
                            const std::string& before_first = "", std::size_t columns = 80) {
    testing_support::expect_complete_screen(WineScreen(term), first, startup, columns, before_first);
}

// The first row that reads `text`, or 0.
int row_of(const WineTerminal& term, std::string_view text) {
    for (int r = 1; r <= term.rows(); ++r) {
        if (term.row(r) == text) {
            return r;
        }
    }
    return 0;
}

// The console never gets bit 7 from the run: it would show as a bright
// background. The cell the program started on is as the helper left it.
void expect_no_bright_background(const WineTerminal& term, bool but_the_first_cell = false) {
    for (int r = 1; r <= term.rows(); ++r) {
        for (int c = 1; c <= term.columns(); ++c) {
            if (but_the_first_cell && r == 1 && c == 1) {
                continue;
            }
            ASSERT_EQ(term.attribute(c, r) & blink_bit, 0) << "row " << r << " column " << c;
        }
    }
}

// `text` on `row`, with the cursor shown just after it.
bool wait_for_text_and_cursor(WineTerminal& term, int row, std::string_view text, milliseconds limit) {
    return term.wait_until(
        [&] {
            return term.row(row) == text && term.cursor_visible() && term.cursor_row() == row &&
                   term.cursor_column() == static_cast<int>(text.size()) + 1;
        },
        limit);
}

// The console as the terminal shows it, for a failure's message: every row
// that is not blank, the cursor, and whether Wine reads keys.
std::string shown(const WineTerminal& term) {
    std::string text = "\n";
    for (int r = 1; r <= term.rows(); ++r) {
        if (!term.row(r).empty()) {
            text += std::to_string(r) + " |" + term.row(r) + "|\n";
        }
    }
    return text + "cursor at column " + std::to_string(term.cursor_column()) + " row " +
           std::to_string(term.cursor_row()) + (term.cursor_visible() ? "" : " (hidden)") +
           (term.reading_keys() ? ", keys read" : ", keys not read") + "; " + std::to_string(term.output().size()) +
           " bytes from Wine";
}

// The prompt on `row`, and the program waiting for its key: keys typed
// before that would be echoed by the terminal, behind the console's back.
testing::AssertionResult wait_for_prompt(WineTerminal& term, int row = prompt_row) {
    if (wait_for_text_and_cursor(term, row, prompt, starts) &&
        term.wait_until([&] { return term.reading_keys(); }, appears)) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "no prompt on row " << row << " with the keys read:" << shown(term);
}

// The looks of the wait text through the pause, until the tone, with the
// cursor after it all the while.
struct Pause {
    std::vector<std::pair<Clock::time_point, TextAttribute>> looks;
    bool cursor_stayed = true;
    bool text_as_one = true;  // every cell of the wait text in the same look
    bool rest_steady = true;  // the introduction above it did not change
    bool tone = false;
};

Pause watch_the_pause(WineTerminal& term) {
    Pause pause;
    const int end = static_cast<int>(wait_text.size());
    const TextAttribute intro = term.attribute(1, 4);
    pause.tone = term.wait_until(
        [&] {
            const TextAttribute look = term.attribute(1, prompt_row);
            if (pause.looks.empty() || pause.looks.back().second != look) {
                pause.looks.emplace_back(Clock::now(), look);
            }
            for (int c = 2; c <= end; ++c) {
                pause.text_as_one = pause.text_as_one && term.attribute(c, prompt_row) == look;
            }
            pause.rest_steady = pause.rest_steady && term.attribute(1, 4) == intro;
            pause.cursor_stayed =
                pause.cursor_stayed &&
                (!term.cursor_visible() || (term.cursor_column() == end + 1 && term.cursor_row() == prompt_row));
            return term.bells() > 0;
        },
        whole_run);
    return pause;
}

// The wait text blinks: it starts and ends shown, and switches look about
// every half second in between.
void expect_blinking(const Pause& pause, TextAttribute startup) {
    const TextAttribute wait = with_foreground(startup, 143);
    ASSERT_TRUE(pause.tone) << "no tone after the pause";
    EXPECT_TRUE(pause.cursor_stayed);
    EXPECT_TRUE(pause.text_as_one);
    EXPECT_TRUE(pause.rest_steady);
    ASSERT_GE(pause.looks.size(), 13U) << "the wait text hardly blinked";
    EXPECT_LE(pause.looks.size(), 16U);
    for (std::size_t i = 0; i < pause.looks.size(); ++i) {
        const TextAttribute expected = i % 2 == 0 ? blink_shown(wait) : blink_hidden(wait);
        EXPECT_EQ(hex(pause.looks[i].second), hex(expected)) << "look " << i;
        if (i >= 1) {
            // The first look was seen some time into the pause: only the
            // first switch's lateness shows.
            const auto step = std::chrono::duration_cast<milliseconds>(pause.looks[i].first - pause.looks[i - 1].first);
            EXPECT_GT(step.count(), i >= 2 ? 300 : 0) << "look " << i;
            EXPECT_LT(step.count(), 700) << "look " << i;
        }
    }
    EXPECT_EQ(pause.looks.size() % 2, 1U) << "left hidden";
}

class WineRun : public testing::Test {
protected:
    void SetUp() override {
        const auto found = programs_from_environment();
        if (!found) {
            GTEST_SKIP() << "TITLOMAT_WINDOWS_EXE is not set; scripts/test sets it to the cross-built titlomat.exe";
        }
        programs_ = *found;
        ASSERT_TRUE(std::filesystem::exists(programs_.exe)) << programs_.exe;
        ASSERT_TRUE(std::filesystem::exists(programs_.prefix + "/drive_c/windows"))
            << "no Wine prefix at " << programs_.prefix << "; scripts/test makes it once with wineboot";
    }

    std::vector<std::string> alone() const { return {programs_.exe}; }
    // The helper's steps, then the program, then the helper's `then` steps
    // if any, in one console. (Wine passes the command on to cmd as it
    // stands: no quotes, so the programs' folder is named without spaces,
    // through a link where its path has one.)
    std::vector<std::string> after_helper(const std::string& steps, const std::string& then = "") const {
        const auto in_folder = [](const std::string& program) {
            const std::filesystem::path path(program);
            return windows_path(testing_support::spaceless(path.parent_path().string()) + "/" +
                                path.filename().string());
        };
        std::string line = in_folder(programs_.helper) + " " + steps + " & " + in_folder(programs_.exe);
        if (!then.empty()) {
            line += " & " + in_folder(programs_.helper) + " " + then;
        }
        return {"cmd", "/c", line};
    }

    // The system's message for error `number`, from the helper run without a
    // console.
    std::string system_message(const std::string& number) const {
        int out[2];
        if (pipe(out) != 0) {
            return {};
        }
        const pid_t child = fork();
        if (child == 0) {
            setsid();
            const int null = open("/dev/null", O_RDWR);
            dup2(null, STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            close(out[0]);
            setenv("WINEPREFIX", programs_.prefix.c_str(), 1);
            setenv("WINEDEBUG", "-all", 1);
            execlp("wine", "wine", programs_.helper.c_str(), "message", number.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        std::string message = read_all(out[0]);
        waitpid(child, nullptr, 0);
        return message;
    }

    Programs programs_;
};

TEST_F(WineRun, CompleteRunFromAFreshConsole) {
    WineTerminal term(programs_, alone());
    ASSERT_TRUE(wait_for_prompt(term));
    EXPECT_EQ(hex(term.attribute(1, prompt_row)), "07");

    term.type("x");
    ASSERT_TRUE(wait_for_text_and_cursor(term, prompt_row, wait_text, key_taken));
    const auto wait_seen = Clock::now();
    EXPECT_EQ(term.row(prompt_row - 1), "");
    const Pause pause = watch_the_pause(term);
    expect_blinking(pause, 0x07);
    ASSERT_TRUE(term.first_bell().has_value());
    EXPECT_GE(*term.first_bell() - wait_seen, milliseconds(6900));

    ASSERT_EQ(term.wait_for_exit(whole_run), 0);
    EXPECT_EQ(term.bells(), 1);
    expect_complete_screen(term, 1, 0x07);
    expect_no_bright_background(term);
    // The pause sleeps: a wait that spun would take its seven seconds of a
    // processor, beside Wine's start.
    EXPECT_LT(term.cpu_ms(), 3500) << "a spinning pause";
}

// The console's input mode, as the run found it, is the console's again at
// the end: the line and echo the next program reads with.
TEST_F(WineRun, LeavesTheInputModeAsFound) {
    WineTerminal term(programs_, after_helper("mode in", "mode in"));
    ASSERT_TRUE(wait_for_prompt(term, prompt_row + 1));
    term.type("x");
    ASSERT_TRUE(term.wait_until([&] { return row_of(term, closing) > 0; }, whole_run)) << "the run never ended";
    ASSERT_EQ(term.wait_for_exit(appears), 0);
    const std::string before = term.row(1);
    ASSERT_EQ(before.rfind("input mode ", 0), 0U) << before;
    EXPECT_EQ(term.row(row_of(term, closing) + 1), before);
}

// A console narrower than the prompt and the wait text (22 columns: each
// takes two rows): the key replaces every row of the prompt, and the name
// every row of the wait text.
TEST_F(WineRun, CompleteRunOnANarrowConsole) {
    constexpr int columns = 22;
    WineTerminal term(programs_, alone(), columns, 70);
    ASSERT_TRUE(term.wait_until([&] { return term.reading_keys(); }, starts));
    term.type("x");
    ASSERT_EQ(term.wait_for_exit(whole_run + key_taken), 0);
    testing_support::expect_complete_screen(WineScreen(term), 1, 0x07, columns);
    expect_no_bright_background(term);
}

TEST_F(WineRun, InterruptAtThePrompt) {
    WineTerminal term(programs_, alone());
    ASSERT_TRUE(wait_for_prompt(term));
    term.type("\x03");  // Ctrl-C
    ASSERT_EQ(term.wait_for_exit(appears), 255);
    EXPECT_EQ(term.row(prompt_row), std::string(prompt) + "^C");
    EXPECT_EQ(hex(term.attribute(static_cast<int>(prompt.size()) + 1, prompt_row)), "07");
    EXPECT_EQ(term.cursor_row(), prompt_row + 1);
    EXPECT_EQ(term.cursor_column(), 1);
    EXPECT_EQ(term.bells(), 0);
}

TEST_F(WineRun, InterruptDuringThePauseIsTakenAfterTheTone) {
    WineTerminal term(programs_, alone());
    ASSERT_TRUE(wait_for_prompt(term));
    term.type("x");
    ASSERT_TRUE(wait_for_text_and_cursor(term, prompt_row, wait_text, key_taken));
    const auto wait_seen = Clock::now();
    term.pump_for(milliseconds(1000));
    term.type("\x03");
    ASSERT_EQ(term.wait_for_exit(whole_run), 255);
    EXPECT_GE(Clock::now() - wait_seen, milliseconds(6900));
    EXPECT_EQ(term.bells(), 1);  // the tone still sounds
    EXPECT_EQ(term.row(prompt_row), "");
    EXPECT_EQ(term.row(prompt_row + 1), "^C");
    EXPECT_EQ(hex(term.attribute(1, prompt_row + 1)), "0F");
    EXPECT_EQ(term.cursor_row(), prompt_row + 2);
    EXPECT_EQ(term.cursor_column(), 1);
    for (int r = 1; r <= term.rows(); ++r) {
        EXPECT_FALSE(is_a_name(term.row(r))) << "a name on row " << r;
    }
}

struct BottomCase {
    const char* name;
    const char* fill;  // the console's cells, the one under the cursor included
    TextAttribute startup;
    // A console narrower than the run's lines: each goes on over the next row
    // at the window's edge, and the scroll moves rows filled to that edge.
    int columns = 80;
    int rows = 25;
};

void PrintTo(const BottomCase& c, std::ostream* out) { *out << c.name; }

class FromTheBottomRow : public WineRun, public testing::WithParamInterface<BottomCase> {};

// Every row the run brings in at the bottom is blank in the attribute of the
// moment, as the program scrolls the window itself.
TEST_P(FromTheBottomRow, OfAFullConsole) {
    const BottomCase& c = GetParam();
    WineTerminal term(programs_, after_helper(std::string("fill ") + c.fill + " lines " + std::to_string(c.rows - 1)),
                      c.columns, c.rows);
    ASSERT_TRUE(term.wait_until([&] { return term.row(c.rows).find(prompt) != std::string::npos; }, starts))
        << "no prompt on the bottom row:" << shown(term);
    ASSERT_TRUE(term.wait_until([&] { return term.reading_keys(); }, appears)) << "keys never read:" << shown(term);
    term.type("\r");
    ASSERT_EQ(term.wait_for_exit(starts), 0);
    // The run's rows end just above the cursor's, the bottom one; the
    // history is above them.
    const auto run_rows =
        testing_support::wrapped(testing_support::complete_rows(c.startup, "?"), static_cast<std::size_t>(c.columns));
    const int first = c.rows - static_cast<int>(run_rows.size());
    ASSERT_GE(first, 4);
    EXPECT_EQ(term.row(first - 3), "history " + std::to_string(c.rows - 3));
    EXPECT_EQ(term.row(first - 1), "history " + std::to_string(c.rows - 1));
    expect_complete_screen(term, first, c.startup, "$", static_cast<std::size_t>(c.columns));
    EXPECT_EQ(term.row(c.rows - 1), run_rows.back().text);
    EXPECT_EQ(term.row(c.rows), "");
    for (int r = first; r <= c.rows; ++r) {
        for (int col = 1; col <= term.columns(); ++col) {
            ASSERT_EQ(hex(term.attribute(col, r) & background_bits), hex(c.startup & background_bits))
                << "row " << r << " column " << col;
        }
    }
    expect_no_bright_background(term);
}

INSTANTIATE_TEST_SUITE_P(Consoles, FromTheBottomRow,
                         testing::Values(BottomCase{"LightGreyOnBlack", "07", 0x07},
                                         BottomCase{"YellowOnBlue", "1E", 0x1E},
                                         BottomCase{"NarrowYellowOnBlue", "1E", 0x1E, 60, 40}),
                         [](const auto& param) { return std::string(param.param.name); });

// On a console of prompt_row rows the prompt comes on the bottom row before
// anything scrolls: its row is deleted there, before the wait text and after
// the tone, and blanked each time in the attribute of the moment, also where
// the console's own cells had another background. That row ends up just above
// the name.
TEST_F(WineRun, RowDeletedOnTheBottomRowTakesTheRunsColours) {
    WineTerminal term(programs_, after_helper("fill 07 cell 30"), 80, prompt_row);
    ASSERT_TRUE(wait_for_prompt(term, prompt_row));
    term.type("x");
    ASSERT_EQ(term.wait_for_exit(whole_run), 0);
    int name_row = 0;
    for (int r = 1; r <= term.rows(); ++r) {
        name_row = is_a_name(term.row(r)) ? r : name_row;
    }
    ASSERT_GT(name_row, 1) << "no name:" << shown(term);
    EXPECT_EQ(term.row(name_row - 1), "");
    for (int col = 1; col <= term.columns(); ++col) {
        ASSERT_EQ(hex(term.attribute(col, name_row - 1) & background_bits), hex(0x30 & background_bits))
            << "column " << col;
    }
}

struct StartupCase {
    const char* name;
    const char* fill;  // the console's cells
    const char* cell;  // the cell under the cursor
    TextAttribute startup;
};

void PrintTo(const StartupCase& c, std::ostream* out) { *out << c.name; }

class StartupCell : public WineRun, public testing::WithParamInterface<StartupCase> {};

// The cell under the cursor gives every colour of the run; its blink does
// not: only the wait text blinks. The console's own attribute stays 0x07.
// (Wine draws a light grey foreground by resetting every colour, and then
// loses a background that it does not send again: the cases keep clear of
// light grey.)
TEST_P(StartupCell, GivesTheRunItsColours) {
    const StartupCase& c = GetParam();
    WineTerminal term(programs_, after_helper(std::string("fill ") + c.fill + " cell " + c.cell));
    ASSERT_TRUE(wait_for_prompt(term));
    EXPECT_EQ(hex(term.attribute(1, prompt_row)), hex(with_low_intensity(c.startup)));
    term.type(" ");
    ASSERT_TRUE(wait_for_text_and_cursor(term, prompt_row, wait_text, key_taken));
    expect_blinking(watch_the_pause(term), c.startup);
    ASSERT_EQ(term.wait_for_exit(whole_run), 0);
    expect_complete_screen(term, 1, c.startup);
    EXPECT_EQ(hex(term.attribute(1, 1)), c.cell);  // the title is empty: nothing was written there
    expect_no_bright_background(term, true);
}

INSTANTIATE_TEST_SUITE_P(Cells, StartupCell,
                         testing::Values(StartupCase{"BlinkingYellowOnBlue", "1E", "9E", 0x1E},
                                         StartupCase{"BlackOnCyan", "07", "30", 0x30}),
                         [](const auto& param) { return std::string(param.param.name); });

struct KeyCase {
    const char* name;
    const char* bytes;
};

void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.name; }

class AnyKey : public WineRun, public testing::WithParamInterface<KeyCase> {};

TEST_P(AnyKey, EndsTheWait) {
    WineTerminal term(programs_, alone());
    ASSERT_TRUE(wait_for_prompt(term));
    term.type(GetParam().bytes);
    EXPECT_TRUE(wait_for_text_and_cursor(term, prompt_row, wait_text, key_taken));
}

INSTANTIATE_TEST_SUITE_P(Keys, AnyKey,
                         testing::Values(KeyCase{"Letter", "q"}, KeyCase{"CursorUp", "\x1b[A"},
                                         KeyCase{"F5", "\x1b[15~"}, KeyCase{"Enter", "\r"}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(WineRun, WithoutAConsole) {
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    const pid_t child = fork();
    if (child == 0) {
        setsid();  // no controlling terminal: Wine has no console to give
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        close(err[0]);
        setenv("WINEPREFIX", programs_.prefix.c_str(), 1);
        setenv("WINEDEBUG", "-all", 1);
        execlp("wine", "wine", programs_.exe.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(err[1]);
    const std::string said = read_all(err[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // One line, ended the Windows way: what could not be opened, and why, in
    // the system's words (the helper asks it for them), without their full
    // stop and line end.
    const std::string lead = "titlomat: no console to run on: cannot open CONOUT$ (error ";
    ASSERT_EQ(said.rfind(lead, 0), 0U) << said;
    const std::size_t number_end = said.find(':', lead.size());
    ASSERT_NE(number_end, std::string::npos) << said;
    const std::string number = said.substr(lead.size(), number_end - lead.size());
    std::string message = system_message(number);
    message.erase(message.find_last_not_of(" \r\n.") + 1);
    ASSERT_FALSE(message.empty()) << "no message for error " << number;
    EXPECT_EQ(said, lead + number + ": " + message + ")\r\n");
}

}  // namespace
}  // namespace titlomat::wine
