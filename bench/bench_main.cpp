// Runs titlomat many times in a pseudo-terminal against libvterm and prints
// medians and spreads of what a user waits for and what a run costs, beside a
// static baseline program that only writes the introduction.
//
//   titlomat_bench [--runs N]   (N from 1 to 100000; 10 when not given)
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/text_attribute.h"
#include "e2e/pty_terminal.h"
#include "flow/texts.h"

namespace titlomat::bench {
namespace {

using e2e::Clock;
using e2e::Launch;
using e2e::milliseconds;
using e2e::PtyTerminal;

// The name is found by its position, as its text is not known beforehand. Any change to the lines
// shown above it moves this row.
constexpr int name_row = 18;  // on a fresh 80-column screen

// The result keeps fractions, so 1500 microseconds give 1.5. Whole milliseconds would lose what
// the three-decimal rows of the table show.
double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

struct Samples {
    std::vector<double> values;

    void add(double v) { values.push_back(v); }
    // Sorts a copy and interpolates between the two nearest values. For 10, 20, 30, 40 and q =
    // 0.25, `at` is 0.75, so the result is 10 + 10 * 0.75 = 17.5. `q` must lie between 0 and 1, or
    // the index leaves the vector.
    double quantile(double q) const {
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        // This has to come before size() - 1, which is unsigned and would wrap round for an empty
        // vector.
        if (sorted.empty()) {
            return NAN;
        }
        const double at = q * static_cast<double>(sorted.size() - 1);
        const auto low = static_cast<std::size_t>(std::floor(at));
        // Where `at` is whole, `high` equals `low` and the value is taken as it is, so q = 1 stays
        // on the last element.
        const auto high = static_cast<std::size_t>(std::ceil(at));
        return sorted[low] + (sorted[high] - sorted[low]) * (at - static_cast<double>(low));
    }
    double median() const { return quantile(0.5); }
};

// One set for each program, with one value per successful run. A baseline run leaves the key,
// wait, text and control samples empty, as it reads no key and shows no name.
struct Measures {
    Samples to_prompt_ms, key_to_wait_ms, wait_to_name_ms, cpu_ms, peak_rss_mib, bytes, writes, text_bytes,
        control_bytes;
};

// The bytes titlomat writes up to and including the prompt, for the baseline.
std::string introduction_bytes() {
    const TextAttribute startup = 0x07;  // what the terminal's default colours stand for
    std::string bytes = render_sgr(with_high_intensity(startup), startup) + std::string(title) + "\r\n" +
                        std::string(credit) + "\r\n" + render_sgr(startup, startup) + "\r\n";
    for (const std::string_view line : intro) {
        bytes += std::string(line) + "\r\n";
    }
    // The prompt has to come last: both measurements stop the first clock when it appears. The
    // baseline takes the length with strlen, so a zero byte anywhere in here would cut the output
    // short.
    return bytes + "\r\n" + std::string(prompt);
}

// Line ends are left out of this count, so the subtraction in measure_titlomat puts them with the
// control bytes.
std::size_t text_bytes_of_run(const std::string& name) {
    std::size_t n = title.size() + credit.size() + prompt.size() + wait_text.size() + closing.size() + name.size();
    for (const std::string_view line : intro) {
        n += line.size();
    }
    return n;
}

// Samples are added only after the run has ended well, so a failed run leaves no partial set and
// the vectors stay equally long.
bool measure_titlomat(Measures& m) {
    PtyTerminal term(Launch{});
    if (!term.wait_for_text(prompt, milliseconds(3000))) {
        return false;
    }
    const auto prompt_seen = Clock::now();
    term.type("x");
    // Read after type() returns, so the time spent sending the key is not counted.
    const auto key_typed = Clock::now();
    if (!term.wait_for_text(wait_text, milliseconds(3000))) {
        return false;
    }
    const auto wait_seen = Clock::now();
    // The limit leaves 1900 ms beyond the 7100 ms that the table gives as the target.
    if (!term.wait_until([&] { return !term.row(name_row).empty(); }, milliseconds(9000))) {
        return false;
    }
    const auto name_seen = Clock::now();
    const std::string name = term.row(name_row);
    const auto ending = term.wait_for_end(milliseconds(3000));
    if (!ending || ending->signalled || ending->value != 0) {
        return false;
    }
    m.to_prompt_ms.add(ms_between(term.started(), prompt_seen));
    m.key_to_wait_ms.add(ms_between(key_typed, wait_seen));
    m.wait_to_name_ms.add(ms_between(wait_seen, name_seen));
    m.cpu_ms.add(ending->cpu_ms);
    m.peak_rss_mib.add(static_cast<double>(ending->peak_rss_kib) / 1024.0);
    m.bytes.add(static_cast<double>(term.output_bytes()));
    m.writes.add(static_cast<double>(ending->write_calls));
    const auto text = static_cast<double>(text_bytes_of_run(name));
    m.text_bytes.add(text);
    // What is not text counts as control: 1000 bytes written with 800 of text give 200.
    m.control_bytes.add(static_cast<double>(term.output_bytes()) - text);
    return true;
}

bool measure_baseline(Measures& m, const std::string& bytes) {
    Launch launch;
    launch.program = TITLOMAT_BASELINE_BINARY;
    launch.arguments = {bytes};
    PtyTerminal term(launch);
    // The same wait as in measure_titlomat, so the terminal side adds its delay to both times and
    // the ratio compares like with like.
    if (!term.wait_for_text(prompt, milliseconds(3000))) {
        return false;
    }
    const auto prompt_seen = Clock::now();
    const auto ending = term.wait_for_end(milliseconds(3000));
    // The baseline returns 1 when its write fails, so such a run is rejected here too.
    if (!ending || ending->signalled || ending->value != 0) {
        return false;
    }
    m.to_prompt_ms.add(ms_between(term.started(), prompt_seen));
    m.cpu_ms.add(ending->cpu_ms);
    m.peak_rss_mib.add(static_cast<double>(ending->peak_rss_kib) / 1024.0);
    m.bytes.add(static_cast<double>(term.output_bytes()));
    m.writes.add(static_cast<double>(ending->write_calls));
    return true;
}

// `base` may be null for a measure the baseline does not have; its columns then show "-". `target`
// is only printed, never compared with the result.
void print_row(const char* what, const Samples& ours, const Samples* base, const char* target, int decimals) {
    char spread[64];
    std::snprintf(spread, sizeof spread, "%.*f-%.*f", decimals, ours.quantile(0.25), decimals, ours.quantile(0.75));
    char base_text[32] = "-";
    char ratio[32] = "-";
    if (base != nullptr && !base->values.empty()) {
        std::snprintf(base_text, sizeof base_text, "%.*f", decimals, base->median());
        // A ratio of the two medians, not a median of per-run ratios: 2.6 against 2.0 prints
        // 1.30x.
        std::snprintf(ratio, sizeof ratio, "%.2fx", ours.median() / base->median());
    }
    std::printf("| %-34s | %10.*f | %17s | %10s | %6s | %-22s |\n", what, decimals, ours.median(), spread, base_text,
                ratio, target);
}

constexpr const char* usage = "usage: titlomat_bench [--runs N]";
constexpr int max_runs = 100000;

// A count of runs: digits only, no leading zero, 1 to max_runs. scripts/bench
// checks the same before it builds anything.
std::optional<int> parse_runs(std::string_view text) {
    // Six characters are enough for 100000 and keep the number at 999999 or less, which fits an
    // int. With digits assured as well, the conversion below cannot fail, so its result is not
    // checked.
    if (text.empty() || text.size() > 6 || text.front() == '0' ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    int n = 0;
    std::from_chars(text.data(), text.data() + text.size(), n);
    // Still needed for 100001 to 999999, which pass the length check.
    if (n > max_runs) {
        return std::nullopt;
    }
    return n;
}

}  // namespace
}  // namespace titlomat::bench

int main(int argc, char** argv) {
    using namespace titlomat::bench;
    int runs = 10;
    // Arguments are taken in order: a later --runs replaces an earlier one, and --help ends the
    // program before anything after it is looked at.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::printf("%s\n", usage);
            return 0;
        }
        if (arg != "--runs") {
            std::fprintf(stderr, "titlomat_bench: unknown argument '%s' (%s)\n", argv[i], usage);
            return 2;
        }
        // Checked before the index moves on, as argv[argc] is a null pointer and no text to parse.
        if (i + 1 == argc) {
            std::fprintf(stderr, "titlomat_bench: --runs needs a number of runs (%s)\n", usage);
            return 2;
        }
        const auto n = parse_runs(argv[++i]);
        if (!n) {
            std::fprintf(stderr, "titlomat_bench: --runs takes a whole number from 1 to %d, not '%s'\n", max_runs,
                         argv[i]);
            return 2;
        }
        runs = *n;
    }
    const std::string intro_bytes = introduction_bytes();
    Measures ours;
    Measures base;
    for (int i = 0; i < runs; ++i) {
        // Progress goes to standard error, so standard output holds nothing but the report and can
        // be redirected.
        std::fprintf(stderr, "\rrun %d of %d", i + 1, runs);
        // The two programs take turns within each run, so a slow drift in the machine's load falls
        // on both. The first failure ends the benchmark without a table.
        if (!measure_baseline(base, intro_bytes) || !measure_titlomat(ours)) {
            std::fprintf(stderr, "\nrun %d did not go as it should\n", i + 1);
            return 1;
        }
    }
    std::fprintf(stderr, "\n");
    std::printf("%d runs of titlomat and of the baseline, 80x25 pty, libvterm on the far side\n\n", runs);
    std::printf("| %-34s | %10s | %17s | %10s | %6s | %-22s |\n", "measure", "median", "spread (p25-p75)", "baseline",
                "ratio", "target");
    // Each rule is two wider than its column in print_row, for the spaces beside the bars: 34 + 2
    // = 36. A changed width has to be changed in the header, here and there.
    std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(36, '-').c_str(), std::string(12, '-').c_str(),
                std::string(19, '-').c_str(), std::string(12, '-').c_str(), std::string(8, '-').c_str(),
                std::string(24, '-').c_str());
    print_row("exec to prompt on screen (ms)", ours.to_prompt_ms, &base.to_prompt_ms, "< 1.3x baseline", 3);
    print_row("key to wait text on screen (ms)", ours.key_to_wait_ms, nullptr, "< 1 ms", 3);
    print_row("wait text to name on screen (ms)", ours.wait_to_name_ms, nullptr, "7100 ms, within 10 ms", 1);
    print_row("CPU, user + system, whole run (ms)", ours.cpu_ms, &base.cpu_ms, "< 5 ms", 2);
    print_row("peak resident memory (MiB)", ours.peak_rss_mib, &base.peak_rss_mib, "< 4 MiB", 2);
    print_row("bytes to the terminal", ours.bytes, &base.bytes, "-", 0);
    print_row("write calls", ours.writes, &base.writes, "-", 0);
    // This row and the next add up to the bytes row within one run, but their medians need not.
    print_row("  of the bytes: text", ours.text_bytes, nullptr, "-", 0);
    print_row("  of the bytes: control", ours.control_bytes, nullptr, "< half the text bytes", 0);
    return 0;
}
