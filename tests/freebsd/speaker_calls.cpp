// The speaker's FreeBSD calls: compiled, with src/posix/speaker.cpp, against
// FreeBSD's headers, and linked and run here with ioctl() stood in for (both
// objects call nothing else; write() is the same call on both systems). The
// tone must be one vt(4) and syscons both sound, the run's (flow/run.h)
// for its length (KDMKTONE: the timer's divisor, 1193180 / tone_hz, in the
// low 16 bits, the milliseconds in the high 16), and the silence one syscons
// takes (KIOCSOUND 0), as often as it is asked for. Exit status 0 when they are; otherwise
// each call is written on standard error.
#include <sys/ioctl.h>
#include <sys/kbio.h>
#include <unistd.h>

#include <cstdarg>

#include "flow/run.h"
#include "posix/speaker.h"

namespace {

struct Call {
    unsigned long request;
    int argument;
};

Call calls[8];
int count = 0;

void write_number(unsigned long value) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (n > 0) {
        write(STDERR_FILENO, &digits[--n], 1);
    }
}

void say(const char* text) {
    int length = 0;
    while (text[length] != '\0') {
        ++length;
    }
    write(STDERR_FILENO, text, static_cast<unsigned>(length));
}

}  // namespace

extern "C" int ioctl(int, unsigned long request, ...) {
    va_list rest;
    va_start(rest, request);
    const int argument = va_arg(rest, int);
    va_end(rest);
    if (count < 8) {
        calls[count] = Call{request, argument};
    }
    ++count;
    return 0;
}

int main() {
    using titlomat::tone_hz;
    using titlomat::tone_ms;
    const bool sounded = titlomat::posix::speaker_on(3, tone_hz);
    titlomat::posix::speaker_off(3);
    titlomat::posix::speaker_off(3);
    const Call expected[] = {
        {KDMKTONE, static_cast<int>(1193180 / tone_hz | tone_ms << 16)}, {KIOCSOUND, 0}, {KIOCSOUND, 0}};
    bool same = sounded && count == 3;
    for (int i = 0; same && i < count; ++i) {
        same = calls[i].request == expected[i].request && calls[i].argument == expected[i].argument;
    }
    if (same) {
        return 0;
    }
    say("speaker_on(tone_hz) then speaker_off twice made these calls (KDMKTONE is ");
    write_number(KDMKTONE);
    say(", KIOCSOUND ");
    write_number(KIOCSOUND);
    say(sounded ? "; speaker_on said it sounded):\n" : "; speaker_on said there is no speaker):\n");
    for (int i = 0; i < count && i < 8; ++i) {
        say("  ioctl ");
        write_number(calls[i].request);
        say(" ");
        write_number(static_cast<unsigned>(calls[i].argument));
        say("\n");
    }
    return 1;
}
