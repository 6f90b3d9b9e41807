#include "flow/run.h"

#include "flow/texts.h"
#include "names/name_composer.h"

namespace titlomat {
namespace {

// The run cut short by a break request.
struct Interrupted {};

// The operations a break request interrupts: after each, a pending one ends
// the run. Every other console operation is called on the console directly
// and never looks at the request.
class Interruptible {
public:
    explicit Interruptible(Console& console) : console_(console) {}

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
            throw Interrupted{};
        }
    }
    Console& console_;
};

constexpr std::uint8_t blinking_bright_white = 143;

}  // namespace

int run(Console& console, const ClockReader& clock) {
    RandomSource source;
    seed_from_clock(source, clock);
    Interruptible interruptible(console);
    try {
        console.set_high_intensity();
        interruptible.line(title);
        interruptible.line(credit);
        console.set_low_intensity();
        interruptible.line_end();
        for (const std::string_view line : intro) {
            interruptible.line(line);
        }
        interruptible.line_end();
        interruptible.text(prompt);

        interruptible.key();

        console.set_foreground(blinking_bright_white);
        console.delete_line();
        console.move_cursor(1, console.cursor_row());
        interruptible.text(wait_text);
        console.pause_ms(calculation_ms);
        console.tone_on(tone_hz);
        console.pause_ms(tone_ms);
        console.tone_off();

        console.restore_startup_attribute();
        console.set_high_intensity();
        console.delete_line();
        interruptible.line_end();
        interruptible.line(compose_name(source));
        interruptible.line_end();
        interruptible.line_end();
        console.restore_startup_attribute();
        interruptible.line(closing);
        return exit_complete;
    } catch (const Interrupted&) {
        console.clear_break();
        console.discard_keys();
        console.write_text(break_echo);
        console.write_line_end();
        return exit_break;
    }
}

}  // namespace titlomat
