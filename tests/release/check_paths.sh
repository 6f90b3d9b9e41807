#!/usr/bin/env bash
# The release's bytes are the tree's alone, however it is reached and
# whatever the caller's environment says. A copy of the source tree in a
# folder whose path holds spaces and a non-ASCII letter makes three releases
# with `scripts/release --native-only`, each into an output folder with a
# space in its name, and each must give the bytes of the reference release
# (check_reproducible.sh's, from folders without either):
#   - run from the tree's own path;
#   - run from a folder that reaches the tree through a symbolic link (whose
#     name is the real one's with more after it, as a prefix map matching on
#     a string rather than at a folder's boundary would mistake);
#   - run with an environment that would change a build that listened to it:
#     dpkg's build options and flags (DEB_BUILD_OPTIONS=noopt, the
#     DEB_*_APPEND, _SET and _STRIP variables, a buildflags.conf in the home
#     folder and in XDG_CONFIG_HOME, and a dpkg-buildflags first on the PATH
#     that stands for /etc/dpkg/buildflags.conf), a compiler and flags
#     (CC, CXX, CFLAGS, CXXFLAGS, CPPFLAGS, LDFLAGS), CMake's defaults
#     (CMAKE_BUILD_TYPE, CMAKE_GENERATOR, a compiler launcher), make's, tar's,
#     gzip's and zip's options, git's and Zig's settings, another time and
#     time zone.
#   check_paths.sh SOURCE_DIR REFERENCE
set -euo pipefail
source_dir=$1
reference=$(realpath -m -- "$2")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/copy_tree.sh"
need_git_checkout "$source_dir"
[ -f "$reference/tracked-files" ] ||
  { echo "FAIL: no reference release in $reference (release_reproducible makes it)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf -- "${work:?}"' EXIT
[ -z "${KEEP:-}" ] || trap - EXIT

tree="$work/a b ü/titlomat src"
copy_tree "$source_dir" "$tree"
ln -s "titlomat src" "$work/a b ü/titlomat src-linked"
version=$(sed -n 's/^project(titlomat VERSION \([^ )]*\).*/\1/p' "$tree/CMakeLists.txt")
artefacts=("titlomat_${version}_amd64.deb" "titlomat-${version}-x86_64-linux.tar.gz" "titlomat-${version}.tar.gz")

# What a caller's environment may hold.
hostile=$work/hostile
mkdir -p "$hostile/bin" "$hostile/home/.config/dpkg" "$hostile/xdg/dpkg" "$hostile/zig-cache"
printf 'APPEND CFLAGS -O0\nAPPEND CXXFLAGS -O0 -DFROM_BUILDFLAGS_CONF\nAPPEND LDFLAGS -Wl,--build-id=none\n' |
  tee "$hostile/home/.config/dpkg/buildflags.conf" >"$hostile/xdg/dpkg/buildflags.conf"
# dpkg-buildflags as /etc/dpkg/buildflags.conf would make it answer.
cat >"$hostile/bin/dpkg-buildflags" <<'FLAGS'
#!/bin/sh
[ "$1" = --get ] && [ "$2" = LDFLAGS ] && { echo "-Wl,--build-id=none"; exit 0; }
[ "$1" = --get ] && { echo "-O0 -DFROM_ETC_BUILDFLAGS_CONF"; exit 0; }
exec /usr/bin/dpkg-buildflags "$@"
FLAGS
# Compilers that change what they build.
for tool in cc c++; do
  real=gcc
  [ "$tool" = cc ] || real=g++
  printf '#!/bin/sh\nexec %s -O0 -DFROM_CC "$@"\n' "$real" >"$hostile/bin/hostile-$tool"
done
printf '#!/bin/sh\nexec "$@" -DFROM_LAUNCHER\n' >"$hostile/bin/launcher"
chmod +x "$hostile/bin"/*
# shellcheck disable=SC2054 # the commas are in the values (a linker option)
hostile_environment=(
  DEB_BUILD_OPTIONS="noopt nostrip" DEB_BUILD_MAINT_OPTIONS="hardening=-all reproducible=-all"
  DEB_CFLAGS_APPEND=-O1 DEB_CXXFLAGS_APPEND="-O1 -DFROM_DEB_APPEND" DEB_CPPFLAGS_SET=-DFROM_DEB_SET
  DEB_LDFLAGS_APPEND=-Wl,-z,norelro DEB_CXXFLAGS_STRIP=-O2 DEB_CFLAGS_MAINT_APPEND=-O1
  HOME="$hostile/home" XDG_CONFIG_HOME="$hostile/xdg" PATH="$hostile/bin:$PATH"
  CC=hostile-cc CXX=hostile-c++ CFLAGS=-O0 CXXFLAGS="-O0 -DFROM_CXXFLAGS" CPPFLAGS=-DFROM_CPPFLAGS
  LDFLAGS=-Wl,--build-id=none CMAKE_BUILD_TYPE=Debug CMAKE_GENERATOR=Ninja
  CMAKE_C_COMPILER_LAUNCHER=launcher CMAKE_CXX_COMPILER_LAUNCHER=launcher CMAKE_EXPORT_COMPILE_COMMANDS=ON
  MAKEFLAGS=--no-print-directory GZIP=-1 TAR_OPTIONS=--owner=nobody ZIPOPT=-1
  GIT_CONFIG_PARAMETERS="'core.autocrlf'='true'" ZIG_GLOBAL_CACHE_DIR="$hostile/zig-cache"
  ZIG_LOCAL_CACHE_DIR="$hostile/zig-cache" SOURCE_DATE_EPOCH=1 TZ=Pacific/Kiritimati LC_ALL=C
)

failed=0
fail() { echo "FAIL: $*"; failed=1; }
# case LABEL FOLDER OUTPUT [NAME=VALUE...]: a release from FOLDER into OUTPUT,
# with the environment given, and its artefacts against the reference's.
runs=0
case_() {
  local label=$1 from=$2 output=$3 artefact log
  shift 3
  runs=$((runs + 1))
  log=$work/release-$runs.log
  local status=0
  (cd "$from" && env "$@" scripts/release --native-only "$output") >"$log" 2>&1 || status=$?
  [ "$status" -ne 77 ] || release_lacks "$log"
  if [ "$status" -ne 0 ]; then
    tail -n 30 "$log"
    fail "$label: the release fails"
    return 0
  fi
  local differ=()
  for artefact in "${artefacts[@]}"; do
    cmp -s "$reference/$artefact" "$output/$artefact" || differ+=("$artefact")
  done
  if [ ${#differ[@]} -eq 0 ]; then
    echo "ok: $label: the reference's bytes"
  else
    fail "$label: not the reference's bytes: ${differ[*]}"
  fi
}
case_ "a tree at '${tree#"$work"/}', into a folder with a space" "$tree" "$work/out dir"
case_ "the tree reached through a link, '${tree#"$work"/}-linked'" "$tree-linked" "$work/link out"
case_ "with the caller's environment set against it" "$tree" "$work/hostile out" "${hostile_environment[@]}"

if [ "$failed" -ne 0 ]; then
  echo "0 passed, 1 failed"
  exit 1
fi
echo "1 passed, 0 failed"
