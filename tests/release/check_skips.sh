#!/usr/bin/env bash
# When the release checks skip. A tree that is no git checkout of its own,
# and a machine where no network namespace can be made (unshare refused, as a
# container's seccomp profile refuses it), skip with the reason (exit status
# 77); under TITLOMAT_NO_SKIPS=1, as scripts/test runs them, they fail with
# it instead. A checkout that another user owns (a container job's, which git
# calls dubious) is no reason to skip: it is read and copied.
#   check_skips.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/copy_tree.sh"
work=$(mktemp -d)
trap 'rm -rf -- "${work:?}"' EXIT
failed=0

# expect WHAT STATUS TEXT COMMAND...: COMMAND exits with STATUS, saying TEXT.
expect() {
  local what=$1 status=$2 text=$3 got=0 said
  shift 3
  said=$("$@" 2>&1) || got=$?
  if [ "$got" -ne "$status" ] || [[ "$said" != *"$text"* ]]; then
    printf 'FAIL: %s: exit status %s (not %s), saying:\n%s\n' "$what" "$got" "$status" "$said"
    failed=1
  fi
}
# copy_tree.sh's need_git_checkout: checkout_needed NO_SKIPS DIR
checkout_needed() {
  env TITLOMAT_NO_SKIPS="$1" bash -c ". \"\$0/copy_tree.sh\"; need_git_checkout \"\$1\"" "$here" "$2"
}

# A checkout of its own, with one tracked file.
checkout=$work/checkout
mkdir -p "$checkout"
echo tracked >"$checkout/file"
tree_git "$checkout" init -q
tree_git "$checkout" add file
unpacked=$work/unpacked
mkdir -p "$unpacked"

expect "no checkout" 77 "skipped: $unpacked is no git checkout" checkout_needed "" "$unpacked"
expect "no checkout, TITLOMAT_NO_SKIPS=1" 1 "FAIL: $unpacked is no git checkout" checkout_needed 1 "$unpacked"
# git's own stand-in for a tree of another user's.
expect "a checkout another user owns" 0 "" env GIT_TEST_ASSUME_DIFFERENT_OWNER=1 \
  bash -c ". \"\$0/copy_tree.sh\"; need_git_checkout \"\$1\" && copy_tree \"\$1\" \"\$2\"" \
  "$here" "$checkout" "$work/copy"
[ "$(cat "$work/copy/file" 2>/dev/null)" = tracked ] ||
  { echo "FAIL: the copy of a checkout another user owns has not its tracked file"; failed=1; }

# No network namespace: an unshare that refuses every one.
mkdir -p "$work/bin" "$work/reference"
printf '#!/bin/sh\necho "unshare: unshare failed: Operation not permitted" >&2\nexit 1\n' >"$work/bin/unshare"
chmod +x "$work/bin/unshare"
: >"$work/reference/titlomat-0.0.0.tar.gz"
expect "no network namespace" 77 "skipped: no network namespace can be made here" \
  env -u TITLOMAT_NO_SKIPS PATH="$work/bin:$PATH" "$here/check_archive_offline.sh" "$checkout" "$work/reference"
expect "no network namespace, TITLOMAT_NO_SKIPS=1" 1 "FAIL: no network namespace can be made here" \
  env TITLOMAT_NO_SKIPS=1 PATH="$work/bin:$PATH" "$here/check_archive_offline.sh" "$checkout" "$work/reference"

if [ "$failed" -ne 0 ]; then
  echo "0 passed, 1 failed"
  exit 1
fi
echo "1 passed, 0 failed"
