#!/usr/bin/env python3
"""The program on the Linux console: Debian's kernel in QEMU with a VGA text
screen (vgacon), the program run on tty1 as a user's shell runs it, and every
cell's attribute byte read from /dev/vcsa1, the PC speaker recorded, the
console's own keys typed through the QEMU monitor.

One boot serves every case. The guest is driven through a shell on its second
serial port; the first one carries the kernel's log.
"""

import argparse
import array
import base64
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

ROWS, COLUMNS = 25, 80
PLAIN = 0x07  # the console's default colours
# A row deletion blanks the row it brings in, and an erase its row, in the
# current attribute. The console keeps its blink and background there but
# never its intensity: the wait text's 0x8F gives blanks in 0x87.
WAIT_BLANK = 0x87
LEAD_HZ, MARKER_HZ = 500, 2000  # sounded by the guest before each case's key
LEAD_MS = 300
END_HZ = 250  # sounded once after the last case: it closes the recording
OTHER_HZ = 1500  # another program's tone, sounded while the program is stopped
WAV_RATE = 44100
AUDIO_PERIOD_US = 1000  # QEMU's audio runs this often: the tone's edges fall on it

# How long things may take under TCG on a busy two-core machine.
KVM_FIRST_OUTPUT_S = 8  # a working KVM has the kernel talking within a second
BOOT_S = 120
APPEARS_S = 15
WHOLE_RUN_S = 40
QUIET_AFTER_KEY_S = 1
QEMU_NICE = -10


def log(text):
    print(text, flush=True)


def ahead_of_the_rest():
    """The emulated processor keeps the guest's time only while it gets the
    host's: QEMU goes ahead of the builds and tests beside it, where allowed."""
    try:
        os.setpriority(os.PRIO_PROCESS, 0, QEMU_NICE)
    except OSError:
        pass


