#!/usr/bin/env python3
"""The README's picture shows the program's texts: each frame of
docs/titlomat.svg (at the prompt, during the calculation, at the end) holds,
row by row and in order, the texts a run leaves on the screen then, as the
program's texts tool prints them. A text changed in the program and a picture
not drawn again (scripts/screenshot) fail here.

    check_picture.py SVG TEXTS_TOOL
"""

import json
import subprocess
import sys
import xml.etree.ElementTree as ET

SVG = "{http://www.w3.org/2000/svg}"
NAME = None  # where the name goes: any one row


def frames(path):
    """Each frame's rows, without the shell's command line before the run
    and its prompt after it. A row is drawn as runs of cells that look alike,
    side by side."""
    shown = []
    for group in ET.parse(path).getroot().iter(SVG + "g"):
        rows = {}
        for text in group.iter(SVG + "text"):
            rows.setdefault(int(text.get("y")), []).append((int(text.get("x")), text.text or ""))
        rows = ["".join(run for _, run in sorted(runs)) for _, runs in sorted(rows.items())]
        if rows[:1] == ["$ titlomat"]:
            rows = rows[1:]
        if rows[-1:] == ["$"]:
            rows = rows[:-1]
        shown.append(rows)
    return shown


def expected(tool):
    texts = json.loads(subprocess.run([tool], capture_output=True, text=True, check=True).stdout)
    rows = [row["text"] for row in texts["complete_rows"]]
    name_at = rows.index("?")
    before = [r for r in rows[:name_at] if r]
    after = [r for r in rows[name_at + 1:] if r]
    return [before + [texts["prompt"]], before + [texts["wait_text"]], before + [NAME] + after]


def shown_over(text, rows):
    """How many of `rows` show `text`, a line wider than the window going on
    over the next rows (each without its trailing blanks); 0 if they do not."""
    left = text.rstrip()
    for count, row in enumerate(rows, 1):
        row = row if count == 1 else row.lstrip()
        if row == left:
            return count
        if not row or not left.startswith(row):
            return 0
        left = left[len(row):].lstrip()
    return 0


def differences(want, got):
    at = 0
    for text in want:
        if at == len(got):
            return f"ends before {text!r}"
        taken = (1 if got[at] else 0) if text is NAME else shown_over(text, got[at:])
        if not taken:
            written = "a name" if text is NAME else repr(text)
            return f"text row {at + 1} shows {got[at]!r} where the program writes {written}"
        at += taken
    return f"text row {at + 1} shows {got[at]!r}, which the program does not write" if at < len(got) else None


def main():
    svg, tool = sys.argv[1:]
    want, got = expected(tool), frames(svg)
    failed = 0
    if len(got) != len(want):
        print(f"FAIL: {svg} has {len(got)} frames, not the {len(want)} of a run (prompt, calculation, end)")
        return 1
    for number, (w, g) in enumerate(zip(want, got)):
        problem = differences(w, g)
        if problem:
            failed += 1
            print(f"FAIL: {svg}, frame {number}: {problem}")
    if failed:
        print("the picture is not the program's: scripts/screenshot draws it again")
        return 1
    print(f"ok: the {len(got)} frames of {svg} show the program's texts")
    return 0


if __name__ == "__main__":
    sys.exit(main())
