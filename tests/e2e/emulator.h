// The far side of a pseudo-terminal: a real terminal emulator (libvterm)
// fed with what the program writes, answering as a terminal would, with the
// keyboard on the same side. What runs on the near side, and how its end is
// learnt, is the business of the classes built on it.
#pragma once

#include <vterm.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace titlomat::e2e {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class Emulator {
public:
    Emulator(int columns, int rows);
    virtual ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // Keys (or anything else) as the keyboard sends them; false when the
    // terminal takes no more (its near side is gone).
    bool type(std::string_view bytes);
    // Shows bytes on the emulator as if another program had written them.
    void show(std::string_view bytes);

    // Feeds the emulator until `done` holds or the time is up.
    bool wait_until(const std::function<bool()>& done, milliseconds limit);
    bool wait_for_row(int row, std::string_view text, milliseconds limit);
    // Feeds the emulator for a while, whatever happens.
    void pump_for(milliseconds span);

    std::string row(int row) const;  // 1-based, without trailing blanks
    int cursor_column() const;
    int cursor_row() const;
    // The program shows the cursor or hides it.
    bool cursor_visible() const { return cursor_visible_; }
    int bells() const { return bells_; }
    std::optional<Clock::time_point> first_bell() const { return first_bell_; }
    std::optional<Clock::time_point> first_output() const { return first_output_; }
    // Every byte the program wrote to the terminal.
    const std::string& output() const { return output_; }

protected:
    // The pseudo-terminal's master side, once there is one; -1 when the
    // terminal has been closed.
    void attach(int master);
    void detach() { master_ = -1; }
    int master() const { return master_; }

    // Waits up to `timeout_ms` for output and feeds it to the emulator;
    // `other` (or -1) is watched too, and `on_other` runs when it is ready.
    // Says whether anything came.
    bool pump_output(int timeout_ms, int other = -1, const std::function<bool()>& on_other = {});
    // One round of waiting, as the near side needs it.
    virtual bool pump(int timeout_ms) { return pump_output(timeout_ms); }

    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;

private:
    static void on_output(const char* bytes, std::size_t length, void* self);
    static int on_bell(void* self);
    static int on_property(VTermProp property, VTermValue* value, void* self);

    int master_ = -1;
    std::string output_;
    std::optional<Clock::time_point> first_output_;
    std::optional<Clock::time_point> first_bell_;
    int bells_ = 0;
    bool cursor_visible_ = true;
};

}  // namespace titlomat::e2e
