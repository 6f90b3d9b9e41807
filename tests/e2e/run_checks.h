// What the end-to-end cases check of a run, shared by their files.
#pragma once

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "console/terminal_sequences.h"
#include "e2e/pty_terminal.h"
#include "flow/run.h"
#include "flow/texts.h"
#include "support/expected_screen.h"
#include "support/shown_words.h"

namespace titlomat::e2e {

using testing_support::closing_row;
using testing_support::is_a_name;
using testing_support::name_row;
using testing_support::prompt_row;
using testing_support::Row;

// The run's pause and tone, as the program has them (run_test.cpp holds
// their values to the behaviour).
constexpr milliseconds calculation{calculation_ms};
constexpr milliseconds tone{tone_ms};
constexpr milliseconds appears{3000};                                        // for anything the run shows at once
constexpr milliseconds whole_run = calculation + tone + milliseconds(5000);  // and slack

// A wait that spins spends nearly all the time it waits on the processor; one
// that blocks, a few milliseconds of the whole run. The bound lies far from
// both: a machine busy with other work has charged a blocked run up to half a
// second.
constexpr double spin_bound_ms = 750.0;
// How long a case holds output off: twice the bound, so that a spin shows.
constexpr milliseconds held_off{1500};

// Whether every case must run (TITLOMAT_NO_SKIPS=1, as scripts/test runs the
// suite): a case that lacks a tool of the machine fails instead of skipping.
inline bool skips_refused() {
    const char* no_skips = std::getenv("TITLOMAT_NO_SKIPS");
    return no_skips != nullptr && std::string_view(no_skips) == "1";
}

// A case that needs what this machine lacks (a shell, the C library's locale
// sources) skips, saying what is missing, as a distribution's build with only
// its own build dependencies runs the suite; under TITLOMAT_NO_SKIPS=1 it
// fails.
#define TITLOMAT_SKIP_FOR_LACK_OF(missing)                                                    \
    do {                                                                                      \
        const std::string titlomat_missing = (missing);                                       \
        if (::titlomat::e2e::skips_refused()) {                                               \
            FAIL() << titlomat_missing << "; TITLOMAT_NO_SKIPS=1 asks for every case to run"; \
        }                                                                                     \
        GTEST_SKIP() << titlomat_missing;                                                     \
    } while (0)

// The control sequence (CSI) at `at` in `output`, or an empty string.
inline std::string csi_at(const std::string& output, std::size_t at) {
    if (output.compare(at, sequences::csi.size(), sequences::csi) != 0) {
        return {};
    }
    std::size_t end = at + sequences::csi.size();
    while (end < output.size() && output[end] >= 0x20 && output[end] <= 0x3f) {
        ++end;
    }
    return end < output.size() ? output.substr(at, end - at + 1) : std::string();
}

// One of the sequences the program writes (console/terminal_sequences.h), with
// any number where it takes one.
inline bool allowed_csi(const std::string& csi) {
    using namespace sequences;
    if (csi == erase_row || csi == paste_on || csi == paste_off) {
        return true;
    }
    const std::string body = csi.substr(sequences::csi.size(), csi.size() - sequences::csi.size() - 1);
    const auto digits = [](const std::string& text, const char* also) {
        return text.find_first_not_of(std::string("0123456789") + also) == std::string::npos;
    };
    switch (csi.back()) {
        case sgr_final: return digits(body, ";");                        // render_sgr()
        case delete_rows_final: return digits(body, "");                 // delete_row, delete_rows(n)
        case to_column_final: return !body.empty() && digits(body, "");  // to_column(col)
        case rows_up_final: return digits(body, "");                     // up_one_row, rows_up(n)
        default: return false;
    }
}

// Every control sequence in `output` is one the program may write: SGR, row
// erasure and deletion, column moves, moves up and the bracketed-paste
// switch, beside text, CR, LF and BEL. None of them asks the terminal for an answer.
inline testing::AssertionResult only_allowed_sequences(const std::string& output) {
    for (std::size_t i = 0; i < output.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(output[i]);
        if (byte == '\r' || byte == '\n' || byte == '\a' || (byte >= 0x20 && byte < 0x7f)) {
            continue;
        }
        const std::string csi = csi_at(output, i);
        if (!csi.empty() && allowed_csi(csi)) {
            i += csi.size() - 1;
            continue;
        }
        std::string shown;
        for (const char c : output.substr(i, 12)) {
            shown += c == '\x1b' ? std::string("ESC") : std::string(1, c);
        }
        return testing::AssertionFailure() << "at byte " << i << ": " << shown;
    }
    return testing::AssertionSuccess();
}

// The last attribute the program set is the reset, and bracketed paste, if
// it was ever on, was switched off last.
inline testing::AssertionResult left_reset(const std::string& output) {
    std::string last_sgr;
    for (std::size_t at = output.find(sequences::csi); at != std::string::npos;
         at = output.find(sequences::csi, at + 1)) {
        if (const std::string csi = csi_at(output, at); !csi.empty() && csi.back() == 'm') {
            last_sgr = csi;
        }
    }
    if (last_sgr != sequences::reset) {
        return testing::AssertionFailure()
               << "last attribute written: " << (last_sgr.empty() ? "none" : last_sgr.substr(1));
    }
    const auto on = output.rfind(sequences::paste_on);
    const auto off = output.rfind(sequences::paste_off);
    if (on != std::string::npos && (off == std::string::npos || off < on)) {
        return testing::AssertionFailure() << "bracketed paste left on";
    }
    return testing::AssertionSuccess();
}

// As left_reset, where a run that wrote nothing at all has nothing to reset.
inline testing::AssertionResult left_reset_or_untouched(const std::string& output) {
    return output.empty() ? testing::AssertionSuccess() : left_reset(output);
}

// The modes `actual` has and `expected` has not (+), and the other way (-),
// among those the program changes.
inline std::string mode_changes(const termios& actual, const termios& expected) {
    struct Flag {
        const char* name;
        tcflag_t termios::*field;
        tcflag_t bit;
    };
    const Flag flags[] = {
        {"icanon", &termios::c_lflag, ICANON}, {"echo", &termios::c_lflag, ECHO},     {"isig", &termios::c_lflag, ISIG},
        {"iexten", &termios::c_lflag, IEXTEN}, {"noflsh", &termios::c_lflag, NOFLSH}, {"ixon", &termios::c_iflag, IXON},
    };
    std::string changes;
    for (const Flag& f : flags) {
        const bool has = (actual.*f.field & f.bit) != 0;
        if (has != ((expected.*f.field & f.bit) != 0)) {
            changes += std::string(changes.empty() ? "" : " ") + (has ? "+" : "-") + f.name;
        }
    }
    return changes;
}

inline testing::AssertionResult same_modes(const termios& a, const termios& b) {
    if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag || a.c_cflag != b.c_cflag || a.c_lflag != b.c_lflag ||
        !std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc))) {
        return testing::AssertionFailure()
               << "modes left: " << mode_changes(a, b) << std::hex << " (iflag " << a.c_iflag << "/" << b.c_iflag
               << " lflag " << a.c_lflag << "/" << b.c_lflag << ")";
    }
    return testing::AssertionSuccess();
}

