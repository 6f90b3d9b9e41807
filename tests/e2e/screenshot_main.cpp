// Draws the picture of a real run for the README: the program in a
// pseudo-terminal on libvterm, the emulator's cells at the prompt, during the
// calculation (blinking) and at the end, written as one looping SVG.
#include <cstdio>
#include <fstream>
#include <iostream>

#include "e2e/pty_terminal.h"
#include "flow/run.h"
#include "flow/texts.h"

int main(int argc, char** argv) {
    using namespace titlomat;
    using namespace titlomat::e2e;
    const std::string path = argc > 1 ? argv[1] : "docs/titlomat.svg";

    Launch launch;
    launch.rows = 23;
    launch.shown_before = "$ titlomat";
    PtyTerminal term(launch);
    term.show("\r\n");  // the shell's line end after the command
    std::vector<Frame> frames;
    if (!term.wait_for_text(prompt, milliseconds(3000))) {
        std::cerr << "titlomat_screenshot: the prompt did not appear\n";
        return 1;
    }
    frames.push_back({term.picture(), 2.5});
    term.type("x");
    if (!term.wait_for_text(wait_text, milliseconds(3000))) {
        std::cerr << "titlomat_screenshot: the wait text did not appear\n";
        return 1;
    }
    frames.push_back({term.picture(), calculation_ms / 1000.0});  // as long as the pause
    const auto ending = term.wait_for_end(milliseconds(calculation_ms + tone_ms + 5000));
    if (!ending || ending->signalled || ending->value != 0) {
        std::cerr << "titlomat_screenshot: the run did not end well\n";
        return 1;
    }
    term.show("$ ");
    frames.push_back({term.picture(), 6.0});

    std::ofstream out(path);
    out << render_svg(frames);
    if (!out) {
        std::cerr << "titlomat_screenshot: cannot write " << path << "\n";
        return 1;
    }
    std::cout << "wrote " << path << "\n";
    return 0;
}
