#!/usr/bin/env bash
# Builds the Debian package from a build tree and checks it: its metadata, its
# files, its manual page, and the packaged program on a terminal emulator.
#   check_package.sh BUILD_DIR E2E_TESTS_BINARY
set -euo pipefail
build=$1
e2e=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" >cpack.log 2>&1) || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/*.deb)
echo "built $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = titlomat ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")" ] || fail "Version is '$(field Version)'"
[ "$(field Section)" = games ] || fail "Section is '$(field Section)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ "$(field Description | head -n 1)" = "invents a name for a demo group" ] || fail "summary is '$(field Description | head -n 1)'"
# The dependencies are those of the libraries the program is linked with.
owner() {  # the package that ships a library, whichever name dpkg knows it by
  local path
  path=$(ldconfig -p | awk -v l="$1" '$1 == l {print $NF; exit}')
  for candidate in "$path" "/usr$path" "$(readlink -f "$path")"; do
    dpkg -S "$candidate" 2>/dev/null | head -n 1 | cut -d: -f1 && return 0
  done
  echo "unknown"
}
for library in $(objdump -p "$build/titlomat" | awk '/NEEDED/ {print $2}'); do
  package=$(owner "$library")
  field Depends | grep -q "^$package \|, $package " || fail "Depends '$(field Depends)' lacks $package (for $library)"
done

contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for path in ./usr/bin/titlomat ./usr/share/man/man6/titlomat.6; do
  grep -qx "$path" <<<"$contents" || fail "the package lacks $path"
done

dpkg-deb -x "$deb" "$work/root"
warnings=$(groff -man -ww -z "$work/root/usr/share/man/man6/titlomat.6" 2>&1)
[ -z "$warnings" ] || fail "the manual page does not render cleanly: $warnings"
MANWIDTH=80 man -l "$work/root/usr/share/man/man6/titlomat.6" 2>/dev/null | grep -q "EXIT STATUS" ||
  fail "man -l does not show the page"

TITLOMAT_BINARY="$work/root/usr/bin/titlomat" "$e2e" --gtest_filter='TerminalRun.CompleteRunFromAFreshScreen:TerminalRun.InterruptAtThePrompt' ||
  fail "the packaged program does not run as it should"

[ "$failed" -eq 0 ] && echo "1 passed, 0 failed" || { echo "0 passed, 1 failed"; exit 1; }
