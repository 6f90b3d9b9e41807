// A fixture of the job cases: an interactive shell in the pseudo-terminal,
// driven line by line as a user types at its prompt, and what each line made
// it say.
#pragma once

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

#include "e2e/pty_terminal.h"
#include "e2e/run_checks.h"

namespace titlomat::e2e {

// A shell with job control, as the case starts it: interactive, without
// start-up files, and without line editing where it can do without.
struct ShellKind {
    const char* name;
    std::vector<std::string> command;      // the program (found on PATH, unless a path) and what makes it a shell
    std::vector<std::string> interactive;  // and then an interactive one
    std::string after_prompt;              // what it writes after each prompt
    // What ends the stopped job 1 by SIGTERM. Linux leaves a stopped process
    // stopped whatever it is sent but SIGKILL and SIGCONT: bash's and zsh's
    // `kill %1` send SIGCONT after the signal, dash's none (the user
    // continues the job), mksh's before it.
    const char* kill_stopped_job;
    // Continued before the signal comes, the job may stop again in the
    // background first and stay stopped, as any job would that the terminal
    // stops: the user continues it once more.
    bool may_stop_again_when_killed;
    // Its own `trap '' TTOU` reaches the commands it runs (zsh refuses the
    // trap, mksh gives its jobs the default again): elsewhere sh sets it.
    bool hands_on_ignored_ttou;
    // Its `fg` leaves the modes as they are now (mksh sets those the job
    // stopped with, undoing what the user changed meanwhile).
    bool keeps_modes_changed_while_stopped = true;
};

inline void PrintTo(const ShellKind& kind, std::ostream* out) { *out << kind.name; }

// The program `name` names: the first on the PATH, or the path itself; empty
// where there is none.
inline std::string on_path(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        return access(name.c_str(), X_OK) == 0 ? name : std::string();
    }
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    for (std::size_t from = 0; from <= dirs.size();) {
        const std::size_t to = std::min(dirs.find(':', from), dirs.size());
        const std::string candidate = dirs.substr(from, to - from) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        from = to + 1;
    }
    return name;
}

inline bool has(const std::vector<std::string>& lines, std::string_view text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
}
// How the shells list a stopped job, and one that SIGTERM ended.
inline bool says_stopped(const std::vector<std::string>& lines) {
    return has(lines, "Stopped") || has(lines, "suspended");
}
inline bool says_terminated(const std::vector<std::string>& lines) {
    return has(lines, "Terminated") || has(lines, "terminated");
}

inline std::string quoted(const std::string& path) { return "'" + path + "'"; }

// The shell in the terminal. Each line is typed only once the shell has
// written its prompt for it, and what the line made the shell and its
// commands write is read from the bytes between that line and the next
// prompt, whatever the screen scrolled.
class Shell {
public:
    static constexpr std::string_view prompt_mark = "$ ";  // PS1

    explicit Shell(const ShellKind& kind) : kind_(kind), rc_(temporary_file()), term_(launch(kind, rc_)) {
        at_first_prompt_ = on_path(kind.command[0]).find('/') == std::string::npos
                               ? testing::AssertionFailure() << kind.command[0] << " is not installed"
                               : at_prompt();
        own_modes_ = term_.modes();
    }
    ~Shell() {
        // What the cases left behind: a job, or what runs in the foreground.
        if (job_ > 0) {
            kill(-job_, SIGKILL);
        }
        if (const pid_t group = term_.foreground_group(); group > 0 && group != term_.pid()) {
            kill(-group, SIGKILL);
        }
        std::remove(rc_.c_str());
    }
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    PtyTerminal& term() { return term_; }
    const ShellKind& kind() const { return kind_; }
    const termios& own_modes() const { return own_modes_; }
    // The shell's own modes on the terminal, once it has set them: it may
    // write its prompt first.
    testing::AssertionResult has_own_modes() {
        testing::AssertionResult same = testing::AssertionFailure();
        term_.wait_until([&] { return static_cast<bool>(same = same_modes(term_.modes(), own_modes_)); }, appears);
        return same;
    }
    // The shell came up to its first prompt.
    const testing::AssertionResult& started() const { return at_first_prompt_; }
    // The command that starts this shell without job control, to run `script`.
    std::string non_interactive(const std::string& script) const {
        std::string line = quoted(on_path(kind_.command[0]));
        for (std::size_t i = 1; i < kind_.command.size(); ++i) {
            line += " " + kind_.command[i];
        }
        return line + " -c \"" + script + "\"";
    }

