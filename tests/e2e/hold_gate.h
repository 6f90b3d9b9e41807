// The test's side of the hold library (tests/hold): the rules it is given,
// the notice that the program is held, and the gate that lets it go on.
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "e2e/pty_terminal.h"

#if __has_include(<elf.h>)
#include <elf.h>
#define TITLOMAT_E2E_READS_ELF 1
#endif

namespace titlomat::e2e {

#if defined(TITLOMAT_E2E_READS_ELF)
// Whether an ELF program names a loader (PT_INTERP): a program without one is
// static, and no LD_PRELOAD reaches it.
template <typename Header, typename ProgramHeader>
bool names_a_loader(std::ifstream& file) {
    Header header{};
    if (!file.seekg(0) || !file.read(reinterpret_cast<char*>(&header), sizeof header)) {
        return true;
    }
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        ProgramHeader entry{};
        file.seekg(static_cast<std::streamoff>(header.e_phoff + static_cast<std::uint64_t>(i) * header.e_phentsize));
        if (!file.read(reinterpret_cast<char*>(&entry), sizeof entry)) {
            return true;
        }
        if (entry.p_type == PT_INTERP) {
            return true;
        }
    }
    return false;
}

// The program under test names no loader, as a static program (the release's
// archives, on musl). Under the emulator, the program is the one the wrapper
// runs. What is no ELF file (a script) is taken to start one that is linked
// dynamically.
inline bool program_names_no_loader() {
    std::string path = program_under_test();
    if (const char* emulated = std::getenv("TITLOMAT_EMULATED_PROGRAM");
        program_is_emulated() && emulated != nullptr && *emulated != '\0') {
        path = emulated;
    }
    std::ifstream file(path, std::ios::binary);
    unsigned char ident[EI_NIDENT] = {};
    if (!file.read(reinterpret_cast<char*>(ident), EI_NIDENT) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) {
        return false;
    }
    return ident[EI_CLASS] == ELFCLASS64 ? !names_a_loader<Elf64_Ehdr, Elf64_Phdr>(file)
                                         : !names_a_loader<Elf32_Ehdr, Elf32_Phdr>(file);
}
#else
// Where programs are no ELF files (macOS), none here is static.
inline bool program_names_no_loader() { return false; }
#endif

// The program under test is statically linked. The caller may say how it is
// linked, as scripts/test does of the release's programs
// (TITLOMAT_BINARY_LINKING=static or dynamic): a case that asks of a program
// linked otherwise fails, so that no case skips, or runs, for a program taken
// for another kind.
inline bool program_is_static() {
    const bool found = program_names_no_loader();
    const char* said = std::getenv("TITLOMAT_BINARY_LINKING");
    if (said == nullptr || *said == '\0') {
        return found;
    }
    const std::string_view linking(said);
    if (linking != "static" && linking != "dynamic") {
        ADD_FAILURE() << "TITLOMAT_BINARY_LINKING is static or dynamic, not " << linking;
    } else if ((linking == "static") != found) {
        ADD_FAILURE() << "TITLOMAT_BINARY_LINKING=" << linking << ", but the program under test is linked "
                      << (found ? "statically" : "dynamically");
    }
    return found;
}

// A case that holds the program with the library skips where the program is
// static (the release's archives): nothing can be preloaded into it.
#define TITLOMAT_SKIP_UNLESS_HOLDABLE(needed)                                                                   \
    do {                                                                                                        \
        if ((needed) && ::titlomat::e2e::program_is_static()) {                                                 \
            GTEST_SKIP() << "the program under test is statically linked: it takes no LD_PRELOAD, so the hold " \
                            "library cannot reach it";                                                          \
        }                                                                                                       \
    } while (0)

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
    // The program may have gone already (a fault's restore does not wait for
    // the gate), and the gate with it: the write's SIGPIPE, held back and
    // taken here, is not to end the test.
    void release() { open_gate('g'); }
    // Lets the held call go on into a recursion that runs the program's stack
    // out: it faults there, with no room left on the stack for a signal.
    void run_the_stack_out() { open_gate('o'); }

private:
    void open_gate(char byte) {
        sigset_t broken_pipe;
        sigemptyset(&broken_pipe);
        sigaddset(&broken_pipe, SIGPIPE);
        sigset_t before;
        pthread_sigmask(SIG_BLOCK, &broken_pipe, &before);
        if (write(gate_, &byte, 1) < 0 && errno == EPIPE) {
            sigset_t pending;
            sigpending(&pending);
            int taken = 0;
            if (sigismember(&pending, SIGPIPE) == 1 && sigismember(&before, SIGPIPE) == 0) {
                sigwait(&broken_pipe, &taken);
            }
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }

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