// The emulator's screen: intensity drawn as bold, blink as blink, and the
// start-up attribute as the terminal's own default colours.
class PtyScreen final : public testing_support::ShownScreen {
public:
    explicit PtyScreen(const PtyTerminal& term) : term_(term) {}
    std::string row(int r) const override { return term_.row(r); }
    testing::AssertionResult shows(int column, int row, TextAttribute attr) const override {
        const CellView cell = term_.cell(column, row);
        if (cell.bold != ((attr & 0x08) != 0) || cell.blink != ((attr & 0x80) != 0) || !cell.default_fg ||
            !cell.default_bg) {
            return testing::AssertionFailure() << "bold " << cell.bold << " blink " << cell.blink
                                               << (cell.default_fg && cell.default_bg ? "" : ", not default colours");
        }
        return testing::AssertionSuccess();
    }
    int cursor_column() const override { return term_.cursor_column(); }
    int cursor_row() const override { return term_.cursor_row(); }

private:
    const PtyTerminal& term_;
};

inline void expect_rows(const PtyTerminal& term, int first, const std::vector<Row>& rows,
                        const std::string& before_first = "") {
    testing_support::expect_screen(PtyScreen(term), first, rows, before_first);
}

// The finished screen of a complete run that started on row `first`.
inline void expect_complete_screen(const PtyTerminal& term, int first, std::size_t columns = 80,
                                   const std::string& before_first = "") {
    testing_support::expect_complete_screen(PtyScreen(term), first, 0x07, columns, before_first);
}

