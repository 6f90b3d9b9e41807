#!/usr/bin/env python3
"""Mutation sweep of titlomat's own suites: how many small changes to src/ the suites notice. Also a
line-coverage run.

  mutate_sweep.py --src TREE [--seed S] [--count N] [--files REGEX] [--workers W] ...   the sweep (to --out)
  mutate_sweep.py --src TREE --list [--seed S] [--count N]                            only the mutants it would run
  mutate_sweep.py --src TREE --coverage                      gcov build, unit + e2e, gcovr (to --coverage-out)

For example, from the project's root, the POSIX backend's restore and signals, 4 mutants at a time:

  tests/mutate/mutate_sweep.py --src . --work /tmp/sweep --files 'src/posix/(tty|signals)' \
      --count 60 --workers 4 --out /tmp/sweep.txt

the Windows backend, every change, with its unit tests and the Windows cases under Wine:

  tests/mutate/mutate_sweep.py --src . --work /tmp/sweep-windows --backend windows \
      --files '^src/windows/(windows_console|program)' --count 100000 --every-change --workers 4

and the speaker with the Linux console suite too, with a kernel a build tree already has:

  tests/mutate/mutate_sweep.py --src . --work /tmp/sweep-speaker --files '^src/posix/speaker' --count 100000 \
      --every-change --console --console-always --console-kernel build/console-kernel --workers 4

TREE must be a git checkout: the sweep builds what is committed at its HEAD, never the working tree. Each
survivor is a change that no test noticed: a behaviour to pin with a test, or a change that cannot alter what
the program does (say why in a comment or a note, not by bending the code to the tool).

Mutants come from the sources in src/ that the backend's build compiles (--backend posix: all but the Windows
console API files and the Windows entry point; --backend windows: all but src/posix/), made deterministically from
the seed: relational operator swaps, && <-> ||, ! removed, true <-> false, integer literals +1/-1/->0, deletion of
one call statement, `return X;` -> another constant of the function's type, break/continue removed. Where a place
offers several changes, the seed picks one of them, or --every-change keeps them all. Comments, string and
character literals, preprocessor lines and static_asserts are never touched, nor lines the preprocessor drops in
the backend's build (found with `g++ -E`, or the mingw-w64 compiler's, on each translation unit).

Each of W worker trees (a copy of `git -C SRC archive HEAD`, in a folder of --work that the sweep marks as its
own and removes only when so marked) has its own Release builds with tests, built once; the end-to-end test
binaries are never rebuilt, so the suites' own code stays unmutated. Per mutant: one file edited in place,
incremental build of the program and the unit tests, the unit tests, the end-to-end cases against the worker's
program, the file restored.
- posix: `ctest -L ^unit$` in the Linux build, then `ctest -L ^e2e$` with TITLOMAT_BINARY set to its program;
  with --console, then the Linux console suite (`ctest -R ^console$`, TITLOMAT_BINARY honoured by it), for the
  mutants the others left alive, or (--console-always) for all of them.
- windows: the program and the unit tests cross-built with mingw-w64 (cmake/mingw-w64-x86_64.cmake), the unit
  tests run under Wine by CTest, then the Linux build's Windows cases (`ctest -L ^windows$`) with
  TITLOMAT_WINDOWS_EXE set to the worker's titlomat.exe. Each worker has its own Wine prefix and wineserver, kept
  up through the sweep and ended after it.
A mutant whose two binaries come out the same as the unmutated ones (a Windows program's link time stamp and
checksum aside) is equivalent by construction and is not run (listed apart among the survivors).
"""
import argparse
import concurrent.futures as cf
import datetime
import hashlib
import os
import queue
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import threading
import time

# Each backend's own files, which the other's build never compiles.
WINDOWS_ONLY = {"src/windows/windows_console.cpp", "src/windows/windows_console.h", "src/windows/program.cpp"}
BACKEND_FILES = {"posix": lambda rel: rel not in WINDOWS_ONLY,
                 "windows": lambda rel: not rel.startswith("src/posix/")}
KEYWORDS = {"if", "for", "while", "switch", "return", "throw", "sizeof", "delete", "new", "catch", "case", "do",
            "else", "static_assert", "decltype", "alignas", "alignof", "noexcept", "typeid", "co_return", "goto"}
INT_TYPES = {"int", "unsigned", "unsignedint", "long", "longlong", "unsignedlong", "unsignedlonglong", "short",
             "size_t", "ssize_t", "uint8_t", "uint16_t", "uint32_t", "uint64_t", "int8_t", "int16_t", "int32_t",
             "int64_t", "char", "unsignedchar", "char32_t", "char16_t", "TextAttribute", "sig_atomic_t",
             "ptrdiff_t", "time_t"}

# --------------------------------------------------------------------------------------------------------------
# Generation


def mask_code(text):
    """The text with comments blanked and the insides of string and character literals turned to 'x', same length
    and same newlines, so that every offset still points into the original."""
    out = list(text)
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            for k in range(i, j):
                out[k] = " "
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            for k in range(i, j):
                if text[k] != "\n":
                    out[k] = " "
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            end = text.find(")" + m.group(1) + '"', i) if m else -1
            if not m or end < 0:
                i += 1
                continue
            end += len(m.group(1)) + 2
            for k in range(i + 2, end - 1):
                if text[k] != "\n":
                    out[k] = "x"
            i = end
        elif c == '"' or (c == "'" and not _digit_separator(text, i)):
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            for k in range(i + 1, min(j, n)):
                out[k] = "x"
            i = j + 1
        else:
            i += 1
    return "".join(out)


def _digit_separator(text, i):
    j = i - 1
    while j >= 0 and (text[j].isalnum() or text[j] == "'"):
        j -= 1
    token = text[j + 1:i]
    return bool(token) and token[0].isdigit()


def line_starts(text):
    starts = [0]
    for m in re.finditer("\n", text):
        starts.append(m.end())
    return starts


def line_of(starts, offset):
    lo, hi = 0, len(starts) - 1
    while lo < hi:
        mid = (lo + hi + 1) // 2
        if starts[mid] <= offset:
            lo = mid
        else:
            hi = mid - 1
    return lo + 1


def parse_enums(masked_texts):
    enums = {}
    for masked in masked_texts:
        for m in re.finditer(r"\benum\s+(?:class|struct)?\s*(\w+)\s*(?::\s*[\w:]+\s*)?\{([^}]*)\}", masked):
            names = [e.split("=")[0].strip() for e in m.group(2).split(",")]
            enums[m.group(1)] = [e for e in names if e]
    return enums


class Block:
    def __init__(self, kind, ret=None):
        self.kind, self.ret = kind, ret


def classify_header(header):
    """What a `{` opens, from the code since the previous ; { or } at the same level."""
    h = re.sub(r"\s+", " ", header).strip()
    h = re.sub(r"^template ?<[^{;]*?> ?", "", h)
    h = re.sub(r"^(?:(?:case\s+[\w:']+|default|public|private|protected)\s*:(?!:)\s*)+", "", h)
    if re.search(r"\](\s*\([^()]*\))?\s*(mutable)?\s*(->\s*[\w:<>]+)?\s*$", h):
        return Block("lambda")
    if h.startswith("namespace") or h.startswith('extern "x"') and "(" not in h:
        return Block("namespace")
    if re.match(r"^(class|struct|union)\s+\w+(\s+final)?\s*(:.*)?$", h):
        return Block("class")
    if re.match(r"^enum\b", h):
        return Block("enum")
    if re.match(r"^(if|else|for|while|switch|catch|do|try)\b", h) or h in ("else", "do", "try"):
        return Block("control")
    if not h or "(" not in h or re.search(r"=\s*$", h) or re.match(r"^(return|throw)\b", h):
        return Block("init")
    if not re.search(r"\)\s*(const\s*)?(noexcept\s*)?(override\s*)?(final\s*)?$", h) and not re.search(r"\)\s*:", h):
        return Block("init")
    m = re.match(r"^(?P<prefix>.*?)(?P<name>~?[A-Za-z_][\w:]*|operator\s*\S+)\s*\(", h)
    if not m:
        return Block("init")
    prefix = m.group("prefix")
    prefix = re.sub(r"\[\[[^\]]*\]\]", " ", prefix)
    prefix = re.sub(r'extern "x"', " ", prefix)
    prefix = re.sub(r"\b(static|inline|constexpr|consteval|virtual|explicit|friend)\b", " ", prefix)
    prefix = prefix.strip()
    return Block("function", prefix or None)


