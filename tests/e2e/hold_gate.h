// The test's side of the hold library (tests/hold): the rules it is given,
// the notice that the program is held, and the gate that lets it go on.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "e2e/pty_terminal.h"

namespace titlomat::e2e {

class HoldGate {
public:
    // `rules`: NAME=value settings of the library, as its header lists them.
    explicit HoldGate(std::vector<std::string> rules) : rules_(std::move(rules)) {
        int notice[2];
        int gate[2];
        if (!cloexec_pipe(notice) || !cloexec_pipe(gate)) {
            std::abort();
        }
        // The program's ends go across the exec; the test's stay here.
        fcntl(notice[1], F_SETFD, 0);
        fcntl(gate[0], F_SETFD, 0);
        fcntl(notice[0], F_SETFL, O_NONBLOCK);
        notice_ = notice[0];
        program_notice_ = notice[1];
        program_gate_ = gate[0];
        gate_ = gate[1];
        rules_.push_back("TITLOMAT_HOLD_NOTICE_FD=" + std::to_string(program_notice_));
        rules_.push_back("TITLOMAT_HOLD_GATE_FD=" + std::to_string(program_gate_));
    }
    ~HoldGate() {
        for (const int fd : {notice_, program_notice_, program_gate_, gate_}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    HoldGate(const HoldGate&) = delete;
    HoldGate& operator=(const HoldGate&) = delete;

    Launch launch(Launch with = {}) const {
        with.preload = hold_library();
        with.environment.insert(with.environment.end(), rules_.begin(), rules_.end());
        return with;
    }
    // Once the program is started: only it holds its ends now.
    void started() {
        close(program_notice_);
        close(program_gate_);
        program_notice_ = -1;
        program_gate_ = -1;
    }
    testing::AssertionResult wait_held(PtyTerminal& term, milliseconds limit) {
        return term.wait_until([&] { return read_notices(), held_; }, limit) << "\n(waited for the hold)";
    }
    // A signal ran a handler while the program was held.
    bool interrupted() { return read_notices(), interruptions_ > 0; }
    // How many did.
    int interruptions() { return read_notices(), interruptions_; }
    void release() {
        const char byte = 'g';
        [[maybe_unused]] const ssize_t n = write(gate_, &byte, 1);
    }

private:
    void read_notices() {
        char bytes[16];
        ssize_t n = 0;
        while ((n = read(notice_, bytes, sizeof bytes)) > 0) {
            for (ssize_t i = 0; i < n; ++i) {
                held_ = held_ || bytes[i] == 'h';
                interruptions_ += bytes[i] == 'i' ? 1 : 0;
            }
        }
    }

    std::vector<std::string> rules_;
    int notice_ = -1;
    int program_notice_ = -1;
    int program_gate_ = -1;
    int gate_ = -1;
    bool held_ = false;
    int interruptions_ = 0;
};

}  // namespace titlomat::e2e
