// The program as a job: under the interactive shells users run it from,
// started from a shell without job control, and stopped and continued
// mid-run.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "console/terminal_sequences.h"
#include "e2e/hold_gate.h"
#include "e2e/pty_terminal.h"
#include "e2e/run_checks.h"
#include "e2e/shell_session.h"
#include "flow/texts.h"

namespace titlomat::e2e {
namespace {

// The shells users run it from, as the cases start them.
const ShellKind shells[] = {
#if defined(__APPLE__)
    // The system's own, 3.2, which every Mac has; the first bash on the PATH
    // may be a newer one of Homebrew's (scripts/test runs on that).
    {"Bash", {"/bin/bash"}, {"--norc", "--noprofile", "--noediting", "-i"}, "", "kill %1", false, true},
#else
    {"Bash", {"bash"}, {"--norc", "--noprofile", "--noediting", "-i"}, "", "kill %1", false, true},
#endif
    {"Dash", {"dash"}, {"-i"}, "", "kill %1; kill -CONT %1", false, true},
    // Its line editing cannot be switched off: it asks where the cursor is
    // after every prompt. A child's signal that comes while it writes the
    // prompt loses the prompt: the job ends in the foreground, waited for.
    {"BusyBox", {"busybox", "sh"}, {"-i"}, "\x1b[6n", "kill %1; fg", false, true},
    // No line editor, no marks before the prompt, jobs reported at the prompt.
    {"Zsh",
     {"zsh"},
     {"-f", "-i", "+Z", "+o", "promptsp", "+o", "promptcr", "+o", "notify"},
     "",
     "kill %1",
     false,
     false},
    {"Mksh", {"mksh"}, {"-i", "+o", "emacs", "+o", "vi"}, "", "kill %1", true, false, false},
};

std::string shell_name(const testing::TestParamInfo<ShellKind>& info) { return info.param.name; }

class UnderAShell : public testing::TestWithParam<ShellKind> {
protected:
    // scripts/install-test-deps installs every shell; a machine without one
    // skips its cases (macOS has no BusyBox at all).
    void SetUp() override {
        const std::string& shell = GetParam().command[0];
        if (on_path(shell).find('/') != std::string::npos) {
            return;
        }
#if defined(__APPLE__)
        if (shell == "busybox") {
            GTEST_SKIP() << "there is no BusyBox for macOS";
        }
#endif
        TITLOMAT_SKIP_FOR_LACK_OF(shell + " is not installed on this system (docs/packaging.md names its package)");
    }
};

// After the shell's `kill %1` (and SIGCONT or `fg` where the shell sends no
// SIGCONT after it): the shell reports the job ended by SIGTERM and lists no
// job, nothing is left of it, and the terminal is the shell's again.
void expect_job_killed(Shell& shell) {
    ASSERT_TRUE(shell.run(shell.kind().kill_stopped_job));
    std::vector<std::string> reports = shell.said();
    const auto ended = [&] {
        const char state = shell.job_state();
        return state == 'Z' || state == '\0';
    };
    if (shell.kind().may_stop_again_when_killed) {
        ASSERT_TRUE(shell.term().wait_until([&] { return ended() || shell.job_state() == 'T'; }, appears))
            << "the job still runs" << shell.describe();
        if (!ended()) {
            ASSERT_TRUE(shell.run("kill -CONT %1"));
            const std::vector<std::string> said = shell.said();
            reports.insert(reports.end(), said.begin(), said.end());
        }
    }
    ASSERT_TRUE(shell.term().wait_until(ended, appears)) << "the job did not end" << shell.describe();
    ASSERT_TRUE(shell.list_jobs_until(
        [&](const std::vector<std::string>& said) {
            reports.insert(reports.end(), said.begin(), said.end());
            return says_terminated(reports) && !has(said, "[1]");
        },
        "the job ended and gone"));
    // What the shell last knew of the job before (bash reports the stop it
    // learnt only now), and nothing after.
    const auto end =
        std::find_if(reports.begin(), reports.end(), [](const std::string& line) { return says_terminated({line}); });
    EXPECT_FALSE(says_stopped({end, reports.end()})) << "once killed" << shell.describe();
    EXPECT_EQ(shell.job_state(), '\0') << "the shell reported it ended, but did not reap it";
    EXPECT_TRUE(shell.has_own_modes());
    EXPECT_TRUE(shell.term().pen_is_reset());
    shell.forget_job();
}

// A background job: it stops on the terminal, waiting for the foreground,
// and the shell's `kill %1` ends it there.
TEST_P(UnderAShell, BackgroundJobKilled) {
    Shell shell(GetParam());
    ASSERT_TRUE(shell.started());
    // The shell's `wait` returns once the job has stopped: the shell has
    // the news before its prompt.
    ASSERT_TRUE(shell.run(quoted(program_under_test()) + " & wait"));
    ASSERT_TRUE(shell.learn_job());
    ASSERT_TRUE(shell.term().wait_until([&] { return shell.job_state() == 'T'; }, appears));
    // As the user would see it, before `kill %1`: a shell continues a job it
    // kills only when it has learnt that the job stopped, which it learns a
    // little after the kernel shows the stop (under qemu, after every thread
    // has stopped).
    ASSERT_TRUE(shell.list_jobs_until(says_stopped, "the job as stopped"));
    EXPECT_FALSE(shell.term().screen_contains(credit));
    expect_job_killed(shell);
}

// The program has run to its end in the shell's foreground: the shell's
// prompt back, the closing line shown, status 0, and the shell's modes and a
// plain pen on the terminal.
void expect_complete_run(Shell& shell) {
    ASSERT_TRUE(shell.at_prompt(whole_run));
    EXPECT_TRUE(shell.term().screen_contains(closing)) << shell.describe();
    // However often it was stopped, nothing of its prompt or wait text is
    // left over.
    EXPECT_FALSE(shell.term().screen_contains(prompt)) << "left over" << shell.describe();
    EXPECT_FALSE(shell.term().screen_contains(wait_text)) << "left over" << shell.describe();
    ASSERT_TRUE(shell.run("echo \"ended $?\""));
    EXPECT_EQ(shell.said(), std::vector<std::string>{"ended 0"}) << shell.describe();
    EXPECT_TRUE(shell.has_own_modes()) << "at the end";
    EXPECT_TRUE(shell.term().pen_is_reset());
}

testing::AssertionResult left_to_the_shell(Shell& shell, std::string_view line);

// The program started from the shell and stopped with the suspend key at its
// own prompt: the shell's prompt back, the job said to be stopped, and the
// shell's modes on the terminal.
testing::AssertionResult stop_at_the_programs_prompt(Shell& shell) {
    if (testing::AssertionResult entered = shell.enter(quoted(program_under_test())); !entered) {
        return entered;
    }
    if (testing::AssertionResult shown = shell.term().wait_for_text(prompt, appears); !shown) {
        return shown;
    }
    shell.term().type("\x1a");
    if (testing::AssertionResult back = shell.at_prompt(); !back) {
        return back;
    }
    if (!says_stopped(shell.said())) {
        return testing::AssertionFailure() << "the shell did not say the job stopped; " << shell.describe();
    }
    if (testing::AssertionResult modes = shell.has_own_modes(); !modes) {
        return modes << " in the stop";
    }
    return left_to_the_shell(shell, prompt);
}

// In a stop the program's row is the shell's: nothing of the run's `line`
// is left for the shell's lines to land beside.
testing::AssertionResult left_to_the_shell(Shell& shell, std::string_view line) {
    if (shell.term().screen_contains(line)) {
        return testing::AssertionFailure() << "the run's line left in the stop" << shell.describe();
    }
    return testing::AssertionSuccess();
}

// Back in the foreground after a stop: the run's `line` drawn again where
// the shell left the cursor, in its attributes, the cursor after it.
testing::AssertionResult drawn_again(Shell& shell, std::string_view line, bool bold, bool blink) {
    PtyTerminal& term = shell.term();
    if (!term.wait_until([&] { return term.row(term.cursor_row()) == line; }, appears)) {
        return testing::AssertionFailure() << "not drawn again at the cursor" << shell.describe();
    }
    for (int column = 1; column <= static_cast<int>(line.size()); ++column) {
        const CellView cell = term.cell(column, term.cursor_row());
        if (cell.bold != bold || cell.blink != blink) {
            return testing::AssertionFailure() << "column " << column << " drawn otherwise" << shell.describe();
        }
    }
    if (term.cursor_column() != static_cast<int>(line.size()) + 1) {
        return testing::AssertionFailure() << "the cursor not after it" << shell.describe();
    }
    return testing::AssertionSuccess();
}

// Stopped with the suspend key at the program's prompt, then killed.
TEST_P(UnderAShell, StoppedAtThePromptThenKilled) {
    Shell shell(GetParam());
    ASSERT_TRUE(shell.started());
    ASSERT_TRUE(stop_at_the_programs_prompt(shell)) << "under " << GetParam().name;
    ASSERT_TRUE(shell.learn_job());
    expect_job_killed(shell);
}

// The bracketed-paste switch the program writes each time it waits for the
// key: taken up again after a stop, it waits again.
std::size_t paste_switches(const PtyTerminal& term) {
    std::size_t count = 0;
    for (auto at = term.output().find(sequences::paste_on); at != std::string::npos;
         at = term.output().find(sequences::paste_on, at + 1)) {
        ++count;
    }
    return count;
}

// Ctrl-Z at the prompt, `fg`: the program takes the terminal again and
// runs to its end, and the shell has its modes back at each step.
TEST_P(UnderAShell, StoppedAtThePromptThenBroughtBack) {
    Shell shell(GetParam());
    ASSERT_TRUE(shell.started());
    ASSERT_TRUE(stop_at_the_programs_prompt(shell)) << "under " << GetParam().name;
    const std::size_t switches = paste_switches(shell.term());
    ASSERT_TRUE(shell.enter("fg"));
    ASSERT_TRUE(shell.term().wait_until([&] { return paste_switches(shell.term()) > switches; }, appears))
        << "the program never waited for the key again";
    EXPECT_TRUE(drawn_again(shell, prompt, false, false));
    shell.term().type("x");
    expect_complete_run(shell);
}

// The program started from the shell by `line` and in its pause: a key at
// its prompt, and the wait text shown.
testing::AssertionResult pause_under(Shell& shell, const std::string& line) {
    if (testing::AssertionResult entered = shell.enter(line); !entered) {
        return entered;
    }
    if (testing::AssertionResult shown = shell.term().wait_for_text(prompt, appears); !shown) {
        return shown << shell.describe();
    }
    shell.term().type("x");
    return shell.term().wait_for_text(wait_text, appears) << shell.describe();
}

// Ctrl-Z in the pause and `fg`, twice: each time the wait text's row is
// the shell's in the stop and the wait text is back at the cursor after it,
// and the run ends as it would have without the stops.
TEST_P(UnderAShell, StoppedInThePauseThenBroughtBack) {
    Shell shell(GetParam());
    ASSERT_TRUE(shell.started());
    ASSERT_TRUE(pause_under(shell, quoted(program_under_test())));
    for (int stop = 1; stop <= 2; ++stop) {
        SCOPED_TRACE("stop " + std::to_string(stop));
        shell.term().type("\x1a");
        ASSERT_TRUE(shell.at_prompt());
        ASSERT_TRUE(says_stopped(shell.said())) << shell.describe();
        EXPECT_TRUE(left_to_the_shell(shell, wait_text));
        ASSERT_TRUE(shell.enter("fg"));
        ASSERT_TRUE(drawn_again(shell, wait_text, true, true));
    }
    expect_complete_run(shell);
}

// A line typed in the pause: the shell runs it once the program has ended,
// unless the quit or the suspend key came after it, which throw it away as
// they do for any program.
TEST_P(UnderAShell, LineTypedInThePause) {
    struct Then {
        const char* name;
        const char* key;  // after the line, or nullptr
        bool stops;
    };
    for (const Then then :
         {Then{"no key", nullptr, false}, Then{"the quit key", "\x1c", false}, Then{"the suspend key", "\x1a", true}}) {
        SCOPED_TRACE(then.name);
        Shell shell(GetParam());
        ASSERT_TRUE(shell.started());
        ASSERT_TRUE(pause_under(shell, quoted(program_under_test())));
        const std::size_t from = shell.entered_at();
        shell.term().type("echo TYPED-$((6*7))\r");
        const auto ran = [&] { return shell.term().output().find("TYPED-42", from) != std::string::npos; };
        if (then.key == nullptr) {
            ASSERT_TRUE(shell.term().wait_until(ran, whole_run)) << "the line never ran" << shell.describe();
            const std::string& out = shell.term().output();
            EXPECT_LT(out.find(closing, from), out.find("TYPED-42", from)) << "ran before the program ended";
            EXPECT_TRUE(shell.has_own_modes());
            continue;
        }
        shell.term().type(then.key);
        // A line still queued would be read at once, after this prompt.
        ASSERT_TRUE(shell.at_prompt());
        ASSERT_TRUE(shell.run("echo marker"));
        EXPECT_EQ(shell.said(), std::vector<std::string>{"marker"}) << shell.describe();
        EXPECT_FALSE(ran()) << "the line ran" << shell.describe();
        if (then.stops) {
            ASSERT_TRUE(shell.enter("fg"));
            expect_complete_run(shell);
            EXPECT_FALSE(ran()) << "the line ran" << shell.describe();
        }
    }
}

// With SIGINT and SIGQUIT ignored by the user's own trap the program is
// still in the foreground with the terminal on its standard input, and
// runs: in the interactive shell, and in a shell without job control
// started from it.
TEST_P(UnderAShell, RunsWithInterruptAndQuitIgnoredByATrap) {
    for (const bool nested : {false, true}) {
        SCOPED_TRACE(nested ? "in a shell without job control" : "in the interactive shell");
        Shell shell(GetParam());
        ASSERT_TRUE(shell.started());
        const std::string script = "trap '' INT QUIT; " + quoted(program_under_test());
        ASSERT_TRUE(shell.enter(nested ? shell.non_interactive(script) : script));
        ASSERT_TRUE(shell.term().wait_for_text(prompt, appears)) << "under " << GetParam().name;
        shell.term().type("x");
        expect_complete_run(shell);
    }
}

// An asynchronous list in a shell without job control: the job is in the
// foreground's process group, with SIGINT and SIGQUIT ignored and standard
// input from /dev/null, and the shell that could tell it apart is gone half
// a second later. It is refused with one line. (The program is that
// shell's asynchronous list as a simple command: bash ignores the signals
// for no other. sh runs it to write its status, as it was started.)
TEST_P(UnderAShell, AsynchronousListOfAShellWithoutJobControl) {
    Shell shell(GetParam());
    ASSERT_TRUE(shell.started());
    const std::string status = temporary_file();
    const RemovedAtEnd status_removed(status);
    // The program's path in double quotes within sh's single ones: it may hold spaces.
    const std::string script =
        "sh -c '\\\"" + program_under_test() + "\\\"; echo exit \\$? >" + status + "' & sleep 0.5";
    ASSERT_TRUE(shell.enter(shell.non_interactive(script)));
    // Its line may come after the shell's prompt: the shell does not wait.
    const auto refused = [&] {
        const std::string& out = shell.term().output();
        const std::size_t at = out.find("titlomat: ", shell.entered_at());
        return at != std::string::npos && out.find('\n', at) != std::string::npos;
    };
    const bool ended = shell.term().wait_until(
        [&] { return file_contents(status) == "exit 1\n" && shell.prompt_written() && refused(); }, appears);
    const std::string said = file_contents(status);
    ASSERT_TRUE(ended) << "status file: '" << said << "'";
    const std::vector<std::string> lines = shell.written_since_entered();
    ASSERT_EQ(lines.size(), 1U) << "more than the one line" << shell.describe();
    EXPECT_EQ(lines[0].rfind("titlomat: cannot take over the terminal: ", 0), 0U) << lines[0];
    EXPECT_FALSE(shell.term().screen_contains(credit));
    EXPECT_FALSE(shell.term().screen_contains(prompt));
    EXPECT_TRUE(shell.has_own_modes());
}

// Stopped in the pause with SIGTTOU ignored (the user's own trap), then
// `bg`: continued in the background, the program leaves the terminal
// alone, stopped again as the shell lists it, until `fg`, which has it draw
// its line again once, and then completes.
TEST_P(UnderAShell, ContinuedInTheBackgroundWithTheOutputStopIgnored) {
    Shell shell(GetParam());
    ASSERT_TRUE(shell.started());
    const std::string run_it = quoted(program_under_test());
    ASSERT_TRUE(pause_under(shell, GetParam().hands_on_ignored_ttou ? "trap '' TTOU; " + run_it
                                                                    : "sh -c \"trap '' TTOU; exec " + run_it + "\""));
    shell.term().type("\x1a");
    ASSERT_TRUE(shell.at_prompt());
    ASSERT_TRUE(says_stopped(shell.said())) << shell.describe();
    ASSERT_TRUE(shell.learn_job());
    // Until the job stops again, or ends.
    ASSERT_TRUE(shell.run("bg; wait"));
    const std::size_t continued_at = shell.entered_at();
    ASSERT_TRUE(shell.term().wait_until([&] { return shell.job_state() == 'T'; }, appears)) << "never stopped again";
    ASSERT_TRUE(shell.list_jobs_until(says_stopped, "the job stopped again"));
    // Its modes, no drawing over the shell's lines, the line typed next
    // echoed once by the terminal.
    EXPECT_TRUE(shell.has_own_modes()) << "in the background";
    ASSERT_TRUE(shell.run("echo once"));
    EXPECT_EQ(shell.said(), std::vector<std::string>{"once"}) << shell.describe();
    std::string written = shell.term().output().substr(continued_at);
    const std::string& asked = GetParam().after_prompt;
    for (auto at = asked.empty() ? std::string::npos : written.find(asked); at != std::string::npos;
         at = written.find(asked, at)) {
        written.erase(at, asked.size());
    }
    EXPECT_EQ(written.find_first_of("\x1b\a"), std::string::npos)
        << "the program wrote in the background: " << shown_bytes(written);
    std::size_t echoes = 0;
    for (auto at = written.find("echo once"); at != std::string::npos; at = written.find("echo once", at + 1)) {
        ++echoes;
    }
    EXPECT_EQ(echoes, 1U) << shown_bytes(written);
    EXPECT_TRUE(shell.term().pen_is_reset());
    ASSERT_TRUE(shell.enter("fg"));
    const std::size_t brought_back_at = shell.entered_at();
    expect_complete_run(shell);
    // The continue of `bg` is spent on the stop in the background: `fg`
    // draws the wait text again once, not once for each.
    std::size_t drawn = 0;
    const std::string& out = shell.term().output();
    for (auto at = out.find(wait_text, brought_back_at); at != std::string::npos; at = out.find(wait_text, at + 1)) {
        ++drawn;
    }
    EXPECT_EQ(drawn, 1U) << shell.describe();
    shell.forget_job();
}

// The user changes the modes while the program is stopped: ^G as the
// interrupt key, IXON off. Brought back, the program takes them as the
// terminal's: ^G breaks the run, and both are still set at the end. Not
// under mksh, whose `fg` sets the modes the job stopped with back before it
// continues it, as the manual page says: ^C is the break request still.
TEST_P(UnderAShell, ModesChangedWhileStoppedAreKept) {
    Shell shell(GetParam());
    ASSERT_TRUE(shell.started());
    ASSERT_TRUE(stop_at_the_programs_prompt(shell)) << "under " << GetParam().name;
    ASSERT_TRUE(shell.run("stty intr ^G -ixon"));
    const std::size_t switches = paste_switches(shell.term());
    ASSERT_TRUE(shell.enter("fg"));
    ASSERT_TRUE(shell.term().wait_until([&] { return paste_switches(shell.term()) > switches; }, appears))
        << "the program never waited for the key again";
    if (!GetParam().keeps_modes_changed_while_stopped) {
        EXPECT_EQ(shell.term().modes().c_cc[VINTR], '\x03') << "the change kept";
        shell.term().type("\x03");
        ASSERT_TRUE(shell.at_prompt()) << "^C was no break";
        EXPECT_TRUE(has(shell.said(), break_echo)) << shell.describe();
        return;
    }
    shell.term().type("\x07");
    ASSERT_TRUE(shell.at_prompt()) << "^G was no break";
    EXPECT_TRUE(has(shell.said(), break_echo)) << shell.describe();
    EXPECT_FALSE(shell.term().screen_contains(wait_text));
    ASSERT_TRUE(shell.run("echo \"ended $?\""));
    EXPECT_EQ(shell.said(), std::vector<std::string>{"ended 255"}) << shell.describe();
    const termios left = shell.term().modes();
    EXPECT_EQ(left.c_cc[VINTR], '\x07');
    EXPECT_EQ(left.c_iflag & IXON, 0U);
    EXPECT_TRUE(shell.term().pen_is_reset());
}

// The break ends one run with status 255, not by the interrupt signal, so
// the shell does not take it for its own: in a loop of the interactive shell
// the next run starts, and a loop that tests the status ends.
TEST_P(UnderAShell, BreakInALoop) {
    Shell shell(GetParam());
    ASSERT_TRUE(shell.started());
    const auto runs = [&] {
        std::size_t count = 0;
        const std::string& out = shell.term().output();
        for (auto at = out.find(prompt, shell.entered_at()); at != std::string::npos; at = out.find(prompt, at + 1)) {
            ++count;
        }
        return count;
    };
    ASSERT_TRUE(shell.enter("for i in 1 2; do " + quoted(program_under_test()) + "; echo \"run $i ended $?\"; done"));
    for (std::size_t run = 1; run <= 2; ++run) {
        ASSERT_TRUE(shell.term().wait_until([&] { return runs() == run; }, appears))
            << "run " << run << shell.describe();
        ASSERT_TRUE(wait_for_paste_on(shell.term(), shell.term().output().rfind(prompt)));
        shell.term().type("\x03");
    }
    ASSERT_TRUE(shell.at_prompt());
    EXPECT_TRUE(has(shell.said(), "run 1 ended 255")) << shell.describe();
    EXPECT_TRUE(has(shell.said(), "run 2 ended 255")) << shell.describe();
    ASSERT_TRUE(shell.enter("while " + quoted(program_under_test()) + "; do :; done; echo \"loop ended $?\""));
    ASSERT_TRUE(shell.term().wait_until([&] { return runs() == 1; }, appears)) << shell.describe();
    ASSERT_TRUE(wait_for_paste_on(shell.term(), shell.term().output().rfind(prompt)));
    shell.term().type("\x03");
    ASSERT_TRUE(shell.at_prompt());
    EXPECT_TRUE(has(shell.said(), "loop ended 0")) << shell.describe();
    EXPECT_EQ(runs(), 1U);
    EXPECT_TRUE(shell.has_own_modes());
}

INSTANTIATE_TEST_SUITE_P(Shells, UnderAShell, testing::ValuesIn(shells), shell_name);

// A stop in the pause stops the calculation: the time it ran before the stop
// counts, the time stopped does not.
TEST(Stopped, InThePauseThePauseWaitsToo) {
    PtyTerminal term(Launch{});
    ASSERT_TRUE(term.wait_for_row(prompt_row, prompt, appears));
    term.type("x");
    ASSERT_TRUE(term.wait_for_row(prompt_row, wait_text, appears));
    const auto wait_seen = Clock::now();
    term.pump_for(milliseconds(1000));
    term.type("\x1a");
    ASSERT_TRUE(term.wait_for_stop(appears));
    const auto ran_before_stop = *term.stopped_at() - wait_seen;
    term.pump_for(milliseconds(3000));
    EXPECT_EQ(term.bells(), 0);
    const auto continued = Clock::now();
    term.signal(SIGCONT);
    expect_exit(term.wait_for_end(whole_run), 0);
    ASSERT_TRUE(term.first_bell().has_value());
    const auto after_continue = std::chrono::duration_cast<milliseconds>(*term.first_bell() - continued);
    const auto owed = calculation - std::chrono::duration_cast<milliseconds>(ran_before_stop);
    EXPECT_GE(after_continue.count(), owed.count() - 50)
        << "ran " << (calculation - owed).count() << " ms before the stop";
    expect_complete_screen(term, 1);
    expect_restored(term);
}

}  // namespace
}  // namespace titlomat::e2e
