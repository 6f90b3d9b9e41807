#include "flow/run.h"

#include "flow/texts.h"
#include "names/name_composer.h"

namespace titlomat {
namespace {

struct BreakTaken {};

// The operations after which a pending break request is acted on. Every
// other console operation is called on the console directly and never looks
// at the flag.
class Checked {
public:
    explicit Checked(Console& console) : console_(console) {}

    void text(std::string_view s) {
        console_.write_text(s);
        check();
    }
    void line_end() {
        console_.write_line_end();
        check();
    }
    void line(std::string_view s) {
        text(s);
        line_end();
    }
    void key() {
        console_.read_key();  // which key does not matter
        check();
    }

private:
    void check() const {
        if (console_.break_requested()) {
            throw BreakTaken{};
        }
    }
    Console& console_;
};

constexpr std::uint8_t blinking_bright_white = 143;
constexpr unsigned calculation_ms = 7000;

}  // namespace

int run(Console& console, const ClockReader& clock) {
    RandomSource source;
    seed_from_clock(source, clock);
    Checked checked(console);
    try {
        console.set_high_intensity();
        checked.line(title);
        checked.line(credit);
        console.set_low_intensity();
        checked.line_end();
        for (const std::string_view line : intro) {
            checked.line(line);
        }
        checked.line_end();
        checked.text(prompt);

        checked.key();

        console.set_foreground(blinking_bright_white);
        console.delete_line();
        console.move_cursor(1, console.cursor_row());
        checked.text(wait_text);
        console.pause_ms(calculation_ms);
        console.tone_on(tone_hz);
        console.pause_ms(tone_ms);
        console.tone_off();

        console.restore_startup_attribute();
        console.set_high_intensity();
        console.delete_line();
        checked.line_end();
        checked.line(compose_name(source));
        checked.line_end();
        checked.line_end();
        console.restore_startup_attribute();
        checked.line(closing);
        return exit_complete;
    } catch (const BreakTaken&) {
        console.clear_break();
        console.discard_keys();
        console.write_text(break_echo);
        console.write_line_end();
        return exit_break;
    }
}

}  // namespace titlomat