class Machine:
    """QEMU with the guest's control shell and the monitor on unix sockets."""

    def __init__(self, work, sockets, kernel, initramfs, kvm):
        self.work, self.kvm = work, kvm
        self.boot_log = os.path.join(work, "boot.log")
        self.wav = os.path.join(work, "speaker.wav")
        for path in (self.boot_log, self.wav):
            if os.path.exists(path):
                os.remove(path)
        control, monitor = os.path.join(sockets, "control"), os.path.join(sockets, "monitor")
        accel = ["-accel", "kvm", "-cpu", "host"] if kvm else ["-accel", "tcg"]
        command = [
            "qemu-system-x86_64", "-nodefaults", "-no-user-config", "-machine", "pc,pcspk-audiodev=snd0",
            *accel, "-m", "512M", "-smp", "1", "-display", "none", "-vga", "std",
            "-kernel", os.path.join(kernel, "vmlinuz"), "-initrd", initramfs,
            "-append", "console=ttyS0 nomodeset vga=normal consoleblank=0 panic=-1", "-no-reboot",
            "-chardev", f"file,id=log,path={self.boot_log}", "-serial", "chardev:log",
            "-chardev", f"socket,id=control,path={control},server=on,wait=off", "-serial", "chardev:control",
            "-chardev", f"socket,id=monitor,path={monitor},server=on,wait=off", "-mon", "chardev=monitor,mode=readline",
            "-audiodev", f"wav,id=snd0,path={self.wav},out.frequency={WAV_RATE},out.channels=1,out.format=s16,timer-period={AUDIO_PERIOD_US}",
        ]  # fmt: skip
        self.qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, preexec_fn=ahead_of_the_rest)
        self.control = self._connect(control)
        self.monitor = self._connect(monitor)
        self.control_buffer = b""
        self.monitor_buffer = b""
        self.next_id = 0
        self._monitor_reply(10)

    def _connect(self, path):
        deadline = time.monotonic() + 10
        while True:
            try:
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.connect(path)
                return s
            except OSError:
                s.close()
                if time.monotonic() > deadline or self.qemu.poll() is not None:
                    raise RuntimeError("QEMU did not start: " + self.qemu_output())
                time.sleep(0.05)

    def qemu_output(self):
        if self.qemu.poll() is None:
            return "(still running)"
        return self.qemu.stdout.read().decode(errors="replace")

    def boot_log_text(self):
        try:
            with open(self.boot_log, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def wait_until_up(self, first_output_s, up_s):
        """True once the control shell answers. False if the kernel says
        nothing within first_output_s, or the shell is silent for up_s."""
        start = time.monotonic()
        while not self.boot_log_text():
            if time.monotonic() - start > first_output_s or self.qemu.poll() is not None:
                return False
            time.sleep(0.1)
        while time.monotonic() - start < up_s:
            try:
                if self.guest("echo up", timeout=2)[1] == b"up\n":
                    return True
            except TimeoutError:
                pass
            if self.qemu.poll() is not None:
                return False
        return False

    def guest(self, script, timeout=30):
        """Runs a shell script in the guest; its exit status and output."""
        self.next_id += 1
        request = str(self.next_id)
        encoded = base64.b64encode(script.encode()).decode()
        self.control.sendall(f"{request} {encoded}\n".encode())
        deadline = time.monotonic() + timeout
        while True:
            while b"\n" in self.control_buffer:
                line, self.control_buffer = self.control_buffer.split(b"\n", 1)
                fields = line.strip().split(b" ")
                if len(fields) >= 3 and fields[0] == b"@@" and fields[1].decode() == request:
                    output = base64.b64decode(fields[3]) if len(fields) > 3 else b""
                    return int(fields[2]), output
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"no answer from the guest to: {script}")
            self.control.settimeout(left)
            try:
                data = self.control.recv(65536)
            except socket.timeout:
                continue
            if not data:
                raise RuntimeError("the guest's control line closed")
            self.control_buffer += data

    def run(self, script, timeout=30):
        """Like guest(), for a script that must succeed."""
        status, output = self.guest(script, timeout)
        if status != 0:
            raise RuntimeError(f"in the guest, `{script}` ended {status}: {output.decode(errors='replace')}")
        return output.decode(errors="replace")

    def _monitor_reply(self, timeout):
        deadline = time.monotonic() + timeout
        while b"(qemu) " not in self.monitor_buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("the QEMU monitor does not answer")
            self.monitor.settimeout(left)
            try:
                data = self.monitor.recv(4096)
            except socket.timeout:
                continue
            if not data:
                raise RuntimeError("the QEMU monitor closed")
            self.monitor_buffer += data
        reply, self.monitor_buffer = self.monitor_buffer.split(b"(qemu) ", 1)
        return reply

    def monitor_command(self, command):
        self.monitor.sendall(command.encode() + b"\n")
        return self._monitor_reply(10)

    def key(self, name):
        """A key pressed and let go on the machine's PC keyboard."""
        self.monitor_command(f"sendkey {name}")

    def screen(self):
        return Screen(self.guest("cat /dev/vcsa1")[1])

    def quit(self):
        if self.qemu.poll() is None:
            try:
                self.monitor.sendall(b"quit\n")
                self.qemu.wait(10)
            except (OSError, subprocess.TimeoutExpired):
                self.qemu.kill()
                self.qemu.wait()
        for s in (self.control, self.monitor):
            s.close()


class Screen:
    """The console as /dev/vcsa1 gives it: rows, columns, the cursor, then a
    character and its attribute byte for every cell."""

    def __init__(self, raw):
        if len(raw) != 4 + 2 * ROWS * COLUMNS or raw[0] != ROWS or raw[1] != COLUMNS:
            raise RuntimeError(f"/dev/vcsa1 gave {len(raw)} bytes, header {list(raw[:4])}")
        self.cursor_column, self.cursor_row = raw[2] + 1, raw[3] + 1
        cells = raw[4:]
        self.chars = [bytes(cells[2 * (r * COLUMNS) : 2 * (r + 1) * COLUMNS : 2]).decode("latin-1")
                      for r in range(ROWS)]
        self.attrs = [list(cells[2 * (r * COLUMNS) + 1 : 2 * (r + 1) * COLUMNS : 2]) for r in range(ROWS)]

    def text(self, row):
        return self.chars[row - 1].rstrip(" ")

    def contains(self, text):
        return any(text in line for line in self.chars)

    def dump(self):
        lines = [f"cursor column {self.cursor_column} row {self.cursor_row}"]
        for r in range(ROWS):
            lines.append(f"{r + 1:2} |{self.chars[r].rstrip()}| {runs(self.attrs[r])}")
        return "\n".join(lines)


def runs(attrs):
    """Attribute bytes of a row as runs: 0x0f*24 0x07*56."""
    out, start = [], 0
    for i in range(1, len(attrs) + 1):
        if i == len(attrs) or attrs[i] != attrs[start]:
            out.append(f"0x{attrs[start]:02x}*{i - start}")
            start = i
    return " ".join(out)