def scan_blocks(masked):
    """A function from an offset to the stack of blocks around it (innermost last)."""
    # Preprocessor lines take no part in the nesting.
    masked = "\n".join(" " * len(l) if l.lstrip().startswith("#") else l for l in masked.split("\n"))
    stack = []  # (block, paren depth outside it, header start outside it, opened inside parentheses)
    paren = 0
    header_start = 0
    events = []  # (offset, blocks) after each change
    for i, c in enumerate(masked):
        if c == "(":
            paren += 1
        elif c == ")":
            paren -= 1
        elif c == ";" and paren == 0:
            header_start = i + 1
        elif c == "{":
            if paren == 0:
                block = classify_header(masked[header_start:i])
            else:
                tail = masked[max(0, i - 200):i]
                block = Block("lambda") if re.search(r"\](\s*\([^()]*\))?\s*(mutable)?\s*$", tail) else Block("init")
            stack.append((block, paren, header_start, paren > 0))
            paren = 0
            header_start = i + 1
            events.append((i, tuple(e[0] for e in stack)))
        elif c == "}":
            if stack:
                _, paren, saved, in_parens = stack.pop()
                header_start = saved if in_parens else i + 1
            else:
                header_start = i + 1
            events.append((i, tuple(e[0] for e in stack)))
    offsets = [e[0] for e in events]

    def block_at(offset):
        lo, hi = 0, len(offsets) - 1
        k = -1
        while lo <= hi:
            mid = (lo + hi) // 2
            if offsets[mid] < offset:
                k = mid
                lo = mid + 1
            else:
                hi = mid - 1
        return events[k][1] if k >= 0 else ()

    return block_at


def active_lines(src_root, build_dir, rel_files):
    """(file, line) pairs that survive the preprocessor in this build, from `g++ -E` of every translation unit of
    titlomat_core and the program, with its recorded compile command."""
    import json
    import shlex
    commands = json.load(open(os.path.join(build_dir, "compile_commands.json")))
    active = {}
    src_root = os.path.realpath(src_root)
    for entry in commands:
        f = os.path.realpath(entry["file"])
        rel = os.path.relpath(f, src_root)
        if not rel.startswith("src/"):
            continue
        args = shlex.split(entry["command"]) if "command" in entry else entry["arguments"]
        out_args = []
        skip = False
        for a in args:
            if skip:
                skip = False
                continue
            if a in ("-o", "-MF", "-MT", "-MQ"):
                skip = True
                continue
            if a in ("-c", "-MD", "-MMD"):
                continue
            out_args.append(a)
        res = subprocess.run(out_args + ["-E"], cwd=entry["directory"], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True)
        current, line = None, 0
        for text in res.stdout.split("\n"):
            m = re.match(r'^# (\d+) "([^"]*)"', text)
            if m:
                line = int(m.group(1))
                p = os.path.realpath(os.path.join(entry["directory"], m.group(2)))
                current = os.path.relpath(p, src_root) if p.startswith(src_root + "/") else None
                continue
            if current in rel_files and text.strip():
                active.setdefault(current, set()).add(line)
            line += 1
    return active


class Mutant:
    def __init__(self, path, start, end, new, kind, line, old, column=0):
        self.path, self.start, self.end, self.new = path, start, end, new
        self.kind, self.line, self.old = kind, line, old
        self.column = column
        self.id = ""

    def where(self):
        return f"{self.path}:{self.line}:{self.column}"

    def apply(self, text):
        return text[:self.start] + self.new + text[self.end:]

    def describe(self, text):
        """The whole lines the change touches, before and after."""
        a = text.rfind("\n", 0, self.start) + 1
        b = text.find("\n", self.end)
        b = len(text) if b < 0 else b
        delta = len(self.new) - (self.end - self.start)
        return text[a:b], self.apply(text)[a:b + delta]

    def short(self):
        old = re.sub(r"\s+", " ", self.old).strip()
        new = re.sub(r"\s+", " ", self.new).strip()
        if len(old) > 60:
            old = old[:57] + "..."
        return f"{self.kind}: '{old}' -> '{new}'" if new else f"{self.kind}: '{old}' deleted"


def int_value(tok):
    body = tok.replace("'", "")
    m = re.match(r"^(0[xX][0-9a-fA-F]+|\d+)([uUlL]*)$", body)
    if not m:
        return None
    digits, suffix = m.groups()
    if digits.lower().startswith("0x"):
        return int(digits, 16), "hex", suffix
    if len(digits) > 1 and digits.startswith("0"):
        return int(digits, 8), "oct", suffix
    return int(digits), "dec", suffix


def int_text(value, base, suffix):
    if base == "hex":
        return f"0x{value:X}{suffix}"
    if base == "oct":
        return f"0{value:o}{suffix}" if value else f"0{suffix}"
    return f"{value}{suffix}"


