/* Preloaded into the program under test: holds it at one chosen call, so
 * that a signal can be sent at that very instant, cuts a write short as a slow
 * line does, refuses TIOCSTI, and plays a speaker nobody hears.
 *
 * The rules come from the environment, read once when the library is loaded:
 *
 *   TITLOMAT_HOLD_NOTICE_FD   one byte is written here when the call is held
 *                             ('h'), and again each time a signal interrupts
 *                             the hold ('i')
 *   TITLOMAT_HOLD_GATE_FD     the hold ends when one byte (or the end) is read
 *                             from here; the byte 'o' ends it by running the
 *                             stack out: the held call recurses until the
 *                             stack can grow no further (its limit lowered
 *                             to a mebibyte first), and faults there
 *   TITLOMAT_HOLD_WRITE       hold the write whose buffer contains these bytes
 *   TITLOMAT_HOLD_WRITE_EXACT 1: ... whose buffer is exactly these bytes
 *   TITLOMAT_HOLD_AFTER       only once an earlier write contained these
 *   TITLOMAT_HOLD_NTH         the Nth call that matches (1 unless set)
 *   TITLOMAT_HOLD_CUT         1: the matching write is not held but cut
 *                             half-way into the match; the next write is held
 *                             and then fails with EAGAIN
 *   TITLOMAT_HOLD_TCSETATTR   1: hold the Nth tcsetattr
 *   TITLOMAT_HOLD_TCFLUSH     hold the Nth tcflush, N its value (the quit
 *                             and suspend keys' handler makes one)
 *   TITLOMAT_HOLD_IOCTL       hold the Nth ioctl with this request (decimal or
 *                             0x hex) and, with TITLOMAT_HOLD_IOCTL_NONZERO=1,
 *                             a non-zero argument
 *   TITLOMAT_HOLD_SELECT      1: hold the Nth select() that finds a terminal
 *                             readable
 *   TITLOMAT_REFUSE_TIOCSTI   1: TIOCSTI fails with EIO, as Linux refuses
 *                             it with dev.tty.legacy_tiocsti=0: the
 *                             system's answer, which TITLOMAT_HOLD_IOCTL
 *                             may hold
 *   TITLOMAT_FAIL_IOCTL       the ioctl with this request (decimal or 0x hex)
 *                             fails with EIO, the first
 *                             TITLOMAT_FAIL_IOCTL_TIMES times (1 unless set)
 *   TITLOMAT_FAIL_TCGETATTR   the Nth tcgetattr fails with EIO
 *   TITLOMAT_FAIL_TCSETATTR   the Nth tcsetattr fails with EIO (with
 *                             TITLOMAT_FAIL_TCSETATTR_EINTR=1: is
 *                             interrupted), and so do the
 *                             TITLOMAT_FAIL_TCSETATTR_TIMES - 1 after it
 *   TITLOMAT_READ_END         the Nth read from a terminal returns 0, the
 *                             end of input, and reads nothing
 *   TITLOMAT_READ_AGAIN       ... fails with EAGAIN instead: nothing there
 *                             after all
 *   TITLOMAT_READ_FAIL        ... fails with EIO instead, as a read from an
 *                             orphaned background job does
 *   TITLOMAT_SPEAKER_REPORT   a file: KIOCSOUND and KDMKTONE succeed, and
 *                             each call is appended to it as "KIOCSOUND n\n"
 *                             or "KDMKTONE n\n", n its argument
 *
 * Bytes in TITLOMAT_HOLD_WRITE and TITLOMAT_HOLD_AFTER may be written as \e,
 * \xHH and \\. Only one call is held in a run. A call that is made to fail
 * does not reach the system, and is never held (but for a refused TIOCSTI,
 * which stands for the system's own answer).
 *
 * The calls may come from inside the program's signal handlers: past the
 * constructor, nothing here uses more than raw system calls and its own
 * static storage. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/kd.h>
#elif defined(__FreeBSD__)
#include <sys/kbio.h>
#endif

/* How a call is wrapped. ELF (Linux, FreeBSD, LD_PRELOAD): the library
 * defines the function itself, and the program's calls find it first; the
 * library reaches the system through raw system calls. Mach-O (macOS,
 * DYLD_INSERT_LIBRARIES): a function of its own, named in the __interpose
 * section as standing in for the system's, whose calls from the library
 * itself still reach the system's.
 *   WRAPPER(RESULT, NAME, (PARAMETERS)) { BODY } */