    // The shell's prompt, written after the line entered last (after the
    // shell's start, before any), with nothing after it: the shell reads.
    testing::AssertionResult at_prompt(milliseconds limit = appears) {
        return term_.wait_until([&] { return waits_at_prompt(); }, limit) << describe();
    }
    // Where the output stood when the last line was entered.
    std::size_t entered_at() const { return typed_at_; }
    // A prompt written after the line entered last, whatever came after it.
    bool prompt_written() const { return prompt_after(typed_at_) != std::string::npos; }
    // Enters `line` at the shell's prompt.
    testing::AssertionResult enter(const std::string& line) {
        if (line.find(prompt_mark) != std::string::npos) {
            return testing::AssertionFailure() << "a line that shows the prompt: " << line;
        }
        if (auto ready = at_prompt(); !ready) {
            return ready << "\n(before entering: " << line << ")";
        }
        typed_at_ = term_.output().size();
        term_.type(line + "\r");
        return testing::AssertionSuccess();
    }
    // Enters `line` and waits until the shell is back at its prompt.
    testing::AssertionResult run(const std::string& line, milliseconds limit = appears) {
        if (auto entered = enter(line); !entered) {
            return entered;
        }
        return at_prompt(limit) << "\n(after: " << line << ")";
    }
    // The lines written after the line entered last, up to the prompt after
    // it (or all there are): what the command and the shell said, without
    // the line's echo.
    std::vector<std::string> said() const { return lines_since_entered(prompt_after(typed_at_)); }
    // Every line written since the line entered last, without the line's
    // echo, the shell's prompts and empty lines: what came from elsewhere.
    std::vector<std::string> written_since_entered() const {
        std::vector<std::string> lines;
        for (std::string line : lines_since_entered(std::string::npos)) {
            while (line.rfind(prompt_mark, 0) == 0) {  // the prompts
                line.erase(0, prompt_mark.size());
                if (line.rfind(kind_.after_prompt, 0) == 0) {
                    line.erase(0, kind_.after_prompt.size());
                }
            }
            if (!line.empty()) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    // The job's process group, as `jobs -p` lists it.
    testing::AssertionResult learn_job() {
        if (auto ran = run("jobs -p"); !ran) {
            return ran;
        }
        for (const std::string& line : said()) {
            for (std::size_t at = 0; at < line.size();) {
                const std::size_t from = line.find_first_not_of(' ', at);
                const std::size_t to = std::min(line.find(' ', from), line.size());
                if (from == std::string::npos) {
                    break;
                }
                const std::string word = line.substr(from, to - from);
                if (word.find_first_not_of("0123456789") == std::string::npos) {
                    job_ = static_cast<pid_t>(std::strtol(word.c_str(), nullptr, 10));
                    return testing::AssertionSuccess();
                }
                at = to;
            }
        }
        return testing::AssertionFailure() << "`jobs -p` listed no job; " << describe();
    }
    // `jobs`, again and again, until what it and the shell say holds `done`.
    // Each time after a command the shell waits for: bash now and then learns
    // of a change in a job only when it next waits for a child.
    testing::AssertionResult list_jobs_until(const std::function<bool(const std::vector<std::string>&)>& done,
                                             const char* what) {
        const auto deadline = Clock::now() + appears;
        while (Clock::now() < deadline) {
            if (auto ran = run("sh -c :; jobs"); !ran) {
                return ran;
            }
            if (done(said())) {
                return testing::AssertionSuccess();
            }
        }
        return testing::AssertionFailure() << "the shell never listed " << what << "; " << describe();
    }
    char job_state() const { return process_state(job_); }
    void forget_job() { job_ = -1; }

    std::string describe() const {
        const auto state_of = [](pid_t pid) {
            const char state = process_state(pid);
            return state == '\0' ? std::string("gone") : std::string(1, state);
        };
        std::string text = "\nunder " + std::string(kind_.name) + " (state " + state_of(term_.pid()) +
                           "), the terminal's foreground group " + std::to_string(term_.foreground_group());
        if (job_ > 0) {
            text += ", job " + std::to_string(job_) + " in state " + state_of(job_);
        }
        return text + "; " + term_.describe();
    }

private:
    static Launch launch(const ShellKind& kind, const std::string& rc) {
        // mksh takes no PS1 from the environment for root: its start-up
        // file sets it.
        if (FILE* file = std::fopen(rc.c_str(), "w"); file != nullptr) {
            std::fprintf(file, "PS1='%s'\n", std::string(prompt_mark).c_str());
            std::fclose(file);
        }
        Launch l;
        l.program = on_path(kind.command[0]);
        l.arguments.assign(kind.command.begin() + 1, kind.command.end());
        l.arguments.insert(l.arguments.end(), kind.interactive.begin(), kind.interactive.end());
        l.columns = 160;  // no line of the cases wraps
        l.environment = {"PS1=" + std::string(prompt_mark), "ENV=" + rc, "HISTFILE=/dev/null", "TERM=xterm"};
        return l;
    }
    // Where the first prompt after byte `from` of the output starts, or
    // npos. Nothing else the cases show has its text; it need not start a
    // line (a program may end with a reset).
    std::size_t prompt_after(std::size_t from) const { return term_.output().find(prompt_mark, from); }
    // The lines of the output from the line entered last up to byte `end`
    // (the last one, if unfinished, too), without the line's echo.
    std::vector<std::string> lines_since_entered(std::size_t end) const {
        const std::string& out = term_.output();
        end = std::min(end, out.size());
        std::vector<std::string> lines;
        std::string line;
        for (std::size_t i = typed_at_; i < end; ++i) {
            if (out[i] == '\n') {
                lines.push_back(line);
                line.clear();
            } else if (out[i] != '\r') {
                line += out[i];
            }
        }
        if (!line.empty()) {
            lines.push_back(line);
        }
        if (!lines.empty() && typed_at_ > 0) {
            lines.erase(lines.begin());
        }
        return lines;
    }
    bool waits_at_prompt() const {
        const std::size_t at = prompt_after(typed_at_);
        return at != std::string::npos &&
               term_.output().compare(at + prompt_mark.size(), std::string::npos, kind_.after_prompt) == 0;
    }

    ShellKind kind_;
    std::string rc_;
    PtyTerminal term_;
    testing::AssertionResult at_first_prompt_ = testing::AssertionFailure();
    termios own_modes_{};
    std::size_t typed_at_ = 0;  // where the output stood when the last line was entered
    pid_t job_ = -1;
};

}  // namespace titlomat::e2e
