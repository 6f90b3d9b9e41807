/* What the console suite runs inside the virtual machine, besides busybox.
 *
 *   guest_tool session STATUS PROGRAM...
 *       Becomes the session leader of /dev/tty1 and runs PROGRAM in a process
 *       group of its own in the foreground of tty1, as a shell runs a job. It
 *       never reads tty1, and it stays until SIGTERM, so that the console is
 *       not hung up (which would empty the keyboard queue and reset the modes)
 *       before the queue and the modes have been looked at. STATUS gets
 *       "started T" and then "exited CODE T" or "signalled SIGNAL T".
 *   guest_tool queue
 *       Prints, in hex, what is waiting in tty1's keyboard queue, and takes it.
 *   guest_tool tone HZ
 *       Sounds the speaker at HZ until told otherwise (0: off).
 *   guest_tool marker LEAD_HZ MARK_HZ LEAD_MS OUT
 *       Sounds LEAD_HZ for LEAD_MS, then MARK_HZ, and leaves it on. OUT gets
 *       "marker T" when MARK_HZ starts; on SIGUSR1, "key T" of the first key
 *       pressed since, and the tool ends.
 *   guest_tool speaker
 *       Prints "on" or "off": whether the speaker is sounding, as the PC's
 *       port 0x61 has it (its timer's gate and the speaker's data line).
 *   guest_tool signal-when-sounding PID SIGNAL
 *       Waits (up to a minute) until the speaker sounds, then sends SIGNAL to
 *       PID at once.
 *
 * Times T are CLOCK_MONOTONIC in nanoseconds.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <linux/kd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#define CONSOLE "/dev/tty1"
#define PIT_HZ 1193180L

static long long now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static void die(const char *what) {
    fprintf(stderr, "guest_tool: %s: %s\n", what, strerror(errno));
    exit(2);
}

/* Replaces the file's contents at once, so that a reader never sees half. */
static void put_file(const char *path, const char *text) {
    char tmp[4096];
    snprintf(tmp, sizeof tmp, "%s.new", path);
    FILE *f = fopen(tmp, "w");
    if (f == NULL) {
        die(tmp);
    }
    fputs(text, f);
    if (fclose(f) != 0 || rename(tmp, path) != 0) {
        die(path);
    }
}

static volatile sig_atomic_t released = 0;
static void on_release(int s) {
    (void)s;
    released = 1;
}