class Case:
    def __init__(self, name, key, start="fresh", ending="complete", pause_keys=(), queue=b"", key_bytes=None,
                 figures=False):
        self.name = name
        self.key = key  # the key that ends the wait, as the monitor names it
        self.start = start  # "fresh": from the top of a cleared console; "full": its bottom row
        # "complete"; "break" at the prompt; "pause break", the interrupt key in
        # the pause; "signal", SIGTERM as soon as the tone sounds; "stopped
        # signal", SIGTSTP as soon as it sounds, another program's tone in the
        # stop, then SIGTERM and SIGCONT
        self.ending = ending
        self.pause_keys = pause_keys  # typed while the wait text is shown
        self.queue = queue  # what the keyboard queue holds after the run
        self.key_bytes = key_bytes  # what the key sends on this console
        self.figures = figures  # the screens on the way and the tone's figures
        self.failures = []
        self.notes = []
        self.marker_ns = self.key_ns = self.exit_ns = None
        self.marker_pid = None

    def check(self, ok, message):
        if not ok:
            self.failures.append(message)
        return ok


CASES = [
    # The one case that checks every cell, the rows below the run's too: only
    # row deletions reach those.
    Case("complete run, by attribute byte", "x", figures=True),
    Case("break at the prompt", "ctrl-c", ending="break"),
    Case("F1 ends the wait", "f1", key_bytes=b"\x1b[[A"),
    Case("F5 ends the wait", "f5", key_bytes=b"\x1b[[E"),
    Case("F6 ends the wait", "f6", key_bytes=b"\x1b[17~"),
    Case("Up ends the wait", "up", key_bytes=b"\x1b[A"),
    Case("a key typed during the pause stays queued", "ret", pause_keys=("y",), queue=b"y"),
    # The speaker is off at the end however the run ends.
    Case("a break in the pause ends the run after the tone", "ret", ending="pause break", pause_keys=("ctrl-c",)),
    Case("SIGTERM while the tone sounds", "ret", ending="signal"),
    # Switched off for the stop, the speaker is another program's until the
    # run sounds it again: ended in the stop, the run leaves that tone alone.
    Case("ended in a stop while the tone sounds", "ret", ending="stopped signal"),
    Case("bottom row of a full console", "ret", start="full"),
]

HISTORY = [f"history {i}" for i in range(1, 31)]  # what fills the console first


def expected_screen(case, texts, state, name="?"):
    """Rows of (text, attribute of the text), the attribute of the blanks
    beyond each row's text, and the cursor, for a run in `state`: "prompt",
    "wait", "end" or "break"."""
    table = [(r["text"], r["attr"]) for r in texts["complete_rows"]]
    table = [(name if t == "?" else t, a) for t, a in table]
    before = table[: texts["prompt_row"] - 1]
    if state == "prompt":
        rows, column = before + [(texts["prompt"], PLAIN)], len(texts["prompt"]) + 1
    elif state == "wait":
        rows, column = before + [(texts["wait_text"], 0x8F)], len(texts["wait_text"]) + 1
    elif state == "break":
        rows, column = before + [(texts["prompt"] + texts["break_echo"], PLAIN), ("", PLAIN)], 1
    else:
        rows, column = table + [("", PLAIN)], 1
    if case.start == "full":
        # The history scrolled up to the bottom row, then "$ " on it.
        above, prefix = [(line, PLAIN) for line in HISTORY[-(ROWS - 1) :]], "$ "
    else:
        above, prefix = [], ""
    cells = [[(c, PLAIN) for c in text] if text else [] for text, _ in above]
    for i, (text, attr) in enumerate(rows):
        cells.append([(c, PLAIN) for c in (prefix if i == 0 else "")] + [(c, attr) for c in text])
    cursor_row = len(cells)
    if len(cells) > ROWS:
        cells = cells[len(cells) - ROWS :]
        cursor_row = ROWS
    cells += [[] for _ in range(ROWS - len(cells))]
    fills = [PLAIN] * ROWS
    if state in ("wait", "end"):
        # The prompt's row was erased and deleted in the wait text's
        # attribute. Below the bottom row, the deletion brought in a bottom
        # row blank in it; on the bottom row, the erase blanked that row in
        # it and the wait text was written over part of it. Deleting the wait
        # text's row (in an attribute whose blanks are plain) moves such a
        # row up one, or, on the bottom row, blanks it plain again. (The runs
        # checked here end without scrolling after that.)
        prompt_row = expected_screen(case, texts, "prompt")[2]
        if state == "wait":
            fills[ROWS - 1] = WAIT_BLANK
        elif prompt_row < ROWS:
            fills[ROWS - 2] = WAIT_BLANK
    return cells, column, cursor_row, fills


