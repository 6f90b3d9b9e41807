#!/usr/bin/env bash
# The program as a Mac user builds it: cross-built with the Zig toolchain
# (cmake/zig.cmake) for x86_64-macos and aarch64-macos, against the macOS SDK's
# libc headers and libSystem stubs that zig ships, every compile and link also
# put to clang's driver as Apple's clang sees it. For each: every target of a
# default configure, as `cmake --build` on a Mac builds them (the program, the
# unit tests, the end-to-end suite with the hold library it preloads, the
# screenshot tool), and the program with only POSIX declared. Each is
# configured with a date that has no -d, as on macOS and the BSDs, and each
# program must be a Mach-O one for its processor. Nothing built here runs here.
#
# The end-to-end suite is compiled against libvterm's own header (the same on
# every system) and linked against a stand-in made here from it: every
# function vterm.h declares, each of them aborting. There are no libvterm
# sources to build for macOS here; the link shows that all else the suite
# calls, the system's and GoogleTest's, is there for Apple.
#   check_macos_build.sh [JOBS]   (from the source tree; build trees build-macos-*)
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${1:-$(nproc)}

# date as macOS and the BSDs have it: no -d DATE (there -d sets the kernel's
# time zone offset), no -f file, no long options.
tools=$PWD/build-macos-tools
mkdir -p "$tools"
cat >"$tools/date" <<'DATE'
#!/bin/sh
for argument in "$@"; do
  case "$argument" in
    -d* | -f* | --*)
      echo "date: illegal option -- ${argument#-}" >&2
      echo "usage: date [-jnRu] [-r seconds|file] [-v[+|-]val[ymwdHMS]] [+output_fmt]" >&2
      exit 1 ;;
  esac
done
exec /bin/date "$@"
DATE
chmod +x "$tools/date"

# The driver check must turn down what Apple's clang turns down, or every
# build below would pass it for nothing.
printf 'int main() { return 0; }\n' >"$tools/probe.cpp"
if cmake/zig/c++ aarch64-macos -static-libgcc "$tools/probe.cpp" -o "$tools/probe" >"$tools/probe.log" 2>&1; then
  echo "FAIL: the macOS driver check lets -static-libgcc through" >&2
  exit 1
fi
grep -q "unsupported option '-static-libgcc'" "$tools/probe.log" ||
  { cat "$tools/probe.log" >&2; echo "FAIL: the macOS driver check failed for another reason" >&2; exit 1; }

# libvterm's headers, alone in a folder (not all of /usr/include), and the
# stand-in library for each processor.
mkdir -p "$tools/vterm-include"
cp /usr/include/vterm.h /usr/include/vterm_keycodes.h "$tools/vterm-include/"
{
  echo '// Made by tests/macos/check_macos_build.sh: libvterm for the link alone.'
  echo '#include <stdlib.h>'
  grep -o '\bvterm_[a-z0-9_]*(' /usr/include/vterm.h | tr -d '(' | sort -u | sed 's/.*/void &(void) { abort(); }/'
} >"$tools/vterm-stand-in.c"
vterm_stand_in() {
  local target=$1
  cmake/zig/cc "$target" -c "$tools/vterm-stand-in.c" -o "$tools/vterm-stand-in-$target.o" &&
    cmake/zig/ar rcs "$tools/libvterm-stand-in-$target.a" "$tools/vterm-stand-in-$target.o" &&
    echo "$tools/libvterm-stand-in-$target.a"
}

failed=0
built=()
# Every target of the configure, as `cmake --build` on a Mac builds them.
#   build TREE ZIG_TARGET CMAKE_OPTION...
build() {
  local tree=$1 target=$2
  shift 2
  PATH="$tools:$PATH" cmake -S . -B "$tree" -DCMAKE_TOOLCHAIN_FILE=cmake/zig.cmake -DTITLOMAT_ZIG_TARGET="$target" \
    -DCMAKE_BUILD_TYPE=Debug -DTITLOMAT_SANITIZE=OFF "$@" >"$tools/$tree.configure.log" 2>&1 ||
    { cat "$tools/$tree.configure.log" >&2; echo "FAIL: $tree does not configure" >&2; failed=1; return 0; }
  cmake --build "$tree" -j "$jobs" >"$tools/$tree.build.log" 2>&1 ||
    { grep -v '^\[' "$tools/$tree.build.log" | tail -n 40 >&2; echo "FAIL: $tree does not build" >&2; failed=1; return 0; }
  # No warning from the project's own sources either.
  if grep -E "^$PWD/(src|tests)/.*: warning: " "$tools/$tree.build.log" >&2; then
    echo "FAIL: $tree warns" >&2
    failed=1
  fi
  built+=("$tree")
}
for arch in x86_64 arm64; do
  target=$arch-macos
  [ "$arch" = arm64 ] && target=aarch64-macos
  vterm=$(vterm_stand_in "$target") || { echo "FAIL: no libvterm stand-in for $target" >&2; exit 1; }
  # The default configure: the tests and the end-to-end suite on.
  build "build-macos-$arch" "$target" -DVTERM_INCLUDE_DIR="$tools/vterm-include" -DVTERM_LIBRARY="$vterm"
  build "build-macos-$arch-posix" "$target" -DTITLOMAT_TESTS=OFF -DTITLOMAT_POSIX_ONLY=ON
done

for tree in "${built[@]}"; do
  arch=${tree#build-macos-}
  arch=${arch%-posix}
  for program in "$tree/titlomat" "$tree/tests/titlomat_tests" "$tree/tests/titlomat_e2e_tests" \
    "$tree/tests/titlomat_screenshot" "$tree/tests/libtitlomat_hold.dylib"; do
    [[ $tree == *-posix && $program == */tests/* ]] && continue
    kind=executable
    [[ $program == *.dylib ]] && kind="dynamically linked shared library"
    what=$(file -b "$program" 2>&1) || true
    if [[ $what == "Mach-O 64-bit $kind $arch"* || $what == "Mach-O 64-bit $arch $kind"* ]]; then
      echo "ok: $program: $what"
    else
      echo "FAIL: $program is '$what', not a Mach-O $kind for $arch" >&2
      failed=1
    fi
  done
  # dyld takes a library's stand-ins from its __interpose section alone.
  if [[ $tree != *-posix ]] && ! grep -aq __interpose "$tree/tests/libtitlomat_hold.dylib"; then
    echo "FAIL: $tree/tests/libtitlomat_hold.dylib has no __interpose section" >&2
    failed=1
  fi
done
[ "$failed" -eq 0 ] || exit 1
echo "macOS: every target of a default configure for x86_64 and arm64, and the POSIX-only program for both, built"