static int session(const char *status, char **argv) {
    int ready[2];
    if (pipe(ready) != 0) {
        die("pipe");
    }
    const pid_t leader = fork();
    if (leader < 0) {
        die("fork");
    }
    if (leader > 0) {
        /* The caller goes on once the program is in the foreground. */
        close(ready[1]);
        char byte;
        if (read(ready[0], &byte, 1) != 1) {
            fprintf(stderr, "guest_tool: the session did not start\n");
            return 2;
        }
        printf("%d\n", (int)leader);
        return 0;
    }
    close(ready[0]);
    if (setsid() < 0) {
        die("setsid");
    }
    signal(SIGTTOU, SIG_IGN);
    signal(SIGTTIN, SIG_IGN);
    signal(SIGTSTP, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    const int tty = open(CONSOLE, O_RDWR); /* no O_NOCTTY: it becomes ours */
    if (tty < 0) {
        die(CONSOLE);
    }
    if (ioctl(tty, TIOCSCTTY, 0) != 0) {
        die("TIOCSCTTY");
    }
    int go[2];
    if (pipe(go) != 0) {
        die("pipe");
    }
    const pid_t child = fork();
    if (child < 0) {
        die("fork");
    }
    if (child == 0) {
        setpgid(0, 0);
        close(go[1]);
        char byte;
        if (read(go[0], &byte, 1) != 1) {
            _exit(125);
        }
        close(go[0]);
        close(ready[1]);
        for (int s = 1; s < NSIG; ++s) {
            signal(s, SIG_DFL);
        }
        dup2(tty, 0);
        dup2(tty, 1);
        dup2(tty, 2);
        if (tty > 2) {
            close(tty);
        }
        execv(argv[0], argv);
        _exit(127);
    }
    setpgid(child, child);
    if (tcsetpgrp(tty, child) != 0) {
        die("tcsetpgrp");
    }
    char line[128];
    snprintf(line, sizeof line, "started %lld\n", now_ns());
    put_file(status, line);
    close(go[0]);
    if (write(go[1], "g", 1) != 1) {
        die("write");
    }
    close(go[1]);
    /* Nothing of the caller's serial line stays open here. */
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    if (write(ready[1], "r", 1) != 1) {
        die("write");
    }
    close(ready[1]);

    struct sigaction release = {0};
    release.sa_handler = on_release;
    sigaction(SIGTERM, &release, NULL);
    int how = 0;
    pid_t got;
    do {
        got = waitpid(child, &how, 0);
    } while (got < 0 && errno == EINTR);
    const long long ended = now_ns();
    if (got == child && WIFEXITED(how)) {
        snprintf(line, sizeof line, "exited %d %lld\n", WEXITSTATUS(how), ended);
    } else if (got == child && WIFSIGNALED(how)) {
        snprintf(line, sizeof line, "signalled %d %lld\n", WTERMSIG(how), ended);
    } else {
        snprintf(line, sizeof line, "lost %lld\n", ended);
    }
    tcsetpgrp(tty, getpgrp());
    put_file(status, line);
    sigset_t none;
    sigemptyset(&none);
    while (!released) {
        sigsuspend(&none);
    }
    return 0; /* the console is hung up now */
}

static int queue(void) {
    const int tty = open(CONSOLE, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (tty < 0) {
        die(CONSOLE);
    }
    struct termios saved, raw;
    if (tcgetattr(tty, &saved) != 0) {
        die("tcgetattr");
    }
    /* Out of canonical mode, a line not yet ended can be read too. */
    raw = saved;
    raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(tty, TCSANOW, &raw);
    unsigned char buf[256];
    ssize_t n;
    printf("queue:");
    while ((n = read(tty, buf, sizeof buf)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            printf("%02x", buf[i]);
        }
    }
    printf("\n");
    tcsetattr(tty, TCSANOW, &saved);
    return 0;
}

static int speaker = -1;

static void tone(long hz) {
    if (speaker < 0) {
        speaker = open(CONSOLE, O_WRONLY | O_NOCTTY);
        if (speaker < 0) {
            die(CONSOLE);
        }
    }
    if (ioctl(speaker, KIOCSOUND, hz > 0 ? (int)(PIT_HZ / hz) : 0) != 0) {
        die("KIOCSOUND");
    }
}

/* The AT keyboard's event device: the one that has a letter key. */
static int open_keyboard(void) {
    DIR *dir = opendir("/dev/input");
    if (dir == NULL) {
        die("/dev/input");
    }
    struct dirent *entry;
    while ((entry = readdir(dir)) != NULL) {
        if (strncmp(entry->d_name, "event", 5) != 0) {
            continue;
        }
        char path[300];
        snprintf(path, sizeof path, "/dev/input/%s", entry->d_name);
        const int fd = open(path, O_RDONLY | O_NONBLOCK);
        if (fd < 0) {
            continue;
        }
        unsigned long keys[KEY_MAX / (8 * sizeof(unsigned long)) + 1] = {0};
        if (ioctl(fd, EVIOCGBIT(EV_KEY, sizeof keys), keys) >= 0 &&
            (keys[KEY_A / (8 * sizeof(unsigned long))] >> (KEY_A % (8 * sizeof(unsigned long)))) & 1) {
            closedir(dir);
            return fd;
        }
        close(fd);
    }
    closedir(dir);
    errno = ENODEV;
    die("no keyboard event device");
    return -1;
}

static volatile sig_atomic_t asked = 0;
static void on_ask(int s) {
    (void)s;
    asked = 1;
}

static int marker(long lead_hz, long mark_hz, long lead_ms, const char *out) {
    struct sigaction ask = {0};
    ask.sa_handler = on_ask;
    sigaction(SIGUSR1, &ask, NULL);
    sigaction(SIGALRM, &ask, NULL);
    sigset_t blocked, none;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigprocmask(SIG_BLOCK, &blocked, &none);
    sigdelset(&none, SIGUSR1);

    const int keyboard = open_keyboard();
    int clock = CLOCK_MONOTONIC;
    if (ioctl(keyboard, EVIOCSCLOCKID, &clock) != 0) {
        die("EVIOCSCLOCKID");
    }
    struct input_event ev;
    while (read(keyboard, &ev, sizeof ev) == (ssize_t)sizeof ev) {
    }
    tone(lead_hz);
    struct timespec lead = {lead_ms / 1000, (lead_ms % 1000) * 1000000L};
    while (nanosleep(&lead, &lead) != 0 && errno == EINTR) {
    }
    tone(mark_hz);
    char line[128];
    snprintf(line, sizeof line, "marker %lld\n", now_ns());
    put_file(out, line);
    /* The key's time waits in the event queue, stamped by the kernel: not
       woken by the key, this takes nothing from the program then. */
    alarm(120);
    while (!asked) {
        sigsuspend(&none);
    }
    while (read(keyboard, &ev, sizeof ev) == (ssize_t)sizeof ev) {
        if (ev.type == EV_KEY && ev.value == 1) {
            const long long t = (long long)ev.input_event_sec * 1000000000LL + ev.input_event_usec * 1000LL;
            const size_t used = strlen(line);
            snprintf(line + used, sizeof line - used, "key %lld\n", t);
            break;
        }
    }
    put_file(out, line);
    return 0;
}

/* Port 0x61: bit 0 gates the speaker's timer, bit 1 drives the speaker. */
static int sounding(void) {
    static int permitted = 0;
    if (!permitted) {
        if (ioperm(0x61, 1, 1) != 0) {
            die("ioperm 0x61");
        }
        permitted = 1;
    }
    return (inb(0x61) & 3) == 3;
}

static int signal_when_sounding(pid_t pid, int number) {
    const long long deadline = now_ns() + 60LL * 1000000000LL;
    const struct timespec tick = {0, 500000};
    while (!sounding()) {
        if (now_ns() > deadline) {
            fprintf(stderr, "guest_tool: the speaker never sounded\n");
            return 1;
        }
        nanosleep(&tick, NULL);
    }
    if (kill(pid, number) != 0) {
        die("kill");
    }
    return 0;
}

int main(int argc, char **argv) {
    if (argc >= 4 && strcmp(argv[1], "session") == 0) {
        return session(argv[2], argv + 3);
    }
    if (argc == 2 && strcmp(argv[1], "queue") == 0) {
        return queue();
    }
    if (argc == 3 && strcmp(argv[1], "tone") == 0) {
        tone(atol(argv[2]));
        return 0;
    }
    if (argc == 6 && strcmp(argv[1], "marker") == 0) {
        return marker(atol(argv[2]), atol(argv[3]), atol(argv[4]), argv[5]);
    }
    if (argc == 2 && strcmp(argv[1], "speaker") == 0) {
        printf("%s\n", sounding() ? "on" : "off");
        return 0;
    }
    if (argc == 4 && strcmp(argv[1], "signal-when-sounding") == 0) {
        return signal_when_sounding((pid_t)atol(argv[2]), atoi(argv[3]));
    }
    fprintf(stderr,
            "usage: guest_tool session STATUS PROGRAM... | queue | tone HZ | marker LEAD MARK MS OUT | speaker | "
            "signal-when-sounding PID SIGNAL\n");
    return 2;
}