def compare_screen(case, screen, expected, what, rows=ROWS):
    """Checks rows 1 to `rows` and the cursor."""
    cells, column, row, fills = expected
    ok = True
    for r in range(rows):
        want = cells[r] + [(" ", fills[r])] * (COLUMNS - len(cells[r]))
        want_text = "".join(c for c, _ in want).rstrip(" ")
        want_attrs = [a for _, a in want]
        if screen.text(r + 1) != want_text or screen.attrs[r] != want_attrs:
            ok = case.check(False, f"{what}: row {r + 1} is |{screen.text(r + 1)}| {runs(screen.attrs[r])}, "
                                   f"not |{want_text}| {runs(want_attrs)}")
    if (screen.cursor_column, screen.cursor_row) != (column, row):
        ok = case.check(False, f"{what}: cursor at column {screen.cursor_column} row {screen.cursor_row}, "
                               f"not column {column} row {row}")
    if not ok and not case.figures:  # that case shows its screens anyway
        case.notes.append(f"screen {what}:\n{screen.dump()}")
    return ok


def wait_for(machine, done, limit_s, interval_s=0.05):
    deadline = time.monotonic() + limit_s
    while True:
        value = done()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(interval_s)


def guest_status(machine):
    fields = machine.run("cat /tmp/status 2>/dev/null; true").split()
    return fields


def run_case(machine, case, texts):
    machine.run("guest_tool tone 0; rm -f /tmp/status /tmp/marker")
    if case.start == "full":
        machine.run("printf '\\033[0m\\033[H\\033[2J' >/dev/tty1; "
                    + "".join(f"echo '{line}' >/dev/tty1; " for line in HISTORY)
                    + "printf '$ ' >/dev/tty1")
    else:
        machine.run("printf '\\033[0m\\033[H\\033[2J' >/dev/tty1")
    modes_before = machine.run("stty -a -F /dev/tty1")
    leader = machine.run("guest_tool session /tmp/status /bin/titlomat").strip()
    try:
        drive(machine, case, texts, modes_before)
    finally:
        # The session ends, and with it tty1 is hung up: the next case starts
        # from the console's default modes and an empty queue.
        if case.marker_pid:
            machine.run(f"kill {case.marker_pid} 2>/dev/null; true")
        machine.run(f"kill {leader}; while [ -e /proc/{leader} ] && ! grep -q ') Z' /proc/{leader}/stat; "
                    "do sleep 0.05; done; guest_tool tone 0")