#if defined(__APPLE__)
#define WRAPPER(result, name, parameters)                                                               \
    static result hold_##name parameters;                                                               \
    __attribute__((used, section("__DATA,__interpose"))) static const struct {                          \
        const void* replacement;                                                                        \
        const void* replacee;                                                                           \
    } interpose_##name = {(const void*)(unsigned long)&hold_##name, (const void*)(unsigned long)&name}; \
    static result hold_##name parameters
#define SYSTEM_READ(fd, bytes, length) read(fd, bytes, length)
#define SYSTEM_WRITE(fd, bytes, length) write(fd, bytes, length)
#define SYSTEM_IOCTL(fd, request, argument) ioctl(fd, request, argument)
#else
#include <sys/syscall.h>
#define WRAPPER(result, name, parameters) result name parameters
#define SYSTEM_READ(fd, bytes, length) syscall(SYS_read, fd, bytes, length)
#define SYSTEM_WRITE(fd, bytes, length) syscall(SYS_write, fd, bytes, length)
#define SYSTEM_IOCTL(fd, request, argument) syscall(SYS_ioctl, fd, request, argument)
#endif
#if defined(TCGETS)
#define GET_MODES TCGETS
#else
#define GET_MODES TIOCGETA
#endif

enum { pattern_room = 256 };

struct pattern {
    char bytes[pattern_room];
    size_t length;
};

static struct {
    int notice_fd;
    int gate_fd;
    struct pattern write_match;
    int write_exact;
    struct pattern after;
    int after_seen;
    long nth;
    long matches;
    int cut;
    int fail_next; /* the write after a cut: held, then EAGAIN */
    long tcsetattr_nth;
    long tcsetattr_calls;
    long tcflush_nth;
    long tcflush_calls;
    unsigned long ioctl_request;
    int ioctl_nonzero;
    int refuse_tiocsti;
    unsigned long fail_ioctl;
    long fail_ioctl_times;
    long tcgetattr_fail_nth;
    long tcgetattr_calls;
    long tcsetattr_fail_nth;
    long tcsetattr_fail_times;
    int tcsetattr_fail_errno;
    long tcsetattr_calls_to_fail;
    long read_end_nth;
    long read_again_nth;
    long read_fail_nth;
    long terminal_reads;
    int speaker_fd;
    volatile sig_atomic_t held; /* the one hold of the run has begun */
    int (*real_tcsetattr)(int, int, const struct termios*);
    int (*real_tcgetattr)(int, struct termios*);
    int (*real_tcflush)(int, int);
    int select_readable;
    int (*real_select)(int, fd_set*, fd_set*, fd_set*, struct timeval*);
} rules = {.notice_fd = -1, .gate_fd = -1, .nth = 1, .speaker_fd = -1};

static int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

static void parse_pattern(const char* text, struct pattern* out) {
    out->length = 0;
    for (const char* p = text; *p != '\0' && out->length < pattern_room; ++p) {
        char c = *p;
        if (c == '\\' && p[1] == 'e') {
            c = '\x1b';
            ++p;
        } else if (c == '\\' && p[1] == '\\') {
            ++p;
        } else if (c == '\\' && p[1] == 'x' && hex_digit(p[2]) >= 0 && hex_digit(p[3]) >= 0) {
            c = (char)(hex_digit(p[2]) * 16 + hex_digit(p[3]));
            p += 3;
        }
        out->bytes[out->length++] = c;
    }
}

static long number_from(const char* name, long otherwise) {
    const char* text = getenv(name);
    return text != NULL && *text != '\0' ? strtol(text, NULL, 0) : otherwise;
}