def candidates_for(path, text, active, enums, rng):
    masked = mask_code(text)
    starts = line_starts(text)
    mlines = masked.split("\n")
    block_at = scan_blocks(masked)
    found = []

    def skip_line(no):
        ml = mlines[no - 1]
        if ml.lstrip().startswith("#") or "static_assert" in ml:
            return True
        return active is not None and no not in active

    def in_body(offset):
        stack = block_at(offset)
        return bool(stack) and stack[-1].kind in ("function", "control", "lambda", "init") and any(
            b.kind in ("function", "lambda") for b in stack)

    def add(start, end, new, kind):
        no = line_of(starts, start)
        if skip_line(no):
            return
        found.append(Mutant(path, start, end, new, kind, no, text[start:end], start - starts[no - 1] + 1))

    # relational operators, written with a space on each side (template brackets never are)
    swaps = {"<": ["<=", ">="], "<=": ["<", ">"], ">": [">=", "<="], ">=": [">", "<"], "==": ["!="], "!=": ["=="]}
    for m in re.finditer(r"(?<=[\w)\]'\" ]) (<=|>=|==|!=|<|>) (?=[\w(!\-'\"*&:])", masked):
        s = m.start(1)
        for new in swaps[m.group(1)]:
            add(s, s + len(m.group(1)), new, "relop")
    for m in re.finditer(r" (&&|\|\|) ", masked):
        s = m.start(1)
        add(s, s + 2, "||" if m.group(1) == "&&" else "&&", "logic")
    for m in re.finditer(r"(?<![\w)\]!=])!(?!=)", masked):
        add(m.start(), m.end(), "", "not-removed")
    for m in re.finditer(r"\b(true|false)\b", masked):
        add(m.start(), m.end(), "false" if m.group(1) == "true" else "true", "bool")
    for m in re.finditer(r"(?<![\w.'])(0[xX][0-9a-fA-F']+|\d[\d']*)([uUlL]*)(?![\w.'])", masked):
        tok = text[m.start():m.end()]
        parsed = int_value(tok)
        if parsed is None:
            continue
        before = masked[max(0, m.start() - 12):m.start()]
        if re.search(r"alignas\s*\($", before):
            continue
        value, base, suffix = parsed
        news = [value + 1]
        if value > 0:
            news.append(value - 1)
        if value > 1:
            news.append(0)
        for v in news:
            add(m.start(), m.end(), int_text(v, base, suffix), "int")
    # whole call statements on one line
    call = re.compile(r"^\s*(?:::)?[A-Za-z_]\w*(?:\s*(?:::|\.|->)\s*[A-Za-z_~]\w*)*\s*\(.*\)\s*;\s*$")
    for no, ml in enumerate(mlines, 1):
        if not call.match(ml):
            continue
        first = re.match(r"^\s*(?:::)?([A-Za-z_]\w*)", ml).group(1)
        if first in KEYWORDS:
            continue
        depth = 0
        balanced = True
        for ch in ml:
            depth += ch == "("
            depth -= ch == ")"
            if depth < 0:
                balanced = False
        if depth != 0 or not balanced:
            continue
        # the statement starts on this line
        k = starts[no - 1] - 1
        while k >= 0 and masked[k] in " \t\n":
            k -= 1
        prev_no = line_of(starts, k) if k >= 0 else 0
        if k >= 0 and masked[k] not in ";{}:" and not mlines[prev_no - 1].lstrip().startswith("#"):
            continue
        a = starts[no - 1] + (len(ml) - len(ml.lstrip()))
        if not in_body(a):
            continue
        b = starts[no - 1] + len(ml.rstrip())
        add(a, b, "", "call-deleted")
    # return X; -> another constant of the function's type
    for m in re.finditer(r"\breturn\b", masked):
        s = m.start()
        j, depth = m.end(), 0
        while j < len(masked):
            ch = masked[j]
            if ch in "([{":
                depth += 1
            elif ch in ")]}":
                depth -= 1
            elif ch == ";" and depth == 0:
                break
            j += 1
        expr = text[m.end():j].strip()
        if not expr:
            continue
        stack = block_at(s)
        fn = next((b for b in reversed(stack) if b.kind in ("function", "lambda")), None)
        if fn is None or fn.kind != "function" or not fn.ret:
            continue
        ret = re.sub(r"\b(const|volatile|typename)\b", "", fn.ret)
        ret = re.sub(r"\bstd::", "", ret)
        ret = re.sub(r"\s+", "", ret)
        if "&" in ret or "auto" in ret or ret == "void":
            continue
        ex = re.sub(r"\s+", " ", expr)
        news = []
        if ret == "bool":
            news = [v for v in ("true", "false") if v != ex]
        elif ret in INT_TYPES or ret.split("::")[-1] in INT_TYPES:
            news = ["1" if ex in ("0", "0U", "0u") else "0"]
        elif ret in ("string", "string_view"):
            news = ['"?"'] if ex in ("{}", '""', "std::string()", "std::string{}") else ["{}"]
        elif ret in ("char*", "constchar*"):
            news = ['"?"'] if ex == '""' else ['""']
        elif ret.startswith("optional<"):
            inner = ret[len("optional<"):-1]
            if ex in ("std::nullopt", "{}"):
                news = ["0"] if inner in INT_TYPES else []
            else:
                news = ["std::nullopt"]
        elif ret.split("::")[-1] in enums:
            name = ret.split("::")[-1]
            others = [e for e in enums[name] if ex != f"{name}::{e}" and not ex.endswith("::" + e)]
            if others:
                news = [f"{ret}::{rng.choice(others)}" if "::" in ret else f"{name}::{rng.choice(others)}"]
        elif "*" in ret:
            news = [] if ex == "nullptr" else ["nullptr"]
        elif re.match(r"^[\w:<>,]+$", ret):
            news = [] if ex in ("{}", ret + "{}", ret.split("::")[-1] + "{}") else ["{}"]
        for new in news:
            add(m.end(), j, " " + new, "return-constant")
    for m in re.finditer(r"\b(break|continue)\s*;", masked):
        s = m.start()
        # right before the closing brace of a switch or a loop: taking it away changes nothing
        k = m.end()
        while k < len(masked) and masked[k] in " \t\n":
            k += 1
        if k < len(masked) and masked[k] == "}":
            continue
        add(s, m.end(), "", m.group(1) + "-removed")
    return found


def generate(src_root, build_dir, seed, count, files_re="", backend="posix", every_change=False):
    """Every candidate mutant in a fixed order, and a seeded sample of `count` of them spread over the kinds.
    With files_re, only files whose path (from the tree's root) it matches give candidates; only the backend's
    files, and of them only the lines its build compiles (build_dir). With every_change, each place keeps every
    change it offers, rather than one the seed picks."""
    files = []
    for dirpath, _, names in os.walk(os.path.join(src_root, "src")):
        for name in names:
            rel = os.path.relpath(os.path.join(dirpath, name), src_root)
            if rel.endswith((".cpp", ".h")) and BACKEND_FILES[backend](rel):
                files.append(rel)
    files.sort()
    texts = {f: open(os.path.join(src_root, f)).read() for f in files}
    enums = parse_enums(mask_code(t) for t in texts.values())
    active = active_lines(src_root, build_dir, set(files)) if build_dir else {}
    rng = random.Random(seed)
    every = []
    seen = set()
    for f in files:
        if files_re and not re.search(files_re, f):
            continue
        for mu in candidates_for(f, texts[f], active.get(f, set()) if build_dir else None, enums, rng):
            key = (f, hashlib.sha1(mu.apply(texts[f]).encode()).hexdigest())
            if key in seen:
                continue
            seen.add(key)
            every.append(mu)
    # One change per place for the kinds that offer several there (a literal's +1, -1 and 0; a relation's two
    # swaps): the seed picks which.
    sites = {}
    for mu in every:
        sites.setdefault((mu.path, mu.start, mu.kind), []).append(mu)
    if not every_change:
        every = [group[0] if len(group) == 1 else rng.choice(group) for group in sites.values()]
    by_kind = {}
    for mu in every:
        by_kind.setdefault(mu.kind, []).append(mu)
    chosen = []
    if count >= len(every):
        chosen = list(every)
    else:
        # a share of the sample for each kind, as many as it has, at least a few of each
        kinds = sorted(by_kind)
        total = len(every)
        quota = {k: max(min(4, len(by_kind[k])), round(count * len(by_kind[k]) / total)) for k in kinds}
        while sum(quota.values()) > count:
            k = max(kinds, key=lambda x: quota[x])
            quota[k] -= 1
        while sum(quota.values()) < count:
            k = max(kinds, key=lambda x: len(by_kind[x]) - quota[x])
            quota[k] += 1
        for k in kinds:
            chosen += rng.sample(by_kind[k], quota[k])
    chosen.sort(key=lambda mu: (mu.path, mu.start, mu.kind, mu.new))
    for i, mu in enumerate(chosen, 1):
        mu.id = f"M{i:03d}"
    return every, chosen, texts


# --------------------------------------------------------------------------------------------------------------
# Running


class Log:
    def __init__(self, path, append=False):
        self.lock = threading.Lock()
        self.f = open(path, "a" if append else "w") if path else None

    def __call__(self, *lines):
        with self.lock:
            for line in lines:
                print(line, flush=True)
                if self.f:
                    self.f.write(line + "\n")
                    self.f.flush()


