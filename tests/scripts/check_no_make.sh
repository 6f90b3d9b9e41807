#!/usr/bin/env bash
# A machine with ninja and no make: on a PATH that holds every command of this
# one but make, scripts/run builds the program, saying first what it does,
# showing the build, one job a core, and runs it (it then finds no terminal
# under setsid, and says so); and the README's build line builds it with the
# -G Ninja the README gives for such a machine. On a copy of the source tree.
# Skipped (77) without ninja; with TITLOMAT_NO_SKIPS=1, a failure.
#   check_no_make.sh SOURCE WORK
set -euo pipefail
source=$1
work=$2
export TITLOMAT_NO_INSTALL=1  # scripts/run installs nothing here (scripts/lib/debian.sh)
if ! command -v ninja >/dev/null 2>&1; then
  echo "*** no ninja here (Debian's ninja-build): the check of a machine with ninja and no make cannot run"
  [ "${TITLOMAT_NO_SKIPS-}" != 1 ] || { echo "*** FAIL: TITLOMAT_NO_SKIPS=1 asks for every check to run"; exit 1; }
  exit 77
fi
rm -rf -- "${work:?}"
mkdir -p "$work/bin" "$work/tree"
# Every command on the PATH, the first of each name, as a link; make left out.
IFS=: read -ra dirs <<<"$PATH"
for dir in "${dirs[@]}"; do
  [ -d "$dir" ] || continue
  find "$dir" -maxdepth 1 ! -type d -perm -u+x -print0 | xargs -0 -r ln -s -t "$work/bin" -- 2>/dev/null || true
done
rm -f -- "$work/bin/make" "$work/bin/gmake"
# ninja as itself, noting the arguments of every run.
real_ninja=$(readlink -f "$work/bin/ninja")
rm -f -- "$work/bin/ninja"
printf '#!/bin/sh\necho "$*" >>"%s/ninja.args"\nexec "%s" "$@"\n' "$work" "$real_ninja" >"$work/bin/ninja"
chmod +x "$work/bin/ninja"
# The source: every top-level entry but git's, the release's and the build
# trees (this check's own work folder is in one of them).
for entry in "$source"/* "$source"/.[!.]*; do
  [ -e "$entry" ] || continue
  case "${entry##*/}" in .git | dist | build*) continue ;; esac
  [ ! -d "$entry" ] || [ -z "$(find "$entry" -name CMakeCache.txt -print -quit)" ] || continue
  cp -a -- "$entry" "$work/tree/"
done
cd "$work/tree"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# scripts/run says first what it does, shows the build as it goes, builds
# with one job a core, and runs the program, which finds no terminal.
status=0
PATH=$work/bin setsid -w scripts/run </dev/null >"$work/run.log" 2>&1 || status=$?
cores=$(nproc 2>/dev/null || getconf _NPROCESSORS_ONLN)
if [ "$status" -ne 1 ] || ! grep -q '^titlomat: ' "$work/run.log" || [ ! -x build-run/titlomat ]; then
  fail "scripts/run: exit $status, and not the program's own line of no terminal"
  sed 's/^/    /' "$work/run.log"
elif ! head -n 1 "$work/run.log" | grep -q '^scripts/run: building titlomat' ||
  ! grep -q 'Linking CXX executable titlomat$' "$work/run.log"; then
  fail "scripts/run does not say what it does first, or shows no build"
  sed 's/^/    /' "$work/run.log"
elif ! grep -qx -- "-j $cores titlomat" "$work/ninja.args"; then
  fail "scripts/run does not build with $cores jobs: ninja built it as 'ninja $(grep 'titlomat$' "$work/ninja.args")'"
else
  echo "ok: scripts/run said what it does and built the program with $(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' \
    build-run/CMakeCache.txt), $cores jobs"
fi
rm -rf -- build-run

line=$(grep -m 1 '^    cmake -S \. -B build-run ' README.md | sed 's/^    //')
if [ -z "$line" ]; then
  fail "README.md has no build line"
elif ! grep -qF -- '-G Ninja' README.md; then
  fail "README.md says nothing of -G Ninja for a machine without make"
elif ! PATH=$work/bin bash -c "${line/#cmake /cmake -G Ninja }" >"$work/readme.log" 2>&1 || [ ! -x build-run/titlomat ]; then
  fail "the README's line with -G Ninja: ${line/#cmake /cmake -G Ninja }"
  sed 's/^/    /' "$work/readme.log"
else
  echo "ok: the README's line with -G Ninja built the program"
fi
[ "$failures" -eq 0 ]
