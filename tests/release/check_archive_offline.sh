#!/usr/bin/env bash
# The source archive's own tests, as a packager's build runs them (Debian's
# debhelper, Fedora's %ctest): the reference release's source archive
# (check_reproducible.sh's) unpacked, where there is no git repository,
# configured as it comes and built, and its tests run with no network at
# all, in a network namespace of their own (unshare -n as root, otherwise in
# a user namespace that keeps the caller's own user). None may fail: a test
# that cannot run there skips, saying why. The end-to-end suite, which needs
# nothing but a pseudo-terminal, is left out: it runs on every test run, and
# twice more would be most of this check's time.
#   check_archive_offline.sh SOURCE_DIR REFERENCE
set -euo pipefail
. "$(dirname "$0")/copy_tree.sh"
need_git_checkout "$1"
reference=$(realpath -m -- "$2")
archive=$(find "$reference" -maxdepth 1 -name 'titlomat-*.tar.gz' ! -name '*-linux.tar.gz' | head -n 1)
[ -n "$archive" ] || { echo "FAIL: no reference release in $reference (release_reproducible makes it)"; exit 1; }
if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
  offline=(unshare -n)
elif unshare --user --map-current-user --net true 2>/dev/null; then
  offline=(unshare --user --map-current-user --net)
else
  skip "no network namespace can be made here (unshare -n), so nothing can be run offline"
fi
work=$(mktemp -d)
trap 'rm -rf -- "${work:?}"' EXIT

tar -xzf "$archive" -C "$work"
tree=$work/$(basename "$archive" .tar.gz)
# Offline means no interface but the loopback one.
interfaces=$("${offline[@]}" sh -c "sed -n 's/^ *\([^ :]*\):.*/\1/p' /proc/net/dev" | tr '\n' ' ')
[ "$interfaces" = "lo " ] || { echo "FAIL: the namespace has the interfaces $interfaces"; exit 1; }

if ! (cd "$tree" && cmake -S . -B build && cmake --build build -j "$(nproc)") >"$work/build.log" 2>&1; then
  tail -n 30 "$work/build.log"
  echo "FAIL: the source archive does not build as it comes"
  exit 1
fi
# A packager's build: none of the test runs' own settings.
if ! "${offline[@]}" env -u TITLOMAT_NO_SKIPS -u TITLOMAT_NO_INSTALL -u GIT_TEST_ASSUME_DIFFERENT_OWNER ctest --test-dir "$tree/build" --no-tests=error --output-on-failure \
  -j "$(nproc)" -LE e2e >"$work/ctest.log" 2>&1; then
  cat "$work/ctest.log"
  echo "FAIL: a test of the source archive fails offline"
  exit 1
fi
grep -E 'tests passed|\(Skipped\)' "$work/ctest.log"
echo "1 passed, 0 failed"
