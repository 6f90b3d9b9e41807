#include <signal.h>

#include <cstdio>

#include "flow/run.h"
#include "posix/signals.h"
#include "posix/terminal_console.h"

namespace titlomat {

int run_on_terminal() {
    int code = exit_complete;
    try {
        posix::TerminalConsole console;
        code = run(console);
    } catch (const NoTerminal& e) {
        std::fprintf(stderr, "titlomat: %s\n", e.what());
        return exit_no_terminal;
    } catch (const TerminalLost&) {
        // Nobody is left to tell. A hang-up ends a program by SIGHUP, which
        // the shell or the terminal may still have on its way; under nohup
        // it does not.
        if (const int signal = posix::ending_signal(); signal != 0) {
            posix::end_by_signal(signal);
        }
        if (!posix::ignored_at_start(SIGHUP)) {
            posix::end_by_signal(SIGHUP);
        }
        return exit_no_terminal;
    } catch (const posix::EndedBySignal&) {
        // The terminal is restored by now.
    }
    // The signal noted, whether it cut the run short or came too late to
    // interrupt anything.
    if (const int signal = posix::ending_signal(); signal != 0) {
        posix::end_by_signal(signal);
    }
    return code;
}

}  // namespace titlomat
