#!/usr/bin/env bash
# Builds the Debian package with scripts/package and checks it: lintian, its
# metadata, its files and folders, its manual page, and the packaged program on
# a terminal emulator. It is built from a copy of the source tree in a folder
# whose path has a space and a non-ASCII letter, into a build folder named
# with a space, under umask 077: what it installs must be readable by
# everyone all the same. Run as root, the whole check runs once more as a
# user who is not root (nobody), with the PATH Debian gives its users (no
# sbin), as a user building the package would run it.
#   check_package.sh SOURCE_DIR E2E_TESTS_BINARY
set -euo pipefail
source_dir=$1
e2e=$2
# What the check runs, by the Debian package that has it: without one it is
# skipped, saying which (a failure under TITLOMAT_NO_SKIPS=1). It installs
# nothing: scripts/package, which would, is told so.
export TITLOMAT_NO_INSTALL=1
lacking() {
  echo "*** The package check cannot run here: $*."
  [ "${TITLOMAT_NO_SKIPS-}" != 1 ] || { echo "*** FAIL: TITLOMAT_NO_SKIPS=1 asks for every check to run"; exit 1; }
  echo "*** SKIPPED"
  exit 77
}
missing=()
for tool in lintian:lintian mandoc:mandoc groff:groff-base man:man-db dpkg-deb:dpkg dpkg-buildflags:dpkg-dev \
  dpkg-shlibdeps:dpkg-dev file:file objdump:binutils make:make; do
  command -v "${tool%%:*}" >/dev/null 2>&1 || missing+=("${tool%%:*} (Debian's ${tool#*:})")
done
[ ${#missing[@]} -eq 0 ] || lacking "no ${missing[*]}"
work=$(mktemp -d)
trap 'rm -rf -- "${work:?}"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# The copy: the tracked files, or outside a git checkout (an unpacked source
# archive) every file but the build trees'.
tree="$work/a b ü/titlomat src"
mkdir -p -- "$tree"
# (git trusts the tree, which another user may own, as scripts/release does.)
trusted=(-c safe.directory="$(realpath -- "$source_dir")")
if git -C "$source_dir" "${trusted[@]}" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -C "$source_dir" "${trusted[@]}" ls-files -z | (cd "$source_dir" && tar --null --files-from=- --create --file=-)
else
  (cd "$source_dir" && tar --create --file=- --exclude=./build --exclude='./build-*' --exclude=./dist .)
fi | tar --extract --directory="$tree"

if [ "$(id -u)" -eq 0 ] && [ -z "${TITLOMAT_PACKAGE_CHECK_AS_USER-}" ]; then
  # The same check as nobody, from the copy, which every user can read, with
  # a home folder of its own to work in and the suite copied beside it (the
  # build tree may be in a folder only root can enter).
  user_work=$work/as-user
  mkdir -p "$user_work/home"
  chown nobody:nogroup "$user_work/home"
  cp -- "$e2e" "$user_work/titlomat_e2e_tests"
  chmod -R a+rX "$work"
  (cd "$user_work/home" && setpriv --reuid=nobody --regid=nogroup --clear-groups env -i \
    PATH=/usr/local/bin:/usr/bin:/bin HOME="$user_work/home" LC_ALL=C.UTF-8 TITLOMAT_PACKAGE_CHECK_AS_USER=1 \
    "$tree/tests/package/check_package.sh" "$tree" "$user_work/titlomat_e2e_tests") >"$work/as-user.log" 2>&1 || true
  sed 's/^/as nobody: /' "$work/as-user.log"
  tail -n 1 "$work/as-user.log" | grep -q '^1 passed, 0 failed$' || fail "the check does not pass as a user who is not root"
fi

# scripts/package run from the copy, with its build folder given as a user
# would give it, relative and with a space.
status=0
(cd "$tree" && umask 077 && scripts/package "pkg dir") >"$work/package.log" 2>&1 || status=$?
[ "$status" -ne 77 ] || lacking "$(tail -n 1 "$work/package.log")"
[ "$status" -eq 0 ] || { cat "$work/package.log"; echo "0 passed, 1 failed"; exit 1; }
package_build="$tree/pkg dir"
deb=$(tail -n 1 "$work/package.log")
[ -f "$deb" ] || { cat "$work/package.log"; echo "FAIL: the last line of scripts/package is no package"; exit 1; }
echo "built $deb"

# Lintian takes a few seconds: it looks while the rest is checked. Info tags
# count too: the hardening flags that are missing show up only as those. Its
# spelling check of binaries reads machine code too, where any run of
# printable bytes is a "word" (an arm64 build once held "ThsI"): the
# program's own texts are checked byte for byte by the suites instead.
lintian --allow-root --display-info --suppress-tags spelling-error-in-binary "$deb" >"$work/lintian.log" 2>&1 &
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

# The dependencies are those of the libraries the packaged program is linked
# with: each library as the loader finds it in this architecture's folders,
# and the package that ships it, whichever name dpkg knows the path by.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
owner() {
  local library=$1 folder path candidate
  for folder in "/lib/$multiarch" "/usr/lib/$multiarch" /lib64 /lib /usr/lib; do
    path=$folder/$library
    [ -e "$path" ] || continue
    for candidate in "$path" "/usr$path" "${path#/usr}" "$(readlink -f "$path")"; do
      dpkg -S "$candidate" 2>/dev/null | head -n 1 | cut -d: -f1 | grep . && return 0
    done
  done
  return 1
}
libraries=$(objdump -p "$program" | awk '/NEEDED/ {print $2}')
[ -n "$libraries" ] || fail "the packaged program links no shared library"
for library in $libraries; do
  if ! package=$(owner "$library"); then
    fail "no package of this machine ships $library, which the program needs"
  else
    field Depends | grep -q "^$package \|, $package " || fail "Depends '$(field Depends)' lacks $package (for $library)"
  fi
done

page=$work/root/usr/share/man/man6/titlomat.6.gz
warnings=$(zcat "$page" | groff -man -ww -z 2>&1)
[ -z "$warnings" ] || fail "the manual page does not render cleanly: $warnings"
MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q "EXIT STATUS" || fail "man -l does not show the page"
# mandoc (BSD's and Alpine's man) reads it without a word too.
warnings=$(zcat "$page" | mandoc -T lint -W warning 2>&1) || fail "mandoc finds fault with the manual page: $warnings"
# The page's date and version are the newest changelog entry's.
changed=$(dpkg-parsechangelog -l "$tree/CHANGELOG" -S Date)
title=$(zcat "$page" | sed -n 's/^\.TH //p')
[ "$title" = "TITLOMAT 6 $(date -u -d "$changed" +%Y-%m-%d) \"titlomat $version\" \"Games Manual\"" ] ||
  fail "the manual page's title line is '$title', not of the changelog's $version of $changed"

# The changelog is the tree's CHANGELOG, whose newest entry is this version's; the copyright file is
# machine-readable.
zcat "$doc/changelog.gz" | cmp -s - "$tree/CHANGELOG" || fail "the package's changelog is not the tree's CHANGELOG"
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
