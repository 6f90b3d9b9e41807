#include <cstdio>

#include "flow/run.h"
#include "windows/windows_console.h"

namespace titlomat {

int run_on_terminal() {
    try {
        WindowsConsole console;
        return run(console);  // exit_complete, or exit_break after a break
    } catch (const NoTerminal& e) {
        std::fprintf(stderr, "titlomat: %s\n", e.what());
        return exit_no_terminal;
    } catch (const TerminalLost&) {
        return exit_no_terminal;  // nobody is left to tell
    }
}

}  // namespace titlomat
