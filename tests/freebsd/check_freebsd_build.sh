#!/usr/bin/env bash
# The program as a FreeBSD user builds it, as far as FreeBSD's headers show
# it: every translation unit of a default configure, and of the POSIX-only
# one, compiled with Debian's clang 19 for x86_64-unknown-freebsd14.1 against
# FreeBSD's own /usr/include (its C library's headers and its libc++), with
# the project's warnings as errors (cmake/freebsd.cmake). Such a tree has no
# libraries, so nothing links: each unit of the build tree's compile database
# is compiled alone, with -fsyntax-only. Then the speaker's FreeBSD branch,
# compiled so, runs here with ioctl() stood in for
# (tests/freebsd/speaker_calls.cpp).
#
# The tree is named by TITLOMAT_FREEBSD_SYSROOT: an archive that holds
# FreeBSD's usr/include, such as its base.txz (only usr/include is unpacked,
# into build-freebsd-tools/, once for each archive), or a folder that holds
# usr/include. Without it this says how to get one and exits 77, skipped.
#   TITLOMAT_FREEBSD_SYSROOT=ARCHIVE check_freebsd_build.sh [JOBS]
#   (from the source tree; build trees build-freebsd, build-freebsd-posix)
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${1:-$(nproc)}

given=${TITLOMAT_FREEBSD_SYSROOT-}
if [ -z "$given" ]; then
  cat >&2 <<'HOW'
SKIP: no FreeBSD headers: TITLOMAT_FREEBSD_SYSROOT names none. FreeBSD's base
system has them, in its usr/include: name its archive, base.txz (from a FreeBSD
mirror, releases/amd64/13.5-RELEASE/base.txz; only usr/include is unpacked), or
an archive of that folder alone (tar -cJf freebsd-usr-include.tar.xz -C / usr/include
on FreeBSD), or a folder that holds usr/include.
HOW
  exit 77
fi
command -v clang++-19 >/dev/null 2>&1 ||
  { echo "FAIL: no clang++-19 (Debian's clang-19; scripts/install-test-deps installs it)" >&2; exit 1; }

tools=$PWD/build-freebsd-tools
mkdir -p "$tools"
if [ -d "$given" ]; then
  sysroot=$(cd "$given" && pwd)
elif [ -f "$given" ]; then
  # Unpacked here, never beside the archive or in the source tree; again
  # only when the archive is another.
  sysroot=$tools/sysroot
  stamp=$(sha256sum <"$given")
  if [ "$(cat "$tools/sysroot.sha256" 2>/dev/null)" != "$stamp" ]; then
    rm -rf -- "${sysroot:?}" "$tools/sysroot.sha256"
    mkdir -p "$sysroot"
    tar --no-same-owner -xf "$given" -C "$sysroot" --wildcards '*usr/include/*' ||
      { echo "FAIL: $given is no archive holding usr/include" >&2; exit 1; }
    echo "$stamp" >"$tools/sysroot.sha256"
  fi
else
  echo "FAIL: TITLOMAT_FREEBSD_SYSROOT is $given: no such archive or folder" >&2
  exit 1
fi
for header in sys/kbio.h sys/user.h c++/v1/__config; do
  [ -f "$sysroot/usr/include/$header" ] ||
    { echo "FAIL: $sysroot/usr/include has no $header: not FreeBSD's usr/include with its libc++" >&2; exit 1; }
done

# libvterm's headers, alone in a folder (the same on every system): the
# end-to-end suite compiles against them. Nothing links, so the library is a
# name alone.
mkdir -p "$tools/vterm-include"
cp /usr/include/vterm.h /usr/include/vterm_keycodes.h "$tools/vterm-include/"

failed=0
# Every unit of the configure, compiled alone; any word from the compiler
# fails it.
#   compile TREE CMAKE_OPTION...
compile() {
  local tree=$1
  shift
  cmake -S . -B "$tree" -DCMAKE_TOOLCHAIN_FILE=cmake/freebsd.cmake -DCMAKE_SYSROOT="$sysroot" \
    -DCMAKE_C_FLAGS=-Werror -DCMAKE_CXX_FLAGS=-Werror -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    -DVTERM_INCLUDE_DIR="$tools/vterm-include" -DVTERM_LIBRARY=vterm "$@" >"$tools/$tree.configure.log" 2>&1 ||
    { cat "$tools/$tree.configure.log" >&2; echo "FAIL: $tree does not configure" >&2; failed=1; return 0; }
  python3 - "$tree/compile_commands.json" "$jobs" <<'PYTHON' || { echo "FAIL: $tree does not compile" >&2; failed=1; }
import concurrent.futures, json, shlex, subprocess, sys
database, jobs = sys.argv[1], int(sys.argv[2])
units = json.load(open(database))
def syntax(unit):
    command = shlex.split(unit["command"]) + ["-fsyntax-only"]
    done = subprocess.run(command, cwd=unit["directory"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return unit["file"], done.returncode, done.stdout
said = 0
with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
    for file, status, output in pool.map(syntax, units):
        if status != 0 or output:
            said += 1
            print(f"{file}: exit {status}\n{output}", file=sys.stderr)
print(f"{database}: {len(units) - said} of {len(units)} translation units compile for FreeBSD")
sys.exit(1 if said or not units else 0)
PYTHON
}
compile build-freebsd
compile build-freebsd-posix -DTITLOMAT_POSIX_ONLY=ON

# The speaker's calls, from its FreeBSD branch.
flags=(--target=x86_64-unknown-freebsd14.1 --sysroot="$sysroot" -std=c++20 -Wall -Wextra -Wpedantic -Wshadow -Werror
  -fPIC -Isrc)
if clang++-19 "${flags[@]}" -c src/posix/speaker.cpp -o "$tools/speaker.o" &&
  clang++-19 "${flags[@]}" -c tests/freebsd/speaker_calls.cpp -o "$tools/speaker_calls.o" &&
  clang++-19 "$tools/speaker_calls.o" "$tools/speaker.o" -o "$tools/speaker_calls"; then
  if "$tools/speaker_calls"; then
    echo "ok: the speaker's FreeBSD branch sounds the run's tone with KDMKTONE, and silences with KIOCSOUND 0"
  else
    echo "FAIL: the speaker's FreeBSD branch makes other calls" >&2
    failed=1
  fi
else
  echo "FAIL: the speaker's FreeBSD calls do not build" >&2
  failed=1
fi
[ "$failed" -eq 0 ] || exit 1
echo "FreeBSD: every translation unit of a default configure and of the POSIX-only one compiled against $given"
