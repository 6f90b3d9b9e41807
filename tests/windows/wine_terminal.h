// The Windows program under Wine, in a pseudo-terminal whose far side is a
// terminal emulator (libvterm). Wine's console draws its cells on the terminal
// with SGR colours; they are read back here as PC attributes.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "console/text_attribute.h"
#include "e2e/emulator.h"

namespace titlomat::wine {

using e2e::Clock;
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

class WineTerminal final : public e2e::Emulator {
public:
    // Runs `wine` with `arguments` in a fresh pseudo-terminal.
    WineTerminal(const Programs& programs, const std::vector<std::string>& arguments, int columns = 80, int rows = 25);
    ~WineTerminal() override;

    // The exit code, once the program has ended.
    std::optional<int> wait_for_exit(milliseconds limit);
    // The CPU time (user and system) of the process `wine` became, once it
    // has ended: the program's, and Wine's start in it.
    double cpu_ms() const { return cpu_ms_; }

    char32_t character(int column, int row) const;
    // The cell's colours as a PC attribute: the terminal's default colours
    // are light grey on black, and a bright background is bit 7.
    TextAttribute attribute(int column, int row) const;
    // Wine's console hides the cursor while it redraws, and shows it where
    // the program has put it (cursor_visible()).
    // Wine puts the terminal in raw mode only while the program waits for
    // input; before that, the terminal itself echoes what is typed.
    bool reading_keys() const;
    int rows() const { return rows_; }
    int columns() const { return columns_; }

private:
    bool pump(int timeout_ms) override;

    int columns_;
    int rows_;
    pid_t child_ = -1;
    std::optional<int> exit_code_;
    double cpu_ms_ = 0;
};

}  // namespace titlomat::wine
