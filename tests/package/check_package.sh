#!/usr/bin/env bash
# Builds the Debian package with scripts/package and checks it: lintian, its
# metadata, its files and folders, its manual page, and the packaged program on
# a terminal emulator. It is built under umask 077: what it installs must be
# readable by everyone all the same.
#   check_package.sh SOURCE_DIR PACKAGE_BUILD_DIR E2E_TESTS_BINARY
set -euo pipefail
source_dir=$1
package_build=$2
e2e=$3
work=$(mktemp -d)
trap 'rm -rf -- "${work:?}"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

(umask 077 && "$source_dir/scripts/package" "$package_build") >"$work/package.log" 2>&1 ||
  { cat "$work/package.log"; exit 1; }
deb=$(tail -n 1 "$work/package.log")
[ -f "$deb" ] || { cat "$work/package.log"; echo "FAIL: the last line of scripts/package is no package"; exit 1; }
echo "built $deb"

# Lintian takes a few seconds: it looks while the rest is checked. Info tags
# count too: the hardening flags that are missing show up only as those.
lintian --allow-root --display-info "$deb" >"$work/lintian.log" 2>&1 &
lintian_pid=$!

field() { dpkg-deb -f "$deb" "$1"; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$package_build/CMakeCache.txt")
[ "$(field Package)" = titlomat ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is '$(field Architecture)'"
[ "$(field Section)" = games ] || fail "Section is '$(field Section)'"
[ "$(field Priority)" = optional ] || fail "Priority is '$(field Priority)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ "$(field Description | head -n 1)" = "invents a name for a demo group" ] || fail "summary is '$(field Description | head -n 1)'"
[ "$(field Description | wc -l)" -ge 3 ] || fail "the description is '$(field Description)'"

# Exactly these files, each with its mode and owner.
listing=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $1, $2, $NF}' | sort)
expected=$(sort <<'EOF'
-rwxr-xr-x root/root ./usr/games/titlomat
-rw-r--r-- root/root ./usr/share/man/man6/titlomat.6.gz
-rw-r--r-- root/root ./usr/share/doc/titlomat/copyright
-rw-r--r-- root/root ./usr/share/doc/titlomat/changelog.gz
EOF
)
[ "$listing" = "$expected" ] || fail "the package holds
$listing
instead of
$expected"
folders=$(dpkg-deb -c "$deb" | awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root") {print $1, $2, $NF}')
[ -z "$folders" ] || fail "folders not drwxr-xr-x root/root: $folders"
# The package's own members too, as dpkg-deb writes them.
members=$(ar tv "$deb" | awk '$1 != "rw-r--r--" || $2 != "0/0"')
[ -z "$members" ] || fail "ar members not rw-r--r-- 0/0: $members"

dpkg-deb -x "$deb" "$work/root"
program=$work/root/usr/games/titlomat
doc=$work/root/usr/share/doc/titlomat

# The dependencies are those of the libraries the packaged program is linked with.
owner() {  # the package that ships a library, whichever name dpkg knows it by
  local path
  path=$(ldconfig -p | awk -v l="$1" '$1 == l {print $NF; exit}')
  for candidate in "$path" "/usr$path" "$(readlink -f "$path")"; do
    dpkg -S "$candidate" 2>/dev/null | head -n 1 | cut -d: -f1 && return 0
  done
  echo "unknown"
}
libraries=$(objdump -p "$program" | awk '/NEEDED/ {print $2}')
[ -n "$libraries" ] || fail "the packaged program links no shared library"
for library in $libraries; do
  package=$(owner "$library")
  field Depends | grep -q "^$package \|, $package " || fail "Depends '$(field Depends)' lacks $package (for $library)"
done

page=$work/root/usr/share/man/man6/titlomat.6.gz
warnings=$(zcat "$page" | groff -man -ww -z 2>&1)
[ -z "$warnings" ] || fail "the manual page does not render cleanly: $warnings"
MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q "EXIT STATUS" || fail "man -l does not show the page"

# The changelog's newest entry is this version's; the copyright file is machine-readable.
head=$(zcat "$doc/changelog.gz" | head -n 1) || true
[[ $head == "titlomat ($version) "* ]] || fail "the changelog starts with '$head'"
[ "$(head -n 1 "$doc/copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
  fail "the copyright file is not in the machine-readable format"
for name in Files Copyright License; do
  grep -q "^$name: ." "$doc/copyright" || fail "the copyright file has no $name field"
done

TITLOMAT_BINARY="$program" "$e2e" --gtest_filter='TerminalRun.CompleteRunFromAFreshScreen:TerminalRun.InterruptAtThePrompt' ||
  fail "the packaged program does not run as it should"

wait "$lintian_pid" || fail "lintian ended with status $?"
[ ! -s "$work/lintian.log" ] || fail "lintian says:
$(cat "$work/lintian.log")"

if [ "$failed" -ne 0 ]; then
  echo "0 passed, 1 failed"
  exit 1
fi
echo "1 passed, 0 failed"
