// The program as a job: under an interactive bash, started from a shell
// without job control, and stopped and continued mid-run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "e2e/hold_gate.h"
#include "e2e/pty_terminal.h"
#include "e2e/run_checks.h"
#include "flow/texts.h"

namespace titlomat::e2e {
namespace {

// An interactive bash in the terminal, at its first prompt.
class Bash {
public:
    Bash() : term_(launch()) {
        EXPECT_TRUE(term_.wait_for_row(1, "$", appears)) << "no prompt from bash";
        own_modes_ = term_.modes();
    }
    ~Bash() {
        if (job_ > 0) {
            kill(job_, SIGKILL);  // what the old program left stopped
        }
    }
    PtyTerminal& term() { return term_; }
    const termios& own_modes() const { return own_modes_; }
    // A command line, typed and entered; the row it starts on.
    int enter(const std::string& line) {
        const int at = term_.cursor_row();
        term_.type(line + "\r");
        return at;
    }
    // bash's prompt, on a row below `row`.
    bool wait_for_prompt_below(int row) {
        return term_.wait_until([&] { return term_.cursor_row() > row && term_.row(term_.cursor_row()) == "$"; },
                                appears);
    }
    // The first row that shows `text` (that starts with it, for a
    // `line_start`), or 0.
    int row_of(std::string_view text, bool line_start = false) const {
        for (int r = 1; r <= 25; ++r) {
            const auto at = term_.row(r).find(text);
            if (at != std::string::npos && (at == 0 || !line_start)) {
                return r;
            }
        }
        return 0;
    }
    int line_of(std::string_view text) const { return row_of(text, true); }
    std::string screen() const {
        std::string rows;
        for (int r = 1; r <= 25; ++r) {
            rows += "\n" + std::to_string(r) + ": " + term_.row(r);
        }
        return rows;
    }
    // The job's process, from the line bash starts with "[1]" and the pid
    // (as for `cmd &` and `jobs -l`).
    bool learn_job() {
        const auto found = [&] {
            for (int r = 1; r <= 25; ++r) {
                const std::string line = term_.row(r);
                std::size_t at = line.rfind("[1]", 0) == 0 ? 3 : std::string::npos;
                if (at != std::string::npos && at < line.size() && (line[at] == '+' || line[at] == '-')) {
                    ++at;
                }
                at = at == std::string::npos ? at : line.find_first_not_of(' ', at);
                if (at != std::string::npos && line[at] >= '0' && line[at] <= '9') {
                    job_ = static_cast<pid_t>(std::strtol(line.c_str() + at, nullptr, 10));
                    return true;
                }
            }
            return false;
        };
        return term_.wait_until(found, appears);
    }
    // The job's state as the kernel has it: 'T' stopped, 'Z' ended and not
    // yet reaped, 0 gone.
    char job_state() const {
        // Read with one call: the process may go while it is read.
        const int fd = open(("/proc/" + std::to_string(job_) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return '\0';
        }
        char buffer[512];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        close(fd);
        const std::string text(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
        const auto after_name = text.rfind(") ");
        return after_name == std::string::npos ? '\0' : text[after_name + 2];
    }
    void forget_job() { job_ = -1; }

private:
    static Launch launch() {
        Launch l;
        l.program = "/bin/bash";
        l.columns = 160;  // no line of the cases wraps
        l.arguments = {"--norc", "--noprofile", "--noediting", "-i"};
        l.environment = {"PS1=$ ", "HISTFILE=/dev/null", "TERM=xterm"};
        return l;
    }
    PtyTerminal term_;
    termios own_modes_{};
    pid_t job_ = -1;
};

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// After `kill %1`: the job ended by SIGTERM, nothing is left of it, and the
// terminal is bash's again.
void expect_job_killed(Bash& bash) {
    PtyTerminal& term = bash.term();
    bash.enter("kill %1");
    // Reaped by bash: its `wait` returns at once for a job it still takes for
    // stopped, and an ended one is that only once bash has seen it end.
    const bool ended = term.wait_until([&] { return bash.job_state() == '\0'; }, appears);
    ASSERT_TRUE(ended) << "the job is still there, state " << bash.job_state() << bash.screen();
    bash.enter("wait %1; echo \"ended $?\"");
    ASSERT_TRUE(term.wait_until([&] { return bash.line_of("ended ") != 0; }, appears))
        << "wait never returned" << bash.screen();
    EXPECT_EQ(term.row(bash.line_of("ended ")), "ended 143") << bash.screen();
    const int before = bash.line_of("ended ");
    bash.enter("jobs; echo \"jobs listed\"");
    ASSERT_TRUE(term.wait_until([&] { return bash.line_of("jobs listed") != 0; }, appears)) << bash.screen();
    EXPECT_EQ(bash.line_of("jobs listed"), bash.line_of("$ jobs;") + 1) << "a job is left" << bash.screen();
    EXPECT_NE(bash.row_of("Terminated"), 0) << "bash did not report the end" << bash.screen();
    for (int r = before; r <= bash.line_of("jobs listed"); ++r) {
        EXPECT_EQ(term.row(r).find("Stopped"), std::string::npos) << term.row(r);
    }
    EXPECT_TRUE(same_modes(term.modes(), bash.own_modes()));
    EXPECT_TRUE(term.pen_is_reset());
    bash.forget_job();
}

TEST(UnderBash, BackgroundJobKilled) {
    Bash bash;
    bash.enter(quoted(program_under_test()) + " &");
    ASSERT_TRUE(bash.learn_job());
    // It stops on the terminal, waiting for the foreground.
    ASSERT_TRUE(bash.term().wait_until([&] { return bash.job_state() == 'T'; }, appears));
    // As the user would see it, before `kill %1`: bash continues a job it
    // kills only when it has learnt that the job stopped, which it learns a
    // little after the kernel shows the stop (under qemu, after every thread
    // has stopped).
    bool listed_stopped = false;
    for (int attempt = 1; attempt <= 20 && !listed_stopped; ++attempt) {
        const std::string mark = "listed " + std::to_string(attempt);
        bash.enter("jobs -l; echo " + mark);
        ASSERT_TRUE(bash.term().wait_until([&] { return bash.line_of(mark) != 0; }, appears)) << bash.screen();
        listed_stopped = bash.row_of("Stopped") != 0;
    }
    ASSERT_TRUE(listed_stopped) << "bash never listed the job as stopped" << bash.screen();
    EXPECT_FALSE(bash.term().screen_contains(credit));
    expect_job_killed(bash);
}

TEST(UnderBash, StoppedAtThePromptThenKilled) {
    Bash bash;
    bash.enter(quoted(program_under_test()));
    ASSERT_TRUE(bash.term().wait_for_text(prompt, appears));
    bash.term().type("\x1a");
    ASSERT_TRUE(bash.term().wait_until([&] { return bash.row_of("Stopped") != 0; }, appears));
    ASSERT_TRUE(bash.wait_for_prompt_below(bash.row_of("Stopped") - 1));
    EXPECT_TRUE(same_modes(bash.term().modes(), bash.own_modes())) << "in the stop";
    bash.enter("jobs -l");
    ASSERT_TRUE(bash.learn_job()) << bash.screen();
    expect_job_killed(bash);
}

// An asynchronous list in a shell without job control: the job is in the
// foreground's process group, with SIGINT and SIGQUIT ignored, and the shell
// that could tell it apart is gone half a second later.
TEST(UnderBash, AsynchronousListOfAShellWithoutJobControl) {
    Bash bash;
    const std::string status = temporary_file();
    const int typed_at =
        bash.enter("sh -c \"{ " + quoted(program_under_test()) + "; echo exit \\$? >" + status + "; } & sleep 0.5\"");
    // bash's prompt again, once sh is gone.
    EXPECT_TRUE(bash.wait_for_prompt_below(typed_at + 1)) << bash.screen();
    const bool ended = bash.term().wait_until([&] { return file_contents(status) == "exit 1\n"; }, appears);
    const std::string said = file_contents(status);
    std::remove(status.c_str());
    EXPECT_TRUE(ended) << "status file: '" << said << "'";
    EXPECT_FALSE(bash.term().screen_contains(credit));
    EXPECT_FALSE(bash.term().screen_contains(prompt));
    EXPECT_TRUE(same_modes(bash.term().modes(), bash.own_modes()));
    const int refusal = bash.line_of("titlomat: ");
    ASSERT_NE(refusal, 0) << "no line on standard error" << bash.screen();
    EXPECT_EQ(bash.term().row(refusal).rfind("titlomat: cannot take over the terminal: ", 0), 0U)
        << bash.term().row(refusal);
    EXPECT_EQ(bash.term().row(refusal + 1), "$") << "more than one line" << bash.screen();
}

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
    const auto owed = milliseconds(7000) - std::chrono::duration_cast<milliseconds>(ran_before_stop);
    EXPECT_GE(after_continue.count(), owed.count() - 50)
        << "ran " << (milliseconds(7000) - owed).count() << " ms before the stop";
    expect_complete_screen(term, 1);
    expect_restored(term);
}

// With output blocked half-way through the credit line, a stop waits until
// the line is out: nothing is drawn after the restore's reset.
TEST(Stopped, WhileOutputIsBlockedAfterTheWriteIsDone) {
    HoldGate gate({"TITLOMAT_HOLD_WRITE=" + std::string(credit), "TITLOMAT_HOLD_CUT=1"});
    PtyTerminal term(gate.launch());
    gate.started();
    ASSERT_TRUE(gate.wait_held(term, appears)) << "the write after the cut never came";
    term.type("\x1a");
    ASSERT_TRUE(term.wait_until([&] { return gate.interrupted() || signal_pending(term.pid(), SIGTSTP); }, appears))
        << "the suspend key raised nothing";
    gate.release();
    ASSERT_TRUE(term.wait_for_stop(appears));
    term.pump_for(milliseconds(100));
    EXPECT_TRUE(same_modes(term.modes(), term.modes_before()));
    EXPECT_TRUE(left_reset(term.output()));
    ASSERT_EQ(term.row(2), credit) << "the credit line, when the program stopped";
    for (int c = 1; c <= static_cast<int>(credit.size()); ++c) {
        ASSERT_TRUE(term.cell(c, 2).bold) << "column " << c;
    }
    term.signal(SIGCONT);
    ASSERT_TRUE(term.wait_for_row(prompt_row, prompt, appears));
    term.type("x");
    expect_exit(term.wait_for_end(whole_run), 0);
    expect_complete_screen(term, 1);
    expect_restored(term);
}

}  // namespace
}  // namespace titlomat::e2e