def drive(machine, case, texts, modes_before):
    prompt_screen = expected_screen(case, texts, "prompt")
    screen = wait_for(machine, lambda: (lambda s: s if s.contains(texts["prompt"]) else None)(machine.screen()),
                      APPEARS_S)
    if not case.check(screen is not None, "the prompt never showed"):
        return
    compare_screen(case, screen, prompt_screen, "at the prompt")
    if case.figures:
        case.notes.append(f"attributes at the prompt:\n{screen.dump()}")

    case.marker_pid = machine.run(
        f"guest_tool marker {LEAD_HZ} {MARKER_HZ} {LEAD_MS} /tmp/marker >/dev/null 2>&1 & echo $!").strip()
    if not case.check(wait_for(machine, lambda: "marker" in machine.run("cat /tmp/marker 2>/dev/null; true"),
                               APPEARS_S), "the marker tone did not start"):
        return
    machine.key(case.key)
    key_sent = time.monotonic()
    if case.ending in ("signal", "stopped signal"):
        # The marker silenced, so that the speaker sounds next for the tone,
        # and SIGTERM (or SIGTSTP) sent the moment it does.
        number = 15 if case.ending == "signal" else 20
        machine.run(f"guest_tool tone 0; guest_tool signal-when-sounding $(pidof titlomat) {number} >/dev/null 2>&1 &")
    # The machine has one processor: reading the screen now would hold up
    # the program on its way from the key to the pause.
    time.sleep(QUIET_AFTER_KEY_S)

    if case.ending != "break":
        screen = wait_for(machine, lambda: (lambda s: s if s.contains(texts["wait_text"]) else None)(
            machine.screen()), APPEARS_S)
        if not case.check(screen is not None, "the wait text never showed"):
            return
        if case.figures:
            compare_screen(case, screen, expected_screen(case, texts, "wait"), "during the pause")
            case.notes.append(f"attributes during the pause:\n{screen.dump()}")
        for key in case.pause_keys:
            machine.key(key)
        # Nothing asked of the machine while the tone is due, either.
        time.sleep(max(0.0, key_sent + (texts["calculation_ms"] + texts["tone_ms"]) / 1000 + QUIET_AFTER_KEY_S
                       - time.monotonic()))

    if case.ending == "stopped signal":
        stopped = wait_for(machine, lambda: machine.guest("grep -q ') T' /proc/$(pidof titlomat)/stat")[0] == 0,
                           APPEARS_S)
        if not case.check(stopped, "the program did not stop when the tone sounded"):
            return
        machine.run(f"guest_tool tone {OTHER_HZ}; kill -TERM $(pidof titlomat); kill -CONT $(pidof titlomat)")

    limit = WHOLE_RUN_S if case.ending == "complete" else APPEARS_S
    status = wait_for(machine, lambda: (lambda f: f if f and f[0] != "started" else None)(guest_status(machine)),
                      limit, 0.2)
    if not case.check(status is not None, "the program did not end"):
        return
    modes_after = machine.run("stty -a -F /dev/tty1")
    queued = bytes.fromhex(machine.run("guest_tool queue").strip().split(":", 1)[1])
    screen = machine.screen()
    machine.run(f"kill -USR1 {case.marker_pid}; while [ -e /proc/{case.marker_pid} ] && "
                f"! grep -q ') Z' /proc/{case.marker_pid}/stat; do sleep 0.05; done")
    case.marker_pid = None
    for line in machine.run("cat /tmp/marker").splitlines():
        what, ns = line.split()
        setattr(case, f"{what}_ns", int(ns))
    case.exit_ns = int(status[-1])

    if case.ending in ("signal", "stopped signal"):
        case.check(status[:2] == ["signalled", "15"], f"ended '{' '.join(status[:2])}', not by SIGTERM")
    else:
        code = 255 if case.ending in ("break", "pause break") else 0
        case.check(status[0] == "exited" and int(status[1]) == code,
                   f"ended '{' '.join(status[:2])}', not exit {code}")
    if case.ending != "break":  # at the prompt the marker is still sounding: the program never took the speaker
        speaker = machine.run("guest_tool speaker").strip()
        # Ended in a stop, the program left the other program's tone sounding.
        expected = "on" if case.ending == "stopped signal" else "off"
        case.check(speaker == expected, f"the speaker is {speaker} after the program ended, not {expected}")
    case.check(modes_after == modes_before, f"stty -a on tty1 before:\n{modes_before}after:\n{modes_after}")
    case.check(queued == case.queue, f"the keyboard queue holds {queued!r}, not {case.queue!r}")
    if case.ending == "break":
        compare_screen(case, screen, expected_screen(case, texts, "break"), "after the break")
        case.check(not screen.contains(texts["wait_text"]), "the wait text showed after a break at the prompt")
    elif case.ending in ("pause break", "signal", "stopped signal"):
        case.check(not screen.contains(texts["closing"]), f"the run went on to its end after the {case.ending}")
        if case.ending == "pause break":
            case.check(screen.contains(texts["break_echo"]), "no ^C after the break in the pause")
    else:
        _, _, cursor_row, _ = expected_screen(case, texts, "end")
        # From the name's row to the cursor's, below the closing.
        name_row = cursor_row - (len(texts["complete_rows"]) + 1 - texts["name_row"])
        name = screen.text(name_row)
        words = name.split(" ")
        case.check(len(words) == 2 and words[0] in texts["first_words"] and words[1] in texts["second_words"],
                   f"row {name_row} holds |{name}|, not a name")
        # Only the case that looks at every cell checks the rows below the
        # run's, which the run reaches only by deleting rows.
        compare_screen(case, screen, expected_screen(case, texts, "end", name), "at the end",
                       ROWS if case.figures or case.start == "full" else cursor_row)
        case.notes.append(f"name: {name}")
        if case.figures:
            case.notes.append(f"attributes at the end:\n{screen.dump()}")

    if case.key_bytes is not None:
        # The same key once more, now that nothing reads tty1: these are the
        # bytes that the program had to take whole.
        machine.key(case.key)
        got = wait_for(machine, lambda: bytes.fromhex(machine.run("guest_tool queue").split(":", 1)[1].strip()),
                       APPEARS_S)
        case.check(got == case.key_bytes, f"the key sends {got!r} on this console, not {case.key_bytes!r}")