def run(cmd, cwd=None, env=None, timeout=None):
    """(returncode or 'timeout', output, seconds). The command runs in its own process group, killed whole on
    timeout."""
    t0 = time.monotonic()
    p = subprocess.Popen(cmd, cwd=cwd, env=env, shell=isinstance(cmd, str), stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, start_new_session=True, text=True, errors="replace")
    try:
        out, _ = p.communicate(timeout=timeout)
        return p.returncode, out, time.monotonic() - t0
    except subprocess.TimeoutExpired:
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(p.pid, sig)
            except ProcessLookupError:
                pass
            time.sleep(2)
        out, _ = p.communicate()
        return "timeout", out, time.monotonic() - t0


def failed_tests(out):
    names = []
    grab = False
    for line in out.split("\n"):
        if "The following tests FAILED" in line:
            grab = True
            continue
        if grab:
            m = re.match(r"^\s*\d+ - (\S+).*\((\w[\w ]*)\)\s*$", line)
            if m:
                names.append((m.group(1), m.group(2)))
            elif line.strip() and not line.startswith("\t"):
                grab = False
    return names


def sha(path):
    return hashlib.sha256(open(path, "rb").read()).hexdigest()


def program_hash(path):
    """The file's hash; for a Windows program, with the link's time stamp and the checksum that follows from it
    left out, so that the same code linked twice hashes the same."""
    data = bytearray(open(path, "rb").read())
    if data[:2] == b"MZ" and len(data) >= 0x40:
        header = struct.unpack_from("<I", data, 0x3C)[0]
        if data[header:header + 4] == b"PE\0\0":
            data[header + 8:header + 12] = bytes(4)  # the COFF header's TimeDateStamp
            data[header + 24 + 64:header + 24 + 68] = bytes(4)  # the optional header's CheckSum
    return hashlib.sha256(data).hexdigest()


MARK = ".mutate-sweep-worker"  # in each worker's folder: the sweep made it, and may remove it