inline void expect_restored(PtyTerminal& term) {
    EXPECT_TRUE(same_modes(term.modes(), term.modes_before()));
    EXPECT_TRUE(term.pen_is_reset());
    EXPECT_TRUE(left_reset(term.output()));
}

// The run at its prompt, with the key wait begun: bracketed paste is on.
inline testing::AssertionResult reach_prompt(PtyTerminal& term) {
    if (!term.wait_for_row(prompt_row, prompt, appears)) {
        return testing::AssertionFailure() << "no prompt on row " << prompt_row;
    }
    if (!term.wait_until([&] { return term.output().find(sequences::paste_on) != std::string::npos; }, appears)) {
        return testing::AssertionFailure() << "the prompt, but bracketed paste never on";
    }
    return testing::AssertionSuccess();
}

// The run in its pause: a key at the prompt, and the wait text in its place.
inline testing::AssertionResult reach_pause(PtyTerminal& term) {
    if (testing::AssertionResult at_prompt = reach_prompt(term); !at_prompt) {
        return at_prompt;
    }
    term.type("x");
    if (!term.wait_for_row(prompt_row, wait_text, appears)) {
        return testing::AssertionFailure() << "a key at the prompt, but no wait text";
    }
    return testing::AssertionSuccess();
}

inline std::string file_contents(const std::string& path) {
    std::ifstream file(path);
    std::stringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

inline std::string temporary_file() {
    char path[] = "/tmp/titlomat-e2e-XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) {
        close(fd);
    }
    return path;
}

// Removes the file named by `path`, if it names one by then, when the case
// ends, however it ends: a failed assertion or a skip returns early.
class RemovedAtEnd {
public:
    explicit RemovedAtEnd(const std::string& path) : path_(path) {}
    ~RemovedAtEnd() {
        if (!path_.empty()) {
            std::remove(path_.c_str());
        }
    }
    RemovedAtEnd(const RemovedAtEnd&) = delete;
    RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;

private:
    const std::string& path_;
};

// The speaker's calls as the hold library reports them, one a line: the
// request and its argument.
inline std::vector<std::string> speaker_calls(const std::string& report) {
    std::vector<std::string> calls;
    std::istringstream lines(report);
    std::string line;
    while (std::getline(lines, line)) {
        calls.push_back(line);
    }
    return calls;
}

// The run's tone on the speaker's 1193180 Hz clock: on Linux's console until
// it is silenced; FreeBSD's consoles sound a tone only with its length, in
// the high 16 bits.
#if defined(__FreeBSD__)
inline const std::string tone_started = "KDMKTONE " + std::to_string(1193180 / tone_hz | tone_ms << 16);
#else
inline const std::string tone_started = "KIOCSOUND " + std::to_string(1193180 / tone_hz);
#endif
inline const std::string speaker_silenced = "KIOCSOUND 0";

// Bracketed paste switched on, at byte `from` of the output or after: the
// key wait has begun (again, after a stop).
inline testing::AssertionResult wait_for_paste_on(PtyTerminal& term, std::size_t from = 0) {
    return term.wait_until([&] { return term.output().find(sequences::paste_on, from) != std::string::npos; }, appears)
           << "\n(waited for bracketed paste on)";
}

// The run ended with exit status `code`.
inline void expect_exit(const Ended& ending, int code) {
    ASSERT_TRUE(ending.has_value()) << "still running; " << ending.terminal;
    EXPECT_FALSE(ending->signalled) << "signal " << ending->value << "; " << ending.terminal;
    EXPECT_EQ(ending->value, code) << ending.terminal;
}

// The run ended by `signal`; `terminal` says how the terminal stood then.
inline void expect_ended_by(const std::optional<Ending>& ending, int signal, const std::string& terminal = "") {
    ASSERT_TRUE(ending.has_value()) << "still running; " << terminal;
    EXPECT_TRUE(ending->signalled) << "exit " << ending->value << "; " << terminal;
    EXPECT_EQ(ending->value, signal) << terminal;
}
inline void expect_ended_by(const Ended& ending, int signal) { expect_ended_by(ending, signal, ending.terminal); }

}  // namespace titlomat::e2e