__attribute__((constructor)) static void read_rules(void) {
#if defined(__APPLE__)
    rules.real_tcsetattr = tcsetattr;
    rules.real_tcgetattr = tcgetattr;
    rules.real_tcflush = tcflush;
    rules.real_select = select;
#else
    /* POSIX has dlsym() give functions as objects; C has no cast for it. */
    void* found = dlsym(RTLD_NEXT, "tcsetattr");
    memcpy(&rules.real_tcsetattr, &found, sizeof found);
    found = dlsym(RTLD_NEXT, "tcgetattr");
    memcpy(&rules.real_tcgetattr, &found, sizeof found);
    found = dlsym(RTLD_NEXT, "tcflush");
    memcpy(&rules.real_tcflush, &found, sizeof found);
    found = dlsym(RTLD_NEXT, "select");
    memcpy(&rules.real_select, &found, sizeof found);
#endif
    rules.notice_fd = (int)number_from("TITLOMAT_HOLD_NOTICE_FD", -1);
    rules.gate_fd = (int)number_from("TITLOMAT_HOLD_GATE_FD", -1);
    const char* match = getenv("TITLOMAT_HOLD_WRITE");
    if (match != NULL) {
        parse_pattern(match, &rules.write_match);
    }
    rules.write_exact = number_from("TITLOMAT_HOLD_WRITE_EXACT", 0) != 0;
    const char* after = getenv("TITLOMAT_HOLD_AFTER");
    if (after != NULL) {
        parse_pattern(after, &rules.after);
    }
    rules.after_seen = rules.after.length == 0;
    rules.nth = number_from("TITLOMAT_HOLD_NTH", 1);
    rules.cut = number_from("TITLOMAT_HOLD_CUT", 0) != 0;
    rules.tcsetattr_nth = number_from("TITLOMAT_HOLD_TCSETATTR", 0);
    rules.tcflush_nth = number_from("TITLOMAT_HOLD_TCFLUSH", 0);
    rules.ioctl_request = (unsigned long)number_from("TITLOMAT_HOLD_IOCTL", 0);
    rules.ioctl_nonzero = number_from("TITLOMAT_HOLD_IOCTL_NONZERO", 0) != 0;
    rules.select_readable = number_from("TITLOMAT_HOLD_SELECT", 0) != 0;
    rules.refuse_tiocsti = number_from("TITLOMAT_REFUSE_TIOCSTI", 0) != 0;
    rules.fail_ioctl = (unsigned long)number_from("TITLOMAT_FAIL_IOCTL", 0);
    rules.fail_ioctl_times = number_from("TITLOMAT_FAIL_IOCTL_TIMES", 1);
    rules.tcgetattr_fail_nth = number_from("TITLOMAT_FAIL_TCGETATTR", 0);
    rules.tcsetattr_fail_nth = number_from("TITLOMAT_FAIL_TCSETATTR", 0);
    rules.tcsetattr_fail_times = number_from("TITLOMAT_FAIL_TCSETATTR_TIMES", 1);
    rules.tcsetattr_fail_errno = number_from("TITLOMAT_FAIL_TCSETATTR_EINTR", 0) != 0 ? EINTR : EIO;
    rules.read_end_nth = number_from("TITLOMAT_READ_END", 0);
    rules.read_again_nth = number_from("TITLOMAT_READ_AGAIN", 0);
    rules.read_fail_nth = number_from("TITLOMAT_READ_FAIL", 0);
    const char* report = getenv("TITLOMAT_SPEAKER_REPORT");
    if (report != NULL && *report != '\0') {
        rules.speaker_fd = open(report, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
}

static ssize_t raw_write(int fd, const void* bytes, size_t length) { return (ssize_t)SYSTEM_WRITE(fd, bytes, length); }

/* Takes a page of the stack more at each level, until the stack can grow no
 * further: the fault comes with the stack exhausted, where no signal's frame
 * fits. The volatile page keeps each level from being folded away. */
static long run_the_stack_out(long depth) {
    volatile char page[4096];
    page[0] = (char)depth;
    page[sizeof page - 1] = (char)depth;
    if (depth == LONG_MAX) {
        return page[0];
    }
    return run_the_stack_out(depth + 1) + page[sizeof page - 1];
}

/* Tells the test, then waits for its gate byte. A signal the program does
 * not block runs its handler in here, before the held call returns. From the
 * notice on every signal waits, and comes in only inside the wait: one that
 * lands just after the notice still interrupts the hold, and is told. */
static void hold_here(void) {
    const int saved_errno = errno;
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    char byte = 'h';
    raw_write(rules.notice_fd, &byte, 1);
    for (;;) {
        fd_set gate;
        FD_ZERO(&gate);
        FD_SET(rules.gate_fd, &gate);
        const int ready = pselect(rules.gate_fd + 1, &gate, NULL, NULL, NULL, &before);
        if (ready > 0) {
            (void)SYSTEM_READ(rules.gate_fd, &byte, 1);
            break;
        }
        if (ready < 0 && errno == EINTR) {
            byte = 'i';
            raw_write(rules.notice_fd, &byte, 1);
            continue;
        }
        break;
    }
    sigprocmask(SIG_SETMASK, &before, NULL);
    if (byte == 'o') {
        /* However large the stack may grow, a mebibyte is enough to end it. */
        struct rlimit stack;
        if (getrlimit(RLIMIT_STACK, &stack) == 0 && (stack.rlim_cur == RLIM_INFINITY || stack.rlim_cur > (1 << 20))) {
            stack.rlim_cur = 1 << 20;
            setrlimit(RLIMIT_STACK, &stack);
        }
        (void)run_the_stack_out(0);
    }
    errno = saved_errno;
}

/* Claims the run's one hold; false once it is taken or nobody waits for it. */
static int claim_hold(void) {
    if (rules.held || rules.notice_fd < 0 || rules.gate_fd < 0) {
        return 0;
    }
    rules.held = 1;
    return 1;
}

static const char* find_bytes(const char* buffer, size_t length, const struct pattern* p) {
    if (p->length == 0 || p->length > length) {
        return NULL;
    }
    for (size_t i = 0; i + p->length <= length; ++i) {
        if (memcmp(buffer + i, p->bytes, p->length) == 0) {
            return buffer + i;
        }
    }
    return NULL;
}

WRAPPER(ssize_t, write, (int fd, const void* buffer, size_t length)) {
    if (rules.fail_next && !rules.held) {
        rules.fail_next = 0;
        if (claim_hold()) {
            hold_here();
        }
        errno = EAGAIN;
        return -1;
    }
    const char* bytes = (const char*)buffer;
    const char* at = NULL;
    if (!rules.held && rules.write_match.length > 0 && rules.after_seen) {
        at = rules.write_exact
                 ? (length == rules.write_match.length && memcmp(bytes, rules.write_match.bytes, length) == 0 ? bytes
                                                                                                              : NULL)
                 : find_bytes(bytes, length, &rules.write_match);
        if (at != NULL && ++rules.matches != rules.nth) {
            at = NULL;
        }
    }
    if (at != NULL && rules.cut) {
        /* Half the match goes out; the rest is the program's to retry. */
        const size_t part = (size_t)(at - bytes) + rules.write_match.length / 2;
        rules.fail_next = 1;
        return raw_write(fd, buffer, part);
    }
    const ssize_t result = raw_write(fd, buffer, length);
    const int saved_errno = errno;
    if (!rules.after_seen && find_bytes(bytes, length, &rules.after) != NULL) {
        rules.after_seen = 1;
    }
    if (at != NULL && claim_hold()) {
        hold_here();
    }
    errno = saved_errno;
    return result;
}

WRAPPER(int, tcsetattr, (int fd, int when, const struct termios* modes)) {
    if (rules.tcsetattr_fail_nth > 0 && ++rules.tcsetattr_calls_to_fail >= rules.tcsetattr_fail_nth &&
        rules.tcsetattr_calls_to_fail < rules.tcsetattr_fail_nth + rules.tcsetattr_fail_times) {
        errno = rules.tcsetattr_fail_errno;
        return -1;
    }
    const int result = rules.real_tcsetattr != NULL ? rules.real_tcsetattr(fd, when, modes) : -1;
    const int saved_errno = errno;
    if (rules.tcsetattr_nth > 0 && ++rules.tcsetattr_calls == rules.tcsetattr_nth && claim_hold()) {
        hold_here();
    }
    errno = saved_errno;
    return result;
}

WRAPPER(int, tcflush, (int fd, int queue)) {
    const int result = rules.real_tcflush != NULL ? rules.real_tcflush(fd, queue) : -1;
    const int saved_errno = errno;
    if (rules.tcflush_nth > 0 && ++rules.tcflush_calls == rules.tcflush_nth && claim_hold()) {
        hold_here();
    }
    errno = saved_errno;
    return result;
}

WRAPPER(int, tcgetattr, (int fd, struct termios* modes)) {
    if (rules.tcgetattr_fail_nth > 0 && ++rules.tcgetattr_calls == rules.tcgetattr_fail_nth) {
        errno = EIO;
        return -1;
    }
    return rules.real_tcgetattr != NULL ? rules.real_tcgetattr(fd, modes) : -1;
}

WRAPPER(int, select, (int count, fd_set* readable, fd_set* writable, fd_set* broken, struct timeval* timeout)) {
    const int result = rules.real_select != NULL ? rules.real_select(count, readable, writable, broken, timeout) : -1;
    const int saved_errno = errno;
    if (rules.select_readable && result > 0 && readable != NULL) {
        for (int fd = 0; fd < count; ++fd) {
            struct termios modes;
            if (FD_ISSET(fd, readable) && SYSTEM_IOCTL(fd, GET_MODES, &modes) == 0) {
                if (++rules.matches == rules.nth && claim_hold()) {
                    hold_here();
                }
                break;
            }
        }
    }
    errno = saved_errno;
    return result;
}

WRAPPER(ssize_t, read, (int fd, void* buffer, size_t length)) {
    if (rules.read_end_nth > 0 || rules.read_again_nth > 0 || rules.read_fail_nth > 0) {
        struct termios modes;
        const int saved_errno = errno;
        const int terminal = SYSTEM_IOCTL(fd, GET_MODES, &modes) == 0;
        errno = saved_errno;
        if (terminal) {
            ++rules.terminal_reads;
        }
        if (terminal && rules.terminal_reads == rules.read_end_nth) {
            return 0;
        }
        if (terminal && (rules.terminal_reads == rules.read_again_nth || rules.terminal_reads == rules.read_fail_nth)) {
            errno = rules.terminal_reads == rules.read_again_nth ? EAGAIN : EIO;
            return -1;
        }
    }
    return (ssize_t)SYSTEM_READ(fd, buffer, length);
}

#if defined(KIOCSOUND)
/* The decimal digits of `value` into `out`, which has room for them. */
static size_t format_number(long value, char* out) {
    char digits[24];
    size_t n = 0;
    unsigned long magnitude = value < 0 ? (unsigned long)(-(value + 1)) + 1 : (unsigned long)value;
    do {
        digits[n++] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude > 0);
    size_t length = 0;
    if (value < 0) {
        out[length++] = '-';
    }
    while (n > 0) {
        out[length++] = digits[--n];
    }
    return length;
}
#endif

WRAPPER(int, ioctl, (int fd, unsigned long request, ...)) {
    va_list rest;
    va_start(rest, request);
    void* argument = va_arg(rest, void*);
    va_end(rest);
    if (rules.fail_ioctl != 0 && request == rules.fail_ioctl && rules.fail_ioctl_times > 0) {
        --rules.fail_ioctl_times;
        errno = EIO;
        return -1;
    }
    long result = 0;
    int saved_errno = errno;
#if defined(KIOCSOUND)
    const char* speaker_call = request == KIOCSOUND ? "KIOCSOUND" : request == KDMKTONE ? "KDMKTONE" : NULL;
#endif
    if (rules.refuse_tiocsti && request == TIOCSTI) {
        /* Refused: the system's answer, which may be held as any other. */
        result = -1;
        saved_errno = EIO;
    }
#if defined(KIOCSOUND)
    else if (speaker_call != NULL && rules.speaker_fd >= 0) {
        /* The argument is an int passed by value. */
        const int tone = (int)(long)argument;
        char line[48];
        size_t length = 0;
        for (; speaker_call[length] != '\0'; ++length) {
            line[length] = speaker_call[length];
        }
        line[length++] = ' ';
        length += format_number(tone, line + length);
        line[length++] = '\n';
        raw_write(rules.speaker_fd, line, length);
    }
#endif
    else {
        result = (long)SYSTEM_IOCTL(fd, request, argument);
        saved_errno = errno;
    }
    if (rules.ioctl_request != 0 && request == rules.ioctl_request &&
        (!rules.ioctl_nonzero || (int)(long)argument != 0) && ++rules.matches == rules.nth && claim_hold()) {
        hold_here();
    }
    errno = saved_errno;
    return (int)result;
}
