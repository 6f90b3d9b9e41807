// The Windows program under Wine, in a pseudo-terminal against libvterm.
// Each `wine` start gets a fresh console at the terminal's top-left; a console
// set up as earlier programs would leave it comes from the helper, run first
// in the same console by cmd. The cases Windows itself runs too are in
// run_cases.h; those of Wine alone are here.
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
#include "windows/run_cases.h"
#include "windows/wine_terminal.h"

namespace titlomat::wine {
namespace {

using namespace windows_cases;

constexpr milliseconds starts{40000};  // Wine's start, slow when many start at once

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

// The first row that reads `text`, or 0.
int row_of(const WineTerminal& term, std::string_view text) {
    for (int r = 1; r <= term.rows(); ++r) {
        if (term.row(r) == text) {
            return r;
        }
    }
    return 0;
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

class WineRun : public testing::Test {
public:
    using Run = WineTerminal;
    // A key ends the wait at once, but Wine's console takes the first keys
    // after its server starts slowly: it starts the desktop process for them,
    // which waits seconds for a service before it gives up.
    static constexpr milliseconds key_taken{20000};
    static constexpr milliseconds whole_run = calculation + milliseconds(tone_ms) + milliseconds(13000);  // and slack
    // The pause from the wait text seen to the tone heard.
    static constexpr milliseconds pause_at_least = calculation - milliseconds(100);

    WineTerminal run_after(const std::string& steps, int columns = 80, int rows = 25) const {
        return WineTerminal(programs_, after_helper(steps), columns, rows);
    }
    // The prompt on `row`, and the program waiting for its key: keys typed
    // before that would be echoed by the terminal, behind the console's back.
    testing::AssertionResult at_prompt(WineTerminal& term, int row) const {
        if (wait_for_text_and_cursor(term, row, prompt, starts) &&
            term.wait_until([&] { return term.reading_keys(); }, appears)) {
            return testing::AssertionSuccess();
        }
        return testing::AssertionFailure() << "no prompt on row " << row << " with the keys read:" << shown(term);
    }
    // The looks of the wait text through the pause, until the tone, with the
    // cursor after it all the while: Wine's console hides the cursor while
    // it redraws.
    Pause watch_the_pause(WineTerminal& term) const {
        Pause pause;
        const int end = static_cast<int>(wait_text.size());
        const TextAttribute intro = term.attribute(1, intro_row);
        term.wait_until(
            [&] {
                const TextAttribute look = term.attribute(1, prompt_row);
                if (pause.looks.empty() || pause.looks.back().second != look) {
                    pause.looks.emplace_back(Clock::now(), look);
                }
                for (int c = 2; c <= end; ++c) {
                    pause.text_as_one = pause.text_as_one && term.attribute(c, prompt_row) == look;
                }
                pause.rest_steady = pause.rest_steady && term.attribute(1, intro_row) == intro;
                pause.cursor_stayed =
                    pause.cursor_stayed &&
                    (!term.cursor_visible() || (term.cursor_column() == end + 1 && term.cursor_row() == prompt_row));
                return term.bells() > 0;
            },
            whole_run);
        pause.over_at = term.first_bell();
        return pause;
    }
    // The wait text blinks until the tone, and ends shown.
    void expect_blinking(const Pause& pause, TextAttribute startup) const {
        ASSERT_TRUE(pause.over_at.has_value()) << "no tone after the pause";
        ASSERT_NO_FATAL_FAILURE(windows_cases::expect_looks_alternate(pause, startup, 1));
        EXPECT_EQ(pause.looks.size() % 2, 1U) << "left hidden";
    }
    std::string describe(const WineTerminal& term) const { return shown(term); }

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
    ASSERT_NO_FATAL_FAILURE(complete_run_from_a_fresh_console(*this, term));
    EXPECT_EQ(term.bells(), 1);
    // The pause sleeps: a wait that spun would take the whole pause of a
    // processor, beside Wine's start.
    EXPECT_LT(term.cpu_ms(), 3500) << "a spinning pause";
}

// The console's input mode, as the run found it, is the console's again at
// the end: the line and echo the next program reads with.
TEST_F(WineRun, LeavesTheInputModeAsFound) {
    WineTerminal term(programs_, after_helper("mode in", "mode in"));
    ASSERT_TRUE(at_prompt(term, prompt_row + 1));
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
    expect_complete_screen(term, 1, 0x07, "", columns);
    expect_no_bright_background(term);
}

TEST_F(WineRun, InterruptAtThePrompt) {
    WineTerminal term(programs_, alone());
    ASSERT_NO_FATAL_FAILURE(interrupted_at_the_prompt(*this, term, [](WineTerminal& t) { t.type("\x03"); }));
    EXPECT_EQ(term.bells(), 0);
}

TEST_F(WineRun, InterruptDuringThePauseIsTakenAfterTheTone) {
    WineTerminal term(programs_, alone());
    ASSERT_NO_FATAL_FAILURE(interrupted_in_the_pause(*this, term, [](WineTerminal& t) {
        t.pump_for(milliseconds(1000));
        t.type("\x03");
    }));
    EXPECT_EQ(term.bells(), 1);  // the tone still sounds
}

class FromTheBottomRow : public WineRun, public testing::WithParamInterface<BottomCase> {};

TEST_P(FromTheBottomRow, OfAFullConsole) { from_the_bottom_row_of_a_full_console(*this, GetParam()); }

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
    ASSERT_TRUE(at_prompt(term, prompt_row));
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

class StartupCell : public WineRun, public testing::WithParamInterface<StartupCase> {};

// The console's own attribute stays 0x07. (Wine draws a light grey foreground
// by resetting every colour, and then loses a background that it does not
// send again: the cases keep clear of light grey.)
TEST_P(StartupCell, GivesTheRunItsColours) { startup_cell_gives_the_run_its_colours(*this, GetParam()); }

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
    const char* bytes = GetParam().bytes;
    any_key_ends_the_wait(*this, term, [bytes](WineTerminal& t) { t.type(bytes); });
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
