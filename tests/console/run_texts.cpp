// Prints, as JSON, what the console suite expects of a run: the texts and the
// rows a complete run leaves (the name as "?"). The words of a name the suite
// spells out itself.
#include <iostream>
#include <string>
#include <string_view>

#include "flow/texts.h"
#include "support/expected_screen.h"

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

}  // namespace

int main() {
    using namespace titlomat;
    std::cout << "{\n  \"prompt\": " << quoted(prompt) << ",\n  \"wait_text\": " << quoted(wait_text)
              << ",\n  \"break_echo\": " << quoted(break_echo) << ",\n  \"closing\": " << quoted(closing)
              << ",\n  \"complete_rows\": [";
    const auto rows = testing_support::complete_rows(0x07, "?");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::cout << (i ? "," : "") << "\n    {\"text\": " << quoted(rows[i].text)
                  << ", \"attr\": " << static_cast<int>(rows[i].attr) << "}";
    }
    std::cout << "\n  ]\n}\n";
}
