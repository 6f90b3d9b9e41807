# Sourced by the release checks: a copy of the source tree for a release to
# run in.
# shellcheck shell=bash

# git in the tree DIR, trusted though another user may own it (a container
# job's checkout is the runner's user's; git calls that dubious ownership and
# reads nothing), as scripts/release reads it: the check runs from the tree.
#   tree_git DIR ARGUMENT...
tree_git() {
  local dir=$1
  shift
  git -C "$dir" -c safe.directory="$(realpath -- "$dir")" "$@"
}

# Exit status 77 (a CTest skip) with the reason; under TITLOMAT_NO_SKIPS=1,
# as scripts/test runs the checks, a failure with it instead.
#   skip REASON
skip() {
  if [ "${TITLOMAT_NO_SKIPS-}" = 1 ]; then
    echo "FAIL: $* (TITLOMAT_NO_SKIPS=1: no check may be skipped)"
    exit 1
  fi
  echo "skipped: $*"
  exit 77
}

# A release run by a check installs nothing: where it would (Zig, or a Debian
# package, is missing), it exits 77 (scripts/lib/debian.sh, scripts/install-zig)
# and the check is skipped with its reason, or fails under TITLOMAT_NO_SKIPS=1.
export TITLOMAT_NO_INSTALL=1
#   release_lacks LOG   after a release that exited 77, whose output is in LOG
release_lacks() {
  tail -n 5 "$1"
  skip "the release lacks what it builds with (above), and a check installs nothing"
}

# The files git tracks in SOURCE_DIR, as they are in its work tree, copied to
# DEST and committed in a repository of the copy's own (the source archive is
# made with git). Zig, where the source tree has it (build-tools/zig), is
# linked in with its cache: Zig finds its own files by its real path, so
# every copy builds with the same libc++ and finds it in the cache once one
# has built it (two whole releases from fresh clones, each with its Zig and
# its cache of its own, are compared in docs/release.md). Without it, the
# copy's release finds no Zig, and the check is skipped (release_lacks).
#   copy_tree SOURCE_DIR DEST
copy_tree() {
  local source=$1 dest=$2
  mkdir -p -- "$dest"
  tree_git "$source" ls-files -z | (cd "$source" && tar --null --files-from=- --create --file=-) |
    tar --extract --directory="$dest"
  tree_git "$dest" init -q
  tree_git "$dest" add -A
  GIT_AUTHOR_NAME=check GIT_AUTHOR_EMAIL=check@localhost GIT_COMMITTER_NAME=check \
    GIT_COMMITTER_EMAIL=check@localhost tree_git "$dest" commit -q -m "the tree under test"
  if [ -d "$source/build-tools/zig" ]; then
    mkdir -p -- "$dest/build-tools" "$source/build-tools/zig-cache"
    ln -s -- "$(realpath -- "$source/build-tools/zig")" "$dest/build-tools/zig"
    ln -s -- "$(realpath -- "$source/build-tools/zig-cache")" "$dest/build-tools/zig-cache"
  fi
}

# A skip (above) where SOURCE_DIR is no git checkout of its own (an unpacked
# source archive, even one inside another repository): such a tree makes no
# release.
#   need_git_checkout SOURCE_DIR
need_git_checkout() {
  local top
  top=$(tree_git "$1" rev-parse --show-toplevel 2>/dev/null) || true
  if [ -z "$top" ] || [ "$(realpath -- "$top")" != "$(realpath -- "$1")" ]; then
    skip "$1 is no git checkout (an unpacked source archive?): a release makes its source archive with git"
  fi
}
