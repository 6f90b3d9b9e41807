// The Windows program under Wine, in a pseudo-terminal whose far side is a
// terminal emulator (libvterm). Wine's console draws its cells on the terminal
// with SGR colours; they are read back here as PC attributes.
#pragma once

#include <sys/types.h>
#include <vterm.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/text_attribute.h"

namespace titlomat::wine {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What the cases run: $TITLOMAT_WINDOWS_EXE, the console helper built beside
// it, and the Wine prefix ($WINEPREFIX, or wine-prefix in the same build tree).
struct Programs {
    std::string exe;
    std::string helper;
    std::string prefix;
};
// Nothing when TITLOMAT_WINDOWS_EXE is not set.
std::optional<Programs> programs_from_environment();

// The Windows name of a file here, on the drive where Wine shows the root.
std::string windows_path(const std::string& path);

class WineTerminal {
public:
    // Runs `wine` with `arguments` in a fresh pseudo-terminal.
    WineTerminal(const Programs& programs, const std::vector<std::string>& arguments, int columns = 80, int rows = 25);
    ~WineTerminal();
    WineTerminal(const WineTerminal&) = delete;
    WineTerminal& operator=(const WineTerminal&) = delete;

    // Keys as the keyboard sends them.
    void type(std::string_view bytes);

    // Feeds the emulator until `done` holds or the time is up.
    bool wait_until(const std::function<bool()>& done, milliseconds limit);
    bool wait_for_row(int row, std::string_view text, milliseconds limit);
    // Feeds the emulator for a while, whatever happens.
    void pump_for(milliseconds span);
    // The exit code, once the program has ended.
    std::optional<int> wait_for_exit(milliseconds limit);

    std::string row(int row) const;  // 1-based, without trailing blanks
    char32_t character(int column, int row) const;
    // The cell's colours as a PC attribute: the terminal's default colours
    // are light grey on black, and a bright background is bit 7.
    TextAttribute attribute(int column, int row) const;
    int cursor_column() const;
    int cursor_row() const;
    // Wine's console hides the cursor while it redraws, and shows it where
    // the program has put it.
    bool cursor_visible() const { return cursor_visible_; }
    // Wine puts the terminal in raw mode only while the program waits for
    // input; before that, the terminal itself echoes what is typed.
    bool reading_keys() const;
    int bells() const { return bells_; }
    std::optional<Clock::time_point> first_bell() const { return first_bell_; }
    int rows() const { return rows_; }
    int columns() const { return columns_; }

private:
    static int on_bell(void* self);
    static int on_property(VTermProp property, VTermValue* value, void* self);
    static void on_output(const char* bytes, std::size_t length, void* self);
    void pump(int timeout_ms);

    int columns_;
    int rows_;
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    int master_ = -1;
    pid_t child_ = -1;
    std::optional<int> exit_code_;
    int bells_ = 0;
    bool cursor_visible_ = true;
    std::optional<Clock::time_point> first_bell_;
};

}  // namespace titlomat::wine
