#!/usr/bin/env bash
# Where Debian's kernel cannot be had, the console suite is skipped with its
# reason (exit 77), or fails under TITLOMAT_NO_SKIPS=1, and nothing asks for a
# password on the way: fetch_kernel.sh offline as root, as a user whose sudo
# wants a password (on a terminal) and as one not in sudoers with lists that
# name no kernel; console_suite.py without a kernel.
#   check_kernel_unavailable.sh PYTHON WORK
set -euo pipefail
unset TITLOMAT_NO_SKIPS  # each case says what it runs under
python=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../support/fake_admin.sh
. "$here/../support/fake_admin.sh"
rm -rf -- "${work:?}"
mkdir -p "$work"
fake_admin "$work/bin"
export PATH="$work/bin:$PATH" FAKE_LOG="$work/calls.log"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

#   expect CASE STATUS TEXT COMMAND...   the command exits STATUS and says TEXT
expect() {
  local name=$1 status=$2 text=$3 got=0 before=$failures
  shift 3
  : >"$FAKE_LOG"
  "$@" >"$work/out.log" 2>&1 || got=$?
  [ "$got" = "$status" ] || fail "$name: exit $got, not $status"
  grep -qF -- "$text" "$work/out.log" || fail "$name: no '$text' in what it said"
  ! grep -q "asked for a password" "$FAKE_LOG" ||
    fail "$name: sudo was run without -n, which asks for a password on a terminal"
  if [ "$failures" -eq "$before" ]; then
    echo "ok: $name"
  else
    sed 's/^/    /' "$work/out.log" "$FAKE_LOG"
  fi
}
# On a terminal of its own, where a sudo without -n would prompt.
on_a_terminal() { script -qec "$(printf '%q ' "$@")" /dev/null; }

kernel=$work/kernel
FAKE_UID=0 FAKE_LISTS=yes expect "offline, as root" 77 "Temporary failure resolving" \
  "$here/fetch_kernel.sh" "$kernel"
FAKE_UID=0 FAKE_LISTS=yes TITLOMAT_NO_SKIPS=1 expect "offline, as root, no skips" 1 "FAIL" \
  "$here/fetch_kernel.sh" "$kernel"
FAKE_UID=1000 FAKE_SUDO=password FAKE_LISTS=yes expect "offline, sudo with a password, on a terminal" 77 \
  "Temporary failure resolving" on_a_terminal "$here/fetch_kernel.sh" "$kernel"
FAKE_UID=1000 FAKE_SUDO=refused expect "lists without a kernel, not in sudoers" 77 "sudo apt-get update" \
  "$here/fetch_kernel.sh" "$kernel"
[ ! -e "$kernel" ] || fail "fetch_kernel.sh made $kernel without a kernel"

mkdir -p "$kernel"
suite=(-B "$here/console_suite.py" --program /bin/true --guest-tool /bin/true --texts /bin/true --kernel "$kernel"
  --work "$work/suite")
expect "the suite without a kernel" 77 "no kernel in $kernel" "$python" "${suite[@]}"
TITLOMAT_NO_SKIPS=1 expect "the suite without a kernel, no skips" 1 "FAIL" "$python" "${suite[@]}"

[ "$failures" -eq 0 ] || exit 1
