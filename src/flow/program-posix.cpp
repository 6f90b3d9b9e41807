#include <cstdio>

#include "console/terminal_console.h"
#include "flow/run.h"

namespace titlomat {

int run_on_terminal() {
    int code = exit_complete;
    try {
        TerminalConsole console;
        code = run(console);
    } catch (const NoTerminal& e) {
        std::fprintf(stderr, "titlomat: %s\n", e.what());
        return exit_no_terminal;
    } catch (const TerminalLost&) {
        return exit_no_terminal;  // nobody is left to tell
    } catch (const EndedBySignal& e) {
        end_by_signal(e.signal);  // the terminal is restored by now
    }
    if (const int signal = pending_fatal_signal(); signal != 0) {
        end_by_signal(signal);
    }
    return code;
}

}  // namespace titlomat