class Worker:
    """One copy of the tree with its own builds. The POSIX backend: a Linux build (`b`) whose program and unit
    tests are rebuilt for each mutant. The Windows backend: the same Linux build for the Windows cases, built
    once, and a mingw-w64 build (`bw`) of the program and the unit tests, rebuilt for each mutant, run under Wine
    in a prefix of its own (`bw/wine-prefix`, as the cross build's test emulator has it)."""

    def __init__(self, root, index, args):
        self.dir = os.path.join(root, f"w{index}")
        self.build = os.path.join(self.dir, "b")
        self.windows = args.backend == "windows"
        self.cross = os.path.join(self.dir, "bw")
        self.mutated_build = self.cross if self.windows else self.build
        self.index = index
        self.args = args
        self.base = {}

    def program(self):
        return os.path.join(self.cross, "titlomat.exe") if self.windows else os.path.join(self.build, "titlomat")

    def unit_tests(self):
        return os.path.join(self.mutated_build, "tests", "titlomat_tests" + (".exe" if self.windows else ""))

    def wine_env(self, env):
        env["WINEPREFIX"] = os.path.join(self.cross, "wine-prefix")
        env["WINEDEBUG"] = "-all"
        env["WINEDLLOVERRIDES"] = "winemenubuilder.exe=d"
        return env

    def copy_source(self, src):
        if os.path.exists(self.dir) and os.listdir(self.dir) and not os.path.exists(os.path.join(self.dir, MARK)):
            raise SystemExit(f"{self.dir} is not a worker folder of this sweep: choose another --work")
        if os.path.exists(self.dir):
            shutil.rmtree(self.dir)
        os.makedirs(self.dir)
        open(os.path.join(self.dir, MARK), "w").close()
        rc, out, _ = run(f"git -C {src} archive HEAD | tar -x -C {self.dir}")
        if rc != 0:
            raise SystemExit(f"w{self.index}: cannot copy the source: {out}")

    def put_back_landed(self, src):
        """A tree left by an earlier run, maybe of an older commit: every file that differs from the one at
        HEAD is put back, the tests' as well as the sources'."""
        landed = os.path.join(self.dir, ".landed")
        if os.path.exists(landed):
            shutil.rmtree(landed)
        os.makedirs(landed)
        rc, out, _ = run(f"git -C {src} archive HEAD | tar -x -C {landed}")
        if rc != 0:
            raise SystemExit(f"w{self.index}: cannot copy the source: {out}")
        for folder, _, names in os.walk(landed):
            for name in names:
                path = os.path.join(folder, name)
                here = os.path.join(self.dir, os.path.relpath(path, landed))
                if not os.path.exists(here) or open(here, "rb").read() != open(path, "rb").read():
                    os.makedirs(os.path.dirname(here), exist_ok=True)
                    shutil.copy2(path, here)
        shutil.rmtree(landed)

    def configure_and_build(self, build, options, targets):
        rc, out, _ = run(["cmake", "-S", self.dir, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                          "-DTITLOMAT_TESTS=ON", "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"] + options)
        if rc != 0:
            raise SystemExit(f"w{self.index}: configure failed:\n{out[-3000:]}")
        rc, out, _ = run(["cmake", "--build", build, f"-j{self.args.build_jobs}", "--target"] + targets)
        if rc != 0:
            raise SystemExit(f"w{self.index}: the unmutated build failed:\n{out[-3000:]}")

    def prepare(self, src, log):
        if os.path.exists(os.path.join(self.mutated_build, "build.ninja")):
            self.put_back_landed(src)
        else:
            self.copy_source(src)
        if self.windows:
            self.configure_and_build(self.build, [], ["titlomat_wine_tests"])
            self.configure_and_build(self.cross, ["-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake"],
                                     ["titlomat", "titlomat_tests", "titlomat_prepare"])
            self.start_wine()
        else:
            targets = ["titlomat", "titlomat_tests", "titlomat_e2e_tests", "titlomat_hold"]
            if self.args.console:
                targets += ["titlomat_console_guest_tool", "titlomat_console_texts"]
                kernel = os.path.join(self.build, "console-kernel")
                if self.args.console_kernel and not os.path.exists(os.path.join(kernel, "vmlinuz")):
                    shutil.copytree(self.args.console_kernel, kernel, dirs_exist_ok=True)
            self.configure_and_build(self.build, [], targets)
            if self.args.console:
                # The suite downloads nothing itself: the kernel is fetched as scripts/test fetches it.
                subprocess.run([os.path.join(self.dir, "tests", "console", "fetch_kernel.sh"), kernel], check=True,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        self.base = self.hashes()
        log(f"# w{self.index}: built {self.mutated_build}")

    def start_wine(self):
        """One wineserver for the prefix, kept up between the runs, and the prefix's slow first start made
        now."""
        env = self.wine_env(dict(os.environ))
        os.makedirs(env["WINEPREFIX"], exist_ok=True)
        # Both leave processes behind that would hold a pipe open: their output goes to a file.
        quiet = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
        subprocess.run(["wineserver", "--persistent=600"], env=env, **quiet)
        log_path = os.path.join(self.cross, "wineboot.log")
        with open(log_path, "w") as out:
            done = subprocess.run(["wineboot", "--init"], env=env, stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=subprocess.STDOUT, timeout=600)
        if done.returncode != 0:
            raise SystemExit(f"w{self.index}: wineboot failed:\n{open(log_path).read()[-3000:]}")

    def stop_wine(self):
        if self.windows and os.path.isdir(os.path.join(self.cross, "wine-prefix")):
            subprocess.run(["wineserver", "--kill"], env=self.wine_env(dict(os.environ)), stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def hashes(self):
        return program_hash(self.program()), program_hash(self.unit_tests())

    def env(self):
        env = dict(os.environ)
        if self.windows:
            env["TITLOMAT_WINDOWS_EXE"] = self.program()
            return self.wine_env(env)
        env["TITLOMAT_BINARY"] = self.program()
        return env

    def build_program(self):
        return run(["cmake", "--build", self.mutated_build, f"-j{self.args.build_jobs}", "--target", "titlomat"],
                   timeout=self.args.build_timeout)

    def unit(self, stop=False):
        cmd = ["ctest", "--test-dir", self.mutated_build, "-L", "^unit$", f"-j{self.args.unit_jobs}",
               "--timeout", "120" if self.windows else "20", "--no-tests=error", "--output-on-failure"]
        return run(cmd + (["--stop-on-failure"] if stop else []), env=self.env(), timeout=self.args.unit_timeout)

    def e2e(self, stop=False, env=None, extra=(), quarantined=False, limit=None):
        """The end-to-end cases of the backend: the pty suite, or the Windows cases under Wine."""
        label = "^windows$" if self.windows else "^e2e$"
        cmd = ["ctest", "--test-dir", self.build, "-L", label, f"-j{self.args.e2e_jobs}", "--no-tests=error",
               "--output-on-failure"]
        if self.args.quarantine:
            cmd += ["-R" if quarantined else "-E", self.args.quarantine]
        return run(cmd + (["--stop-on-failure"] if stop else []) + list(extra), env=env or self.env(),
                   timeout=limit or self.args.e2e_timeout)

    def console(self, limit=None):
        """The Linux console suite in QEMU, against the worker's program."""
        env = dict(self.env(), TITLOMAT_NO_SKIPS="1")
        return run(["ctest", "--test-dir", self.build, "-R", "^console$", "--no-tests=error", "--output-on-failure"],
                   env=env, timeout=limit or self.args.console_timeout)

    def check_binary_is_used(self):
        """The end-to-end cases run the program the environment names: a stand-in that does nothing fails two
        cases that pass with the worker's program; for the POSIX backend, a wrapper that notes each start and
        then runs the program is started."""
        if self.windows:
            pick = ["-R", r"^WineRun\.(CompleteRunFromAFreshConsole|InterruptAtThePrompt)$"]
            env = self.env()
            rc_ok, _, _ = self.e2e(env=env, extra=pick)
            stand_in = os.path.join(self.cross, "titlomat_prepare.exe")  # a Windows program that shows nothing
            rc_other, _, _ = self.e2e(env=dict(env, TITLOMAT_WINDOWS_EXE=stand_in), extra=pick)
            return rc_ok == 0 and rc_other not in (0, "timeout"), (
                f"worker program: rc={rc_ok}; titlomat_prepare.exe in its place: rc={rc_other}")
        pick = ["-R", r"^TerminalRun\.(CompleteRunFromAFreshScreen|InterruptAtThePrompt)$"]
        env = self.env()
        rc_ok, _, _ = self.e2e(env=env, extra=pick)
        env_true = dict(env, TITLOMAT_BINARY="/bin/true")
        rc_true, _, _ = self.e2e(env=env_true, extra=pick)
        note = os.path.join(self.dir, "started.txt")
        wrapper = os.path.join(self.dir, "wrapper.sh")
        with open(wrapper, "w") as w:
            w.write(f"#!/bin/sh\necho started >> {note}\nexec {env['TITLOMAT_BINARY']} \"$@\"\n")
        os.chmod(wrapper, 0o755)
        if os.path.exists(note):
            os.remove(note)
        rc_w, _, _ = self.e2e(env=dict(env, TITLOMAT_BINARY=wrapper), extra=pick)
        starts = len(open(note).read().split()) if os.path.exists(note) else 0
        return rc_ok == 0 and rc_true not in (0, "timeout") and starts >= 2, (
            f"worker program: rc={rc_ok}; /bin/true: rc={rc_true}; wrapper: rc={rc_w}, started {starts} times")

    def keep(self, mu, suite, rc, out):
        """The suite's output for a mutant it failed on, to look at later."""
        if rc != 0:
            n = 1
            while os.path.exists(os.path.join(self.args.work, "logs", f"{mu.id}-{suite}-{n}.log")):
                n += 1
            open(os.path.join(self.args.work, "logs", f"{mu.id}-{suite}-{n}.log"), "w").write(out)

    def suite_result(self, mu, name, outcome, by, timeouts, detail):
        rc, out, _ = outcome
        self.keep(mu, name, rc, out)
        if rc == "timeout":
            by.append(name)
            timeouts.append(name)
        elif rc != 0:
            by.append(name)
            f = failed_tests(out)
            if all(r == "Timeout" for _, r in f) and f:
                timeouts.append(name)
            detail.append(f"{name}: " + ", ".join(n for n, _ in f[:3]) + (" ..." if len(f) > 3 else ""))

    def try_mutant(self, mu, texts, stop_e2e):
        path = os.path.join(self.dir, mu.path)
        original = texts[mu.path]
        result = {"id": mu.id}
        t0 = time.monotonic()
        try:
            with open(path, "w") as f:
                f.write(mu.apply(original))
            rc, out, _ = self.build_program()
            if rc != 0:
                result.update(verdict="no-build", detail=first_error(out))
                return result
            obj = os.path.basename(mu.path)
            if mu.path.endswith(".cpp") and f"{obj}.o" not in out:
                result.update(verdict="error", detail="the mutated file was not recompiled")
                return result
            rc, out, _ = run(["cmake", "--build", self.mutated_build, f"-j{self.args.build_jobs}", "--target",
                              "titlomat_tests"], timeout=self.args.build_timeout)
            if rc != 0:
                if "Error running test executable" in out:
                    result.update(verdict="killed", by=["unit"], detail="the unit test binary fails to list its cases")
                else:
                    result.update(verdict="killed", by=["unit-build"], detail=first_error(out))
                return result
            now = self.hashes()
            if now == self.base:
                result.update(verdict="identical")
                return result
            by, timeouts, detail = [], [], []
            if now[1] != self.base[1] or now[0] != self.base[0]:
                self.suite_result(mu, "unit", self.unit(), by, timeouts, detail)
            e2e_name = "windows" if self.windows else "e2e"
            if now[0] != self.base[0]:
                # Once the unit suite has killed it, the end-to-end suite only says whether it kills it too: no
                # longer than an unmutated run takes, with some room.
                limit = int(self.args.e2e_wall * 1.5) + 10 if by and self.args.e2e_wall else None
                self.suite_result(mu, e2e_name, self.e2e(stop=stop_e2e, limit=limit), by, timeouts, detail)
                if self.args.console and (self.args.console_always or not by):
                    limit = int(self.args.console_wall * 1.5) + 30 if by and self.args.console_wall else None
                    self.suite_result(mu, "console", self.console(limit=limit), by, timeouts, detail)
            else:
                detail.append(f"program unchanged: {e2e_name} not run")
            result.update(verdict="killed" if by else "survived", by=by, timeouts=timeouts, detail="; ".join(detail))
            return result
        finally:
            with open(path, "w") as f:
                f.write(original)
            result["seconds"] = time.monotonic() - t0


def first_error(out):
    for line in out.split("\n"):
        if "error" in line:
            return line.strip()[:200]
    return out.strip().split("\n")[-1][:200] if out.strip() else ""


def verdict_text(r):
    v = r["verdict"]
    if v == "killed":
        s = "killed by " + ",".join(r["by"])
        if r.get("timeouts"):
            s += " (timeout: " + ",".join(r["timeouts"]) + ")"
        return s
    return {"no-build": "no build", "identical": "survived (binaries identical to the unmutated ones)",
            "survived": "SURVIVED", "error": "error"}.get(v, v)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--src", default=".", help="the titlomat checkout (a git repository)")
    ap.add_argument("--work", default="/tmp/sweep")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--count", type=int, default=200, help="mutants to sample (all when larger)")
    ap.add_argument("--first", type=int, default=0, help="run only the first K of the sample's run order (debugging)")
    ap.add_argument("--only", nargs="*", default=[], help="mutant ids to run")
    ap.add_argument("--files", default="", help="regex: only src/ files whose path it matches give mutants "
                    "(e.g. 'src/posix/(tty|signals)')")
    ap.add_argument("--backend", choices=("posix", "windows"), default="posix",
                    help="posix: the Linux build, its unit tests and the pty suite; windows: the mingw-w64 build, "
                    "its unit tests and the Windows cases, under Wine")
    ap.add_argument("--console", action="store_true", help="posix: also the Linux console suite, for each mutant "
                    "that changes the program and that the other suites leave alive")
    ap.add_argument("--console-always", action="store_true", help="with --console: for every mutant that changes "
                    "the program, killed by the other suites or not")
    ap.add_argument("--console-kernel", default="", help="a folder holding the console suite's kernel "
                    "(a build tree's console-kernel/), copied into each worker's build instead of fetched")
    ap.add_argument("--console-timeout", type=int, default=0, help="per mutant; default 3x the slowest baseline")
    ap.add_argument("--every-change", action="store_true", help="every change each place offers, rather than one "
                    "that the seed picks")
    ap.add_argument("--workers", type=int, default=2)
    ap.add_argument("--build-jobs", type=int, default=1)
    ap.add_argument("--unit-jobs", type=int, default=2)
    ap.add_argument("--e2e-jobs", type=int, default=8)
    ap.add_argument("--baseline-runs", type=int, default=3)
    ap.add_argument("--build-timeout", type=int, default=600)
    ap.add_argument("--unit-timeout", type=int, default=60)
    ap.add_argument("--e2e-timeout", type=int, default=0, help="per mutant; default 3x the slowest baseline e2e run")
    ap.add_argument("--no-e2e-stop", action="store_true", help="run the whole e2e suite even after a failure")
    ap.add_argument("--stop-at", default="", help="HH:MM machine time: start no mutant after it")
    ap.add_argument("--quarantine", default="", help="regex of e2e cases left out of every run (flaky ones); "
                    "each survivor is then run against them --quarantine-runs times, for information only")
    ap.add_argument("--quarantine-runs", type=int, default=5)
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--out", default="/tmp/sweep-result.txt")
    ap.add_argument("--append", action="store_true", help="add to --out instead of replacing it")
    ap.add_argument("--coverage", action="store_true")
    ap.add_argument("--coverage-out", default="/tmp/coverage-result.txt")
    args = ap.parse_args()
    args.src = os.path.abspath(args.src)
    if args.coverage:
        return coverage(args)
    if args.console and args.backend != "posix":
        ap.error("--console runs the POSIX program on the Linux console: not with --backend windows")
    if args.console_kernel:
        args.console_kernel = os.path.abspath(args.console_kernel)

    log = Log(None if args.list else args.out, args.append)
    head = subprocess.run(["git", "-C", args.src, "rev-parse", "--short", "HEAD"], stdout=subprocess.PIPE,
                          text=True).stdout.strip()
    suites = "unit, " + ("the Windows cases under Wine" if args.backend == "windows" else "e2e") + (
        ", console" + (" (every mutant)" if args.console_always else " (the others' survivors)") if args.console
        else "")
    log(f"# mutate_sweep.py: {args.src} at {head}, backend {args.backend} ({suites}), seed {args.seed}, "
        f"sample of {args.count}{', every change' if args.every_change else ''}, "
        f"{args.workers} workers, started {datetime.datetime.now():%Y-%m-%d %H:%M:%S}")
    log("# command: " + " ".join(sys.argv))
    if args.files:
        log(f"# only files matching: {args.files}")
    if args.quarantine:
        log(f"# e2e cases left out of every run (quarantined as flaky): {args.quarantine}")
    os.makedirs(os.path.join(args.work, "logs"), exist_ok=True)
    workers = [Worker(args.work, i, args) for i in range(args.workers)]
    try:
        return sweep(args, log, workers)
    finally:
        for w in workers:
            w.stop_wine()


def sweep(args, log, workers):
    stop_at = None
    if args.stop_at:
        h, m = map(int, args.stop_at.split(":"))
        stop_at = datetime.datetime.now().replace(hour=h, minute=m, second=0, microsecond=0)
    workers[0].prepare(args.src, log)
    every, chosen, texts = generate(workers[0].dir, workers[0].mutated_build, args.seed, args.count, args.files,
                                    args.backend, args.every_change)
    kinds = {}
    for mu in every:
        kinds[mu.kind] = kinds.get(mu.kind, 0) + 1
    log(f"# candidates: {len(every)} (" + ", ".join(f"{k} {v}" for k, v in sorted(kinds.items())) + ")")
    log(f"# generated (sampled): {len(chosen)}")
    if args.list:
        for mu in chosen:
            log(f"{mu.id} {mu.where()} {mu.short()}")
        return 0
    todo = [mu for mu in chosen if not args.only or mu.id in args.only]
    if args.first:
        todo = todo[:args.first]

    with cf.ThreadPoolExecutor(len(workers)) as pool:
        list(pool.map(lambda w: w.prepare(args.src, log), workers[1:]))

    # The unmutated suites, every worker at once as in the sweep: green every time, or no sweep.
    args.e2e_timeout = args.e2e_timeout or 100000
    names = "TITLOMAT_WINDOWS_EXE" if args.backend == "windows" else "TITLOMAT_BINARY"
    ok, message = workers[0].check_binary_is_used()
    log(f"# {names} is what the end-to-end cases run: {'yes' if ok else 'NO'} ({message})")
    if not ok:
        log(f"# stopped: the end-to-end cases do not run the program named by {names}")
        return 2
    slowest = 0.0
    slowest_console = 0.0
    e2e_name = "windows" if args.backend == "windows" else "e2e"

    def baseline(w):
        runs = []
        for i in range(args.baseline_runs):
            suites = [("unit",) + w.unit(), (e2e_name,) + w.e2e()]
            if args.console:
                suites.append(("console",) + w.console(limit=1800))
            for name, rc, o, _ in suites:
                if rc != 0:
                    open(os.path.join(args.work, "logs", f"baseline-w{w.index}-run{i + 1}-{name}.log"), "w").write(o)
            runs.append((i + 1, suites))
        return w, runs

    green = True
    with cf.ThreadPoolExecutor(len(workers)) as pool:
        for w, runs in pool.map(baseline, workers):
            for i, suites in runs:
                good = all(rc == 0 for _, rc, _, _ in suites)
                green &= good
                for name, _, _, took in suites:
                    if name == e2e_name:
                        slowest = max(slowest, took)
                    elif name == "console":
                        slowest_console = max(slowest_console, took)
                failed = [f for name, rc, o, _ in suites if rc != 0 for f in (failed_tests(o) or [(name, rc)])]
                log(f"# baseline w{w.index} run {i}: "
                    + ", ".join(f"{name} rc={rc} ({took:.1f}s)" for name, rc, _, took in suites)
                    + ("" if good else "  FAILED: " + ", ".join(f"{n} ({r})" for n, r in failed)))
    if not green:
        log("# stopped: the unmutated suites are not green every time; a flaky suite would fake kills")
        return 2
    args.e2e_wall = slowest
    args.console_wall = slowest_console
    if args.e2e_timeout == 100000:
        args.e2e_timeout = int(max(150, 3 * slowest))
    args.console_timeout = args.console_timeout or int(max(300, 3 * slowest_console))
    log(f"# per-mutant limits: build {args.build_timeout}s, unit {args.unit_timeout}s, {e2e_name} "
        f"{args.e2e_timeout}s" + (f", console {args.console_timeout}s" if args.console else ""))

    # Mutants of one file go to one worker where they can, so that a restore and the next edit rebuild one file.
    q = queue.Queue()
    for mu in todo:
        q.put(mu)
    results = {}
    stopped_early = []

    def work(w):
        while True:
            if stop_at and datetime.datetime.now() >= stop_at:
                return
            try:
                mu = q.get_nowait()
            except queue.Empty:
                return
            r = w.try_mutant(mu, texts, stop_e2e=not args.no_e2e_stop)
            results[mu.id] = r
            log(f"{mu.id} {mu.where()} {mu.short()} :: {verdict_text(r)} [{r['seconds']:.0f}s]"
                + (f"  ({r['detail']})" if r.get("detail") else ""))

    with cf.ThreadPoolExecutor(len(workers)) as pool:
        list(pool.map(work, workers))
    while not q.empty():
        stopped_early.append(q.get_nowait())

    # Survivors once more, to confirm.
    survivors = [mu for mu in todo if results.get(mu.id, {}).get("verdict") == "survived"]
    confirm = {}
    if survivors:
        log(f"# re-running {len(survivors)} survivors")
        q2 = queue.Queue()
        for mu in survivors:
            q2.put(mu)

        def work2(w):
            while True:
                try:
                    mu = q2.get_nowait()
                except queue.Empty:
                    return
                r = w.try_mutant(mu, texts, stop_e2e=False)
                confirm[mu.id] = r
                log(f"# re-run {mu.id}: {verdict_text(r)} [{r['seconds']:.0f}s]"
                    + (f"  ({r['detail']})" if r.get("detail") else ""))

        with cf.ThreadPoolExecutor(len(workers)) as pool:
            list(pool.map(work2, workers))

    # The quarantined (flaky) cases against each confirmed survivor, and against the unmutated program, for
    # information: they take no part in the verdicts.
    quarantine_note = {}
    if args.quarantine and args.quarantine_runs:
        subjects = [None] + [mu for mu in survivors if confirm.get(mu.id, {}).get("verdict") == "survived"]
        q3 = queue.Queue()
        for mu in subjects:
            q3.put(mu)

        def work3(w):
            while True:
                try:
                    mu = q3.get_nowait()
                except queue.Empty:
                    return
                name = mu.id if mu else "unmutated"
                path = os.path.join(w.dir, mu.path) if mu else None
                try:
                    if mu:
                        open(path, "w").write(mu.apply(texts[mu.path]))
                        w.build_program()
                    fails = 0
                    for _ in range(args.quarantine_runs):
                        rc, _, _ = w.e2e(quarantined=True)
                        fails += rc != 0
                    quarantine_note[name] = fails
                    log(f"# quarantined cases ({args.quarantine}) on {name}: "
                        f"failed {fails} of {args.quarantine_runs} runs")
                finally:
                    if mu:
                        open(path, "w").write(texts[mu.path])

        with cf.ThreadPoolExecutor(len(workers)) as pool:
            list(pool.map(work3, workers))

    # Every tree as landed again: rebuilt, the binaries are the unmutated ones.
    restored = True
    for w in workers:
        for f, t in texts.items():
            if open(os.path.join(w.dir, f)).read() != t:
                restored = False
        run(["cmake", "--build", w.mutated_build, f"-j{args.build_jobs}", "--target", "titlomat", "titlomat_tests"])
        restored &= w.hashes() == w.base
    log(f"# worker trees restored and rebuilt to the unmutated binaries: {'yes' if restored else 'NO'}")

    # The listing and the summary.
    log("", "# all mutants run, in order")
    for mu in todo:
        r = results.get(mu.id)
        if r is None:
            continue
        extra = ""
        if mu.id in confirm:
            extra = " (re-run: " + verdict_text(confirm[mu.id]) + ")"
        log(f"{mu.id} {mu.where()} {mu.short()} :: {verdict_text(r)}{extra}")
    done = [mu for mu in todo if mu.id in results]
    res = [results[mu.id] for mu in done]
    no_build = sum(r["verdict"] == "no-build" for r in res)
    killed = [r for r in res if r["verdict"] == "killed"]
    flaky = [i for i, r in confirm.items() if r["verdict"] == "killed"]
    surv = [r for r in res if r["verdict"] == "survived" and r["id"] not in flaky]
    ident = [r for r in res if r["verdict"] == "identical"]
    errors = [r for r in res if r["verdict"] == "error"]
    timeouts = [r for r in killed if r.get("timeouts")]
    # which suites killed each: "unit", "e2e" (or "windows"), "console", or the unit tests' build
    by_suites = {}
    for r in killed:
        key = "+".join(r["by"])
        by_suites[key] = by_suites.get(key, 0) + 1

    log("", "# survivors: the change")
    for mu in done:
        r = results[mu.id]
        if r["verdict"] not in ("survived", "identical"):
            continue
        old, new = mu.describe(texts[mu.path])
        tag = "identical binaries" if r["verdict"] == "identical" else (
            "killed on re-run" if mu.id in flaky else "confirmed on re-run" if mu.id in confirm else "not re-run")
        if mu.id in quarantine_note:
            tag += f"; quarantined cases failed {quarantine_note[mu.id]}/{args.quarantine_runs} " \
                   f"(unmutated: {quarantine_note.get('unmutated', '?')}/{args.quarantine_runs})"
        log(f"{mu.id} {mu.where()} [{mu.kind}; {tag}]")
        for ln in old.split("\n"):
            log(f"  - {ln}")
        for ln in new.split("\n"):
            log(f"  + {ln}")
    log("", "# summary")
    log(f"candidates: {len(every)}; generated (seed {args.seed}): {len(chosen)}; run: {len(done)}"
        + (f"; not run (time ran out): {len(todo) - len(done)}" if len(done) < len(todo) else ""))
    log(f"no build: {no_build}")
    log(f"killed: {len(killed) + len(flaky)} (" + ", ".join(f"by {k} {v}" for k, v in sorted(by_suites.items()))
        + (f", on the survivor re-run only {len(flaky)}" if flaky else "") + ")")
    log(f"timeouts (counted as killed): {len(timeouts)}"
        + (" — " + ", ".join(r["id"] for r in timeouts) if timeouts else ""))
    log(f"survived: {len(surv) + len(ident)} (tests run and passed twice: "
        f"{sum(r['id'] in confirm and r['id'] not in flaky for r in surv)}; binaries identical, not run: {len(ident)})")
    if errors:
        log(f"errors (not counted): {len(errors)} — " + ", ".join(r["id"] for r in errors))
    denom = len(done) - no_build - len(errors)
    k = len(killed) + len(flaky)
    if denom:
        log(f"score: killed/(run - no-build) = {k}/{denom} = {100.0 * k / denom:.1f}%")
        if denom - len(ident):
            log(f"score without the identical-binary mutants: {k}/{denom - len(ident)} = "
                f"{100.0 * k / (denom - len(ident)):.1f}%")
    log("", "# per file: killed / run (no build, survived)")
    per = {}
    for mu in done:
        per.setdefault(mu.path, []).append(results[mu.id])
    for path in sorted(per):
        rs = per[path]
        nb = sum(r["verdict"] == "no-build" for r in rs)
        kd = sum(r["verdict"] == "killed" or r["id"] in flaky for r in rs)
        sv = sum(r["verdict"] in ("survived", "identical") and r["id"] not in flaky for r in rs)
        log(f"  {path}: {kd}/{len(rs) - nb} killed (no build {nb}, survived {sv})")
    log("", "# per kind: killed / run (no build, survived)")
    perk = {}
    for mu in done:
        perk.setdefault(mu.kind, []).append(results[mu.id])
    for kind in sorted(perk):
        rs = perk[kind]
        nb = sum(r["verdict"] == "no-build" for r in rs)
        kd = sum(r["verdict"] == "killed" or r["id"] in flaky for r in rs)
        sv = sum(r["verdict"] in ("survived", "identical") and r["id"] not in flaky for r in rs)
        log(f"  {kind}: {kd}/{len(rs) - nb} killed (no build {nb}, survived {sv})")
    log(f"# finished {datetime.datetime.now():%Y-%m-%d %H:%M:%S}")
    return 0


# --------------------------------------------------------------------------------------------------------------
# Coverage

HOOK = r"""
/* Linked into the coverage build only: a program that ends by raise() or _exit() writes its counts first. A
   dump marks the counts written, and a later one (at exit, or at the next raise) would write nothing: the reset
   clears both, so that what runs after a raise that does not end the program (the stop) is counted too. */
extern void __gcov_dump(void);
extern void __gcov_reset(void);
extern int __real_raise(int);
extern void __real__exit(int) __attribute__((noreturn));
static void write_counts(void) { __gcov_dump(); __gcov_reset(); }
int __wrap_raise(int s) { write_counts(); return __real_raise(s); }
void __wrap__exit(int c) { write_counts(); __real__exit(c); }
"""


def coverage(args):
    d = os.path.join(args.work, "cov")
    b = os.path.join(d, "b")
    out = []

    def say(*lines):
        for line in lines:
            print(line, flush=True)
            out.append(line)

    if os.path.exists(d) and os.listdir(d) and not os.path.exists(os.path.join(d, MARK)):
        raise SystemExit(f"{d} is not a coverage folder of this tool: choose another --work")
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    open(os.path.join(d, MARK), "w").close()
    run(f"git -C {args.src} archive HEAD | tar -x -C {d}")
    hook = os.path.join(d, "gcov_hook.c")
    open(hook, "w").write(HOOK)
    rc, o, _ = run(["gcc", "-c", "-O0", hook, "-o", hook + ".o"])
    if rc != 0:
        raise SystemExit(o)
    flags = "--coverage -O0"
    link = f"--coverage {hook}.o -Wl,--wrap=raise -Wl,--wrap=_exit"
    rc, o, _ = run(["cmake", "-S", d, "-B", b, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Debug", "-DTITLOMAT_TESTS=ON",
                    f"-DCMAKE_CXX_FLAGS={flags}", f"-DCMAKE_C_FLAGS={flags}", f"-DCMAKE_EXE_LINKER_FLAGS={link}"])
    if rc != 0:
        raise SystemExit(o[-3000:])
    rc, o, _ = run(["cmake", "--build", b, f"-j{args.build_jobs}", "--target", "titlomat", "titlomat_tests",
                    "titlomat_e2e_tests", "titlomat_hold"])
    if rc != 0:
        raise SystemExit(o[-3000:])
    # The counts of the program's own objects (the library the unit tests and the program share, and main), and
    # of the unit tests' objects, where the linker may have kept the copy of a header's inline function that runs.
    # Not those of the e2e harness: its own use of a header is no test of the program.
    objs = [os.path.join(b, "CMakeFiles", "titlomat_core.dir"), os.path.join(b, "CMakeFiles", "titlomat.dir"),
            os.path.join(b, "tests", "CMakeFiles", "titlomat_tests.dir")]
    run(f"find {b} -name '*.gcda' -delete")
    env = dict(os.environ, TITLOMAT_BINARY=os.path.join(b, "titlomat"))
    say(f"# coverage build: {b} (Debug, {flags}; raise() and _exit() wrapped to write the counts first)")
    say(f"# started {datetime.datetime.now():%Y-%m-%d %H:%M:%S}")
    ru, ou, tu = run(["ctest", "--test-dir", b, "-L", "^unit$", f"-j{args.unit_jobs}", "--no-tests=error"])
    say(f"# unit: rc={ru} ({tu:.0f}s) " + (ou.strip().split("\n")[-1] if ru else "all passed"))
    gcda_unit = run(f"find {' '.join(objs)} -name '*.gcda' | wc -l")[1].strip()
    gcovr = ["gcovr", "--root", d, "--filter", os.path.join(d, "src") + "/", "--exclude", ".*windows_console.*",
             "--exclude", ".*program-win32.*", "--exclude-throw-branches", "--exclude-unreachable-branches"]
    reports = os.path.join(d, "reports")
    os.makedirs(reports, exist_ok=True)

    def report(stage):
        lines_txt = os.path.join(reports, f"{stage}-lines.txt")
        branches_txt = os.path.join(reports, f"{stage}-branches.txt")
        js = os.path.join(reports, f"{stage}.json")
        rc1, o1, _ = run(gcovr + ["--txt", lines_txt, "--json", js] + objs)
        rc2, o2, _ = run(gcovr + ["--branches", "--txt", branches_txt] + objs)
        if rc1 != 0 or rc2 != 0:
            raise SystemExit("gcovr failed:\n" + o1 + o2)
        return open(lines_txt).read(), open(branches_txt).read(), js

    unit_lines, unit_branches, _ = report("unit")
    re_, oe, te = run(["ctest", "--test-dir", b, "-L", "^e2e$", f"-j{args.e2e_jobs}", "--no-tests=error",
                       "--output-on-failure"], env=env)
    open(os.path.join(reports, "e2e-ctest.log"), "w").write(oe)
    say(f"# e2e: rc={re_} ({te:.0f}s) " + (oe.strip().split("\n")[-1] if re_ else "all passed"))
    for f in failed_tests(oe):
        say(f"#   failed: {f[0]} ({f[1]})")
    gcda = run(f"find {' '.join(objs)} -name '*.gcda' | sort")[1].split()
    say(f"# .gcda files of the program's and the unit tests' objects: {len(gcda)} "
        f"(after the unit suite alone: {gcda_unit})")
    for g in gcda:
        say(f"#   {os.path.relpath(g, b)}")
    both_lines, both_branches, js = report("all")
    say("", "# unit suite alone: line coverage per file", unit_lines.strip())
    say("", "# unit suite alone: branch coverage per file", unit_branches.strip())
    say("", "# unit + e2e: line coverage per file (Missing: lines never run)", both_lines.strip())
    say("", "# unit + e2e: branch coverage per file (Missing: lines with a branch never taken)", both_branches.strip())
    import json
    data = json.load(open(js))
    say("", "# lines never run (unit + e2e), grouped")
    for f in sorted(data["files"], key=lambda x: x["file"]):
        src_lines = open(os.path.join(d, f["file"])).read().split("\n")
        missed = sorted(l["line_number"] for l in f["lines"]
                        if l["count"] == 0 and not l.get("gcovr/noncode") and not l.get("gcovr/excluded"))
        if not missed:
            continue
        code = sorted(l["line_number"] for l in f["lines"]
                      if not l.get("gcovr/noncode") and not l.get("gcovr/excluded"))
        groups, cur = [], []
        for ln in missed:
            if cur and code.index(ln) == code.index(cur[-1]) + 1:
                cur.append(ln)
            else:
                if cur:
                    groups.append(cur)
                cur = [ln]
        if cur:
            groups.append(cur)
        say(f"## {f['file']}: {len(missed)} lines")
        for g in groups:
            say(f"  {g[0]}" + (f"-{g[-1]}" if len(g) > 1 else "") + ":")
            for ln in range(g[0], g[-1] + 1):
                say(f"    {ln:4d} | {src_lines[ln - 1]}")
    say(f"# finished {datetime.datetime.now():%Y-%m-%d %H:%M:%S}")
    open(args.coverage_out, "w").write("\n".join(out) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
