#!/usr/bin/env python3
"""Every test command the README and docs/ give selects something: each
`ctest` line's -R, -E, -L and -LE at least one test of this build tree, each
--gtest_filter at least one case of the suite it names, each `scripts/test
STAGE...` only stages that exist (a word in capitals stands for one). A
pattern that matches nothing runs no test and exits 0, which reads as a
pass.

    check_doc_commands.py SOURCE BUILD NAME=PROGRAM...

NAME=PROGRAM: the GoogleTest program a command names (titlomat_e2e_tests,
...) and where this build has it. Commands with "..." in them are elided
and left out.
"""

import glob
import os
import re
import shlex
import subprocess
import sys

# The options that choose tests, and those that take a value but choose none.
CTEST_CHOOSING = {"-R", "--tests-regex", "-E", "--exclude-regex", "-L", "--label-regex", "-LE",
                  "--label-exclude"}
CTEST_VALUED = {"-j", "--parallel", "--repeat", "--test-dir", "--timeout", "-C", "--build-config"}


def commands(text):
    """The commands of a Markdown text: its code blocks' lines (a line ending
    in a backslash goes on), and its inline code spans."""
    found = []
    pending = ""
    for line in text.splitlines():
        if line.startswith("    ") or pending:
            line = pending + line.strip()
            pending = line[:-1] + " " if line.endswith("\\") else ""
            if not pending:
                found.append(line)
    for paragraph in re.split(r"\n\s*\n", text):
        found += [span.replace("\n", " ") for span in re.findall(r"`([^`]+)`", paragraph)]
    return [c for c in found if "..." not in c]


def words_after(words, name):
    for i, word in enumerate(words):
        if os.path.basename(word) == name:
            return words[i + 1:]
    return None


def check_ctest(arguments, build):
    chosen = []
    i = 0
    while i < len(arguments):
        word = arguments[i]
        if word in CTEST_CHOOSING:
            chosen += arguments[i:i + 2]
            i += 2
        else:
            i += 2 if word in CTEST_VALUED else 1
    listed = subprocess.run(["ctest", "--test-dir", build, "-N", *chosen], capture_output=True, text=True)
    total = re.search(r"^Total Tests: (\d+)$", listed.stdout, re.MULTILINE)
    if listed.returncode != 0 or not total:
        return f"ctest -N {' '.join(chosen)} failed: {listed.stdout}{listed.stderr}"
    if int(total.group(1)) == 0:
        return f"{' '.join(chosen)} selects no test"
    return None


def check_gtest(arguments, program):
    filters = [a for a in arguments if a.startswith("--gtest_filter=")]
    listed = subprocess.run([program, "--gtest_list_tests", filters[-1]], capture_output=True, text=True)
    cases = [line for line in listed.stdout.splitlines() if line.startswith("  ")]
    if listed.returncode != 0:
        return f"{program} --gtest_list_tests failed: {listed.stderr}"
    if not cases:
        return f"{filters[-1]} selects no case"
    return None


def check_stages(arguments, stages):
    unknown = [a for a in arguments if not a.startswith("-") and not a.isupper() and a not in stages]
    return f"no stage {', '.join(unknown)} (the stages: {' '.join(stages)})" if unknown else None


def main():
    source, build, *named = sys.argv[1:]
    programs = dict(n.split("=", 1) for n in named)
    stages = subprocess.run([os.path.join(source, "scripts", "test"), "--list"], capture_output=True, text=True,
                            check=True).stdout.split()
    documents = [os.path.join(source, "README.md"), *sorted(glob.glob(os.path.join(source, "docs", "*.md")))]
    checked = failed = 0
    for document in documents:
        with open(document, encoding="utf-8") as f:
            found = commands(f.read())
        for command in found:
            try:
                words = shlex.split(command)
            except ValueError:
                continue
            problem = None
            if (after := words_after(words, "ctest")) is not None and "--test-dir" in after:
                problem = check_ctest(after, build)
            elif (name := next((n for n in programs if words_after(words, n) is not None), None)) and any(
                    w.startswith("--gtest_filter=") for w in words):
                problem = check_gtest(words_after(words, name), programs[name])
            elif words[:1] == ["scripts/test"]:
                problem = check_stages(words[1:], stages)
            else:
                continue
            checked += 1
            where = os.path.relpath(document, source)
            if problem:
                failed += 1
                print(f"FAIL: {where}: {command}\n    {problem}")
            else:
                print(f"ok: {where}: {command}")
    print(f"{checked} commands checked, {failed} select nothing or what is not there")
    return 1 if failed or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