def read_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    at = data.find(b"data")
    if at < 0:
        return array.array("h")
    samples = array.array("h")
    body = data[at + 8 :]
    samples.frombytes(body[: len(body) // 2 * 2])
    if sys.byteorder != "little":
        samples.byteswap()
    return samples


def stretches(samples, tone_hz):
    """The recording cut where the frequency changes: a list of
    (frequency class, start s, length s, measured Hz), where the class is one
    of the known frequencies (the run's tone among them) or the measured one."""
    crossings = []
    previous = samples[0] if samples else 0
    for i in range(1, len(samples)):
        current = samples[i]
        if previous < 0 <= current:
            crossings.append(i - 1 + (-previous) / (current - previous))
        previous = current
    # Runs of whole periods of one frequency: [class, first crossing, last
    # crossing, periods].
    pieces = []
    for a, b in zip(crossings, crossings[1:]):
        hz = WAV_RATE / (b - a)
        known = [k for k in (LEAD_HZ, MARKER_HZ, tone_hz, END_HZ, OTHER_HZ) if abs(hz - k) < 0.1 * k]
        label = known[0] if known else None
        if pieces and pieces[-1][0] == label and pieces[-1][2] == a:
            pieces[-1][2] = b
            pieces[-1][3] += 1
        else:
            pieces.append([label, a, b, 1])
    # A frequency change leaves a broken period or two between stretches;
    # anything longer of no known frequency is a stretch of its own.
    runs_ = []
    for label, a, b, n in pieces:
        if n <= 2:
            continue
        if label is None:
            label = round(WAV_RATE * n / (b - a))
        if runs_ and runs_[-1][0] == label:
            runs_[-1][2], runs_[-1][3] = b, runs_[-1][3] + n  # a glitch inside one stretch
        else:
            runs_.append([label, a, b, n])
    # A stretch reaches from its first crossing to the next one's: the broken
    # period at the change counts to the stretch before it.
    out = []
    for i, (label, a, b, n) in enumerate(runs_):
        end = runs_[i + 1][1] if i + 1 < len(runs_) else b
        out.append((label, a / WAV_RATE, (end - a) / WAV_RATE, WAV_RATE * n / (b - a)))
    return out


def check_speaker(cases, machine, texts, figures):
    """Each case that got to its key left, in order: the lead-in, the marker,
    and whatever the program sounded."""
    tone_hz, tone_ms, calculation_ms = texts["tone_hz"], texts["tone_ms"], texts["calculation_ms"]
    found = stretches(read_wav(machine.wav), tone_hz)
    if found and found[-1][0] == END_HZ:
        found.pop()
    else:
        for c in cases:
            c.check(False, "the recording does not end with the closing tone")
    sections = []
    for s in found:
        if s[0] == LEAD_HZ or not sections:
            sections.append([])
        sections[-1].append(s)
    marked = [c for c in cases if c.marker_ns is not None]
    if len(sections) != len(marked):
        for c in marked:
            c.check(False, f"the recording has {len(sections)} sections for {len(marked)} cases: {found}")
        return
    for case, section in zip(marked, sections):
        labels = [s[0] for s in section]
        tones = section[2:]
        if not case.check(labels[:2] == [LEAD_HZ, MARKER_HZ], f"the recording starts {labels}, "
                          f"not with the lead-in and marker"):
            continue
        case.notes.append("speaker: " + ", ".join(f"{s[3]:.2f} Hz {s[2] * 1000:.1f} ms" for s in section))
        if case.ending == "break":
            case.check(not tones, f"tones after a break at the prompt: {tones}")
            continue
        if case.ending == "signal":
            # Cut short: so short that the recording may not hold a whole
            # period of it, and never the whole tone or more.
            case.check(len(tones) <= 1 and all(t[2] * 1000 < tone_ms for t in tones),
                       f"the tone was not cut short by the signal: {tones}")
            continue
        if case.ending == "stopped signal":
            # The tone cut short by the stop, then the other program's.
            case.check(len(tones) in (1, 2) and tones[-1][0] == OTHER_HZ
                       and all(t[0] == tone_hz and t[2] * 1000 < tone_ms for t in tones[:-1]),
                       f"not the tone cut short by the stop, then the other program's: {tones}")
            continue
        if not case.check(len(tones) == 1, f"{len(tones)} tones in a complete run: {tones}"):
            continue
        hz = tones[0][3]
        length_ms = tones[0][2] * 1000
        # The marker runs from the guest's switch to it until the tone takes
        # over; the key came (guest clock) that long after the switch.
        key_after_marker_ms = (case.key_ns - case.marker_ns) / 1e6
        onset_ms = section[1][2] * 1000 - key_after_marker_ms
        exit_after_key_ms = (case.exit_ns - case.key_ns) / 1e6
        audio_vs_guest_ms = (section[1][2] + tones[0][2]) * 1000 - (case.exit_ns - case.marker_ns) / 1e6
        case.notes.append(f"tone: {hz:.2f} Hz, {length_ms:.1f} ms, from {onset_ms:.1f} ms after the key; "
                          f"exit {exit_after_key_ms:.1f} ms after the key (guest clock)")
        case.check(abs(hz - tone_hz) <= 5, f"the tone is {hz:.2f} Hz")
        if not case.figures:
            continue
        figures.update(hz=hz, length_ms=length_ms, onset_ms=onset_ms, exit_after_key_ms=exit_after_key_ms,
                       lead_ms=section[0][2] * 1000)
        case.check(abs(length_ms - tone_ms) <= 20, f"the tone lasts {length_ms:.1f} ms")
        case.check(abs(onset_ms - calculation_ms) <= 30, f"the tone starts {onset_ms:.1f} ms after the key")
        # The guest's own clock: the program ends just after the tone.
        case.check(calculation_ms + tone_ms <= exit_after_key_ms <= calculation_ms + tone_ms + 300,
                   f"the program ended {exit_after_key_ms:.1f} ms after the key (guest clock)")
        case.check(-100 <= audio_vs_guest_ms <= 30,
                   f"marker and tone last {audio_vs_guest_ms:+.1f} ms longer than marker to exit on the guest clock")


def build_initramfs(work, program, guest_tool, kernel):
    # A folder of its own for the image's files, made here and removed once
    # the image is packed: nothing else in the work folder is ever deleted.
    root = tempfile.mkdtemp(prefix="initramfs-", dir=work)
    os.chmod(root, 0o755)  # the image's / as before: mkdtemp makes it 0700
    try:
        return pack_initramfs(root, work, program, guest_tool, kernel)
    finally:
        shutil.rmtree(root)


def pack_initramfs(root, work, program, guest_tool, kernel):
    os.makedirs(os.path.join(root, "bin"))
    os.makedirs(os.path.join(root, "modules"))

    def put(source, target):
        path = os.path.join(root, target.lstrip("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        shutil.copy(source, path)  # follows links: the file itself

    put(os.path.join(os.path.dirname(os.path.abspath(__file__)), "guest_init.sh"), "/init")
    busybox = shutil.which("busybox") or "/bin/busybox"
    put(busybox, "/bin/busybox")
    put(guest_tool, "/bin/guest_tool")
    put(program, "/bin/titlomat")
    for module in ("pcspkr.ko", "evdev.ko"):
        put(os.path.join(kernel, module), "/modules/" + module)
    # The libraries the program links, the dynamic loader among them.
    ldd = subprocess.run(["ldd", program], capture_output=True, text=True)
    libraries = []
    for line in ldd.stdout.splitlines():
        fields = line.split()
        if "=>" in fields and len(fields) > fields.index("=>") + 1 and fields[fields.index("=>") + 1].startswith("/"):
            libraries.append(fields[fields.index("=>") + 1])
        elif fields and fields[0].startswith("/"):
            libraries.append(fields[0])
    for library in libraries:
        put(library, library)
    os.chmod(os.path.join(root, "init"), 0o755)
    image = os.path.join(work, "initramfs.cpio")
    names = subprocess.run(["find", "."], cwd=root, capture_output=True, check=True).stdout
    with open(image, "wb") as out:
        subprocess.run(["cpio", "-o", "-H", "newc", "--quiet"], cwd=root, input=names, stdout=out, check=True)
    return image, libraries


SKIPPED = 77  # CTest's SKIP_RETURN_CODE for this suite


def what_is_missing(kernel):
    """What this machine lacks to run the suite, or None."""
    if not all(os.path.isfile(os.path.join(kernel, name)) for name in ("vmlinuz", "pcspkr.ko", "evdev.ko")):
        return (f"no kernel in {kernel} (tests/console/fetch_kernel.sh {kernel} puts Debian's there, "
                "as scripts/test does: a test run downloads nothing)")
    if not (shutil.which("busybox") or os.path.isfile("/bin/busybox")):
        return "no busybox (Debian's busybox-static) for the machine's initramfs"
    for tool in ("qemu-system-x86_64", "cpio"):
        if not shutil.which(tool):
            return f"no {tool}"
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True, help="the program under test")
    parser.add_argument("--guest-tool", required=True)
    parser.add_argument("--texts", required=True,
                        help="the program that prints the texts, times and rows a run is to show")
    parser.add_argument("--kernel", required=True, help="directory with vmlinuz, pcspkr.ko and evdev.ko")
    parser.add_argument("--work", required=True)
    parser.add_argument("--no-kvm", action="store_true", help="boot under TCG without trying KVM")
    parser.add_argument("--only", help="run only the cases whose name holds this")
    args = parser.parse_args()
    started = time.monotonic()
    missing = what_is_missing(args.kernel)
    if missing:
        log(f"*** The Linux console suite cannot run here: {missing}.")
        if os.environ.get("TITLOMAT_NO_SKIPS") == "1":
            log("*** FAIL: TITLOMAT_NO_SKIPS=1 asks for every suite to run")
            return 1
        log("*** SKIPPED")
        return SKIPPED

    program = os.path.abspath(os.environ.get("TITLOMAT_BINARY") or args.program)
    texts = json.loads(subprocess.run([args.texts], capture_output=True, check=True, text=True).stdout)
    os.makedirs(args.work, exist_ok=True)
    image, libraries = build_initramfs(args.work, program, args.guest_tool, args.kernel)
    log(f"program: {program} (with {', '.join(libraries) or 'no libraries'})")

    sockets = tempfile.mkdtemp(prefix="titlomat-console-")
    machine = None
    try:
        # KVM, where it works; a broken one says nothing at all.
        kvm_usable = os.access("/dev/kvm", os.R_OK | os.W_OK) and not args.no_kvm
        if kvm_usable:
            machine = Machine(args.work, sockets, args.kernel, image, kvm=True)
            if not machine.wait_until_up(KVM_FIRST_OUTPUT_S, BOOT_S):
                log("KVM: the kernel did not come up under it; falling back to TCG")
                machine.quit()
                machine = None
        else:
            log("KVM: not available; TCG")
        if machine is None:
            machine = Machine(args.work, sockets, args.kernel, image, kvm=False)
            if not machine.wait_until_up(BOOT_S, BOOT_S):
                log("the machine did not come up:\n" + machine.boot_log_text()[-3000:] + machine.qemu_output())
                return 1
        log(f"machine up after {time.monotonic() - started:.1f} s ({'KVM' if machine.kvm else 'TCG'})")

        vtcon = machine.run("cat /sys/class/vtconsole/vtcon0/name").strip()
        if vtcon != "(S) VGA+":
            log(f"FAIL: the console is {vtcon!r}, not the VGA text console")
            return 1

        cases = [c for c in CASES if not args.only or args.only in c.name]
        for case in cases:
            case_started = time.monotonic()
            try:
                run_case(machine, case, texts)
            except (RuntimeError, TimeoutError) as error:
                case.check(False, f"{type(error).__name__}: {error}")
            log(f"{case.name}: ran in {time.monotonic() - case_started:.1f} s")
        # Played through to the file, the last case's tone with it.
        machine.run(f"guest_tool tone {END_HZ}; sleep 0.3; guest_tool tone 0")
    finally:
        if machine is not None:
            machine.quit()
        shutil.rmtree(sockets, ignore_errors=True)

    figures = {}
    check_speaker(cases, machine, texts, figures)

    failed = 0
    for case in cases:
        verdict = "FAIL" if case.failures else "ok"
        log(f"[{verdict}] {case.name}")
        for note in case.notes if case.failures else [n for n in case.notes if not n.startswith("screen")]:
            log("    " + note.replace("\n", "\n    "))
        for failure in case.failures:
            log("    FAIL: " + failure.replace("\n", "\n    "))
        failed += bool(case.failures)
    if figures:
        log(f"tone: {figures['hz']:.2f} Hz, {figures['length_ms']:.1f} ms, starting {figures['onset_ms']:.1f} ms "
            f"after the key; the program ended {figures['exit_after_key_ms']:.1f} ms after the key (guest clock); "
            f"lead-in {figures['lead_ms']:.1f} ms recorded for {LEAD_MS} ms")
    log(f"suite ran in {time.monotonic() - started:.1f} s ({'KVM' if machine and machine.kvm else 'TCG'})")
    log(f"{len(cases) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
