#!/usr/bin/env bash
# The one policy for Debian's packages (scripts/lib/debian.sh's need_packages,
# behind scripts/run, scripts/test and the rest): as root, apt-get; otherwise
# sudo, only where it asks no password; otherwise the packages named and a
# stop. Never a password prompt: each case runs on a terminal of its own,
# where a sudo without -n would ask for one. Under TITLOMAT_NO_INSTALL=1, as
# the tests run the scripts, nothing at all: neither a package nor Zig. The
# tools that act as root are stand-ins (tests/support/fake_admin.sh), and so
# is npm.
#   check_need_packages.sh SOURCE WORK
set -euo pipefail
unset TITLOMAT_NO_INSTALL  # each case says what it runs under
source=$1
work=$2
# shellcheck source=../support/fake_admin.sh
. "$source/tests/support/fake_admin.sh"
rm -rf -- "${work:?}"
mkdir -p "$work"
fake_admin "$work/bin"
cat >"$work/need.sh" <<'NEED'
#!/usr/bin/env bash
set -euo pipefail
. "$1/scripts/lib/debian.sh"
need_packages "$2"
NEED
chmod +x "$work/need.sh"
export PATH="$work/bin:$PATH" FAKE_LOG="$work/calls.log"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
package=titlomat-check-no-such-package

#   expect CASE STATUS TEXT CALL   need_packages exits STATUS, says TEXT and
#                                  calls apt-get as CALL ("" for not at all)
expect() {
  local name=$1 status=$2 text=$3 call=$4 got=0 before=$failures
  : >"$FAKE_LOG"
  script -qec "$(printf '%q ' "$work/need.sh" "$source" "$package")" /dev/null >"$work/out.log" 2>&1 </dev/null ||
    got=$?
  [ "$got" = "$status" ] || fail "$name: exit $got, not $status"
  grep -qF -- "$text" "$work/out.log" || fail "$name: no '$text' in what it said"
  ! grep -q "asked for a password" "$FAKE_LOG" ||
    fail "$name: sudo was run without -n, which asks for a password on a terminal"
  if [ -z "$call" ]; then
    ! grep -q "^apt-get" "$FAKE_LOG" || fail "$name: apt-get was run"
  else
    grep -qxF -- "$call" "$FAKE_LOG" || fail "$name: no '$call'"
  fi
  if [ "$failures" -eq "$before" ]; then
    echo "ok: $name"
  else
    sed 's/^/    /' "$work/out.log" "$FAKE_LOG"
  fi
}

named="install them first: sudo apt-get install $package"
FAKE_UID=1000 FAKE_SUDO=password expect "a user whose sudo asks a password" 1 "$named" ""
FAKE_UID=1000 FAKE_SUDO=refused expect "a user not in sudoers" 1 "$named" ""
FAKE_UID=1000 FAKE_SUDO=nopass expect "a user whose sudo asks nothing" 0 "installing: $package" \
  "sudo -n env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $package"
FAKE_UID=0 expect "root" 0 "installing: $package" "apt-get install -y -qq $package"
! grep -q '^sudo' "$FAKE_LOG" || fail "root: sudo was run"
# As the tests run the scripts: nothing installed, the packages named, a skip.
FAKE_UID=0 TITLOMAT_NO_INSTALL=1 expect "root, in a test" 77 "a test installs nothing" ""
! grep -q '^sudo' "$FAKE_LOG" || fail "root, in a test: sudo was run"

# Nor Zig from npm: scripts/install-zig in a tree without Zig, with an npm
# that notes being run.
mkdir -p "$work/tree/scripts/lib"
cp "$source/scripts/install-zig" "$work/tree/scripts/"
cp "$source/scripts/lib/debian.sh" "$work/tree/scripts/lib/"
cat >"$work/bin/npm" <<'FAKE'
#!/bin/sh
echo "npm $*" >>"$FAKE_LOG"
exit 1
FAKE
chmod +x "$work/bin/npm"
: >"$FAKE_LOG"
status=0
TITLOMAT_NO_INSTALL=1 "$work/tree/scripts/install-zig" >"$work/zig.log" 2>&1 || status=$?
if [ "$status" -eq 77 ] && grep -q "a test installs nothing" "$work/zig.log" && [ ! -s "$FAKE_LOG" ]; then
  echo "ok: Zig, in a test"
else
  fail "Zig, in a test: exit $status, not 77, or npm was run"
  sed 's/^/    /' "$work/zig.log" "$FAKE_LOG"
fi
[ "$failures" -eq 0 ]
