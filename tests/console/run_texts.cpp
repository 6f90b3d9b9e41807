// Prints, as JSON, what the console suite expects of a run: the texts, the
// run's times, the rows a complete run leaves (the name as "?") and where
// its prompt and name go, and the words a name may show, as the tests spell
// them apart from the program's tables.
#include <iostream>
#include <string>
#include <string_view>

#include "flow/run.h"
#include "flow/texts.h"
#include "support/expected_screen.h"
#include "support/shown_words.h"

namespace {

std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (const char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

template <typename Words>
std::string listed(const Words& words) {
    std::string out = "[";
    for (std::size_t i = 0; i < words.size(); ++i) {
        out += (i ? ", " : "") + quoted(words[i]);
    }
    return out + "]";
}

}  // namespace

int main() {
    using namespace titlomat;
    using namespace titlomat::testing_support;
    std::cout << "{\n  \"prompt\": " << quoted(prompt) << ",\n  \"wait_text\": " << quoted(wait_text)
              << ",\n  \"break_echo\": " << quoted(break_echo) << ",\n  \"closing\": " << quoted(closing)
              << ",\n  \"calculation_ms\": " << calculation_ms << ",\n  \"tone_hz\": " << tone_hz
              << ",\n  \"tone_ms\": " << tone_ms << ",\n  \"prompt_row\": " << prompt_row
              << ",\n  \"name_row\": " << name_row << ",\n  \"first_words\": " << listed(first_words_shown)
              << ",\n  \"second_words\": " << listed(second_words_shown) << ",\n  \"complete_rows\": [";
    const auto rows = complete_rows(0x07, "?");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::cout << (i ? "," : "") << "\n    {\"text\": " << quoted(rows[i].text)
                  << ", \"attr\": " << static_cast<int>(rows[i].attr) << "}";
    }
    std::cout << "\n  ]\n}\n";
}
