#!/usr/bin/env bash
# What each Linux artefact in a release folder links, and what it says about
# it. An archive's program is static: no interpreter, no shared library. A
# package's program asks for no glibc symbol newer than 2.17 and for no
# shared library but glibc's (the C++ runtime is linked in), has the
# hardening Debian's flags give (PIE, RELRO, BIND_NOW, the stack protector;
# the fortified calls are counted), and its package asks for the glibc it needs and no
# newer: Depends libc6 (>= V) with the program's newest GLIBC_ version <= V
# <= 2.17; the .rpm asks for no GLIBC_ version newer than 2.17 and holds the
# .deb's program. Every archive and package holds the notices of what is
# linked into its program, and an archive's README links only to what is in
# the archive.
#   check_linked.sh RELEASE_FOLDER
set -euo pipefail
shopt -s extglob
folder=$(realpath -- "$1")
floor=2.17
work=$(mktemp -d)
trap 'rm -rf -- "${work:?}"' EXIT
failed=0
failures=0  # how many, so that an artefact is called ok only when none of its own came
fail() { echo "FAIL: $*"; failed=1; failures=$((failures + 1)); }
ok() { [ "$failures" -ne "$1" ] || echo "ok: $2"; }
# Is version $1 at most $2?
at_most() { [ "$(printf '%s\n%s\n' "$1" "$2" | sort -V | tail -n 1)" = "$2" ]; }

# The machine an ELF file is for, as readelf names it, for a name in the
# artefact's (x86_64, aarch64, armv7; amd64, arm64, armhf).
machine_for() {
  case "$1" in
    x86_64 | amd64) echo "Advanced Micro Devices X86-64" ;;
    aarch64 | arm64) echo "AArch64" ;;
    armv7 | armhf) echo "ARM" ;;
  esac
}
check_machine() {  # check_machine PROGRAM ARCH LABEL
  local said
  said=$(readelf -h -- "$1" | sed -n 's/^ *Machine: *//p')
  [ "$said" = "$(machine_for "$2")" ] || fail "$3: the program is for '$said'"
  # (The ARM build attributes LLD keeps are those of the first object linked,
  # glibc's start files, not the program's: only the ABI is read.)
  if [ "$(machine_for "$2")" = ARM ]; then
    readelf -h -- "$1" | grep -q 'hard-float ABI' || fail "$3: the program is not for the hard-float ABI"
  fi
}

# The notices of what is linked in: the C++ runtime and, in a static
# program, the C library.
check_notices() {  # check_notices FILE LABEL PART...
  local file=$1 label=$2 part
  shift 2
  [ -f "$file" ] || { fail "$label: no notices ($file)"; return 0; }
  for part in "$@"; do
    grep -q -- "$part" "$file" || fail "$label: the notices say nothing of $part"
  done
}

# Every relative link of a README names a file beside it.
check_readme_links() {  # check_readme_links README LABEL
  local readme=$1 label=$2 target
  [ -f "$readme" ] || { fail "$label: no README.md"; return 0; }
  while IFS= read -r target; do
    case "$target" in
      http://* | https://* | mailto:* | '#'*) continue ;;
    esac
    [ -e "$(dirname "$readme")/${target%%#*}" ] || fail "$label: README.md links to $target, which is not in it"
  done < <(grep -o '\]([^)]*)' "$readme" | sed 's/^](\(.*\))$/\1/')
}

checked=0
for archive in "$folder"/titlomat-*-linux.tar.gz; do
  [ -f "$archive" ] || continue
  checked=$((checked + 1))
  before=$failures
  name=$(basename "$archive" .tar.gz)
  arch=${name%-linux}
  arch=${arch##*-}
  mkdir -p "$work/$name"
  tar -xzf "$archive" -C "$work/$name"
  top=$work/$name/$name
  program=$top/titlomat
  [ -f "$program" ] || { fail "$name: no $name/titlomat"; continue; }
  check_machine "$program" "$arch" "$name"
  ! readelf -lW -- "$program" | grep -q 'INTERP' || fail "$name: the program asks for a dynamic loader"
  needed=$(readelf -dW -- "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
  [ -z "$needed" ] || fail "$name: the program needs shared libraries: $needed"
  check_notices "$top/NOTICES" "$name" libc++ musl compiler_rt
  check_readme_links "$top/README.md" "$name"
  ok "$before" "$name: static ($(file -b -- "$program" | cut -d, -f1-2))"
done

# A package's program: its GLIBC_ versions and libraries, and its hardening;
# sets newest to its newest GLIBC_ version.
package_program() {  # package_program PROGRAM LABEL
  local program=$1 label=$2 libraries library dynamic symbols
  newest=$(readelf -W -V -- "$program" | sed -n 's/.* Name: GLIBC_\([0-9.]*\) .*/\1/p' | sort -V | tail -n 1)
  [ -n "$newest" ] || fail "$label: the program asks for no GLIBC_ version"
  at_most "${newest:-0}" "$floor" || fail "$label: the program asks for GLIBC_$newest, newer than $floor"
  libraries=$(readelf -dW -- "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  for library in $libraries; do
    case "$library" in
      libc.so.6 | libm.so.6 | libpthread.so.0 | libdl.so.2 | librt.so.1 | ld-linux*.so.*) ;;
      *) fail "$label: the program needs $library, which is not glibc's" ;;
    esac
  done
  dynamic=$(readelf -dW -- "$program")
  if ! readelf -hW -- "$program" | grep -q 'Type: *DYN' || ! grep -q 'Flags:.*PIE' <<<"$dynamic"; then
    fail "$label: the program is not position-independent"
  fi
  readelf -lW -- "$program" | grep -q GNU_RELRO || fail "$label: the program has no RELRO segment"
  grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" || fail "$label: the program is not bound now"
  symbols=$(readelf -W --dyn-syms -- "$program")
  grep -q ' __stack_chk_fail' <<<"$symbols" || fail "$label: the program has no stack protector"
  # Fortified calls: as many as clang makes of glibc's headers (none of the
  # program's read, poll or fprintf calls; see packaging/lintian-overrides).
  fortified=$(grep -Eo ' __[a-z_]+_chk@' <<<"$symbols" | grep -cv __stack_chk_fail || true)
}

for deb in "$folder"/titlomat_*.deb; do
  [ -f "$deb" ] || continue
  checked=$((checked + 1))
  before=$failures
  name=$(basename "$deb" .deb)
  arch=${name##*_}
  mkdir -p "$work/$name"
  dpkg-deb -x "$deb" "$work/$name"
  program=$work/$name/usr/games/titlomat
  [ -f "$program" ] || { fail "$name: no /usr/games/titlomat"; continue; }
  check_machine "$program" "$arch" "$name"
  package_program "$program" "$name"
  depends=$(dpkg-deb -f "$deb" Depends)
  libc=$(sed -n 's/.*libc6 (>= \([^)]*\)).*/\1/p' <<<"$depends")
  if [ -z "$libc" ]; then
    fail "$name: Depends '$depends' asks for no libc6 version"
  elif ! at_most "$libc" "$floor"; then
    fail "$name: Depends '$depends' asks for a libc6 newer than $floor"
  elif [[ $newest == [0-9]* ]] && ! at_most "$newest" "$libc"; then
    fail "$name: Depends '$depends' asks for less than the program's GLIBC_$newest"
  fi
  [ -z "${depends//libc6 (>= +([0-9.]))/}" ] || fail "$name: Depends '$depends' names more than libc6"
  check_notices "$work/$name/usr/share/doc/titlomat/copyright" "$name" libc++ compiler_rt "glibc's start files"
  ok "$before" "$name: Depends: $depends; the program's newest symbol version GLIBC_$newest; PIE, RELRO, BIND_NOW, stack protector; $fortified fortified calls"
done

for rpm in "$folder"/titlomat-*.rpm; do
  [ -f "$rpm" ] || continue
  checked=$((checked + 1))
  before=$failures
  name=$(basename "$rpm" .rpm)
  requires=$(rpm -qp --requires "$rpm" 2>/dev/null)
  newest=$(grep -o 'GLIBC_[0-9.]*' <<<"$requires" | sed 's/GLIBC_//' | sort -V | tail -n 1)
  [ -n "$newest" ] || fail "$name: requires no GLIBC_ version: $requires"
  at_most "${newest:-0}" "$floor" || fail "$name: requires GLIBC_$newest, newer than $floor"
  mkdir -p "$work/$name"
  (cd "$work/$name" && rpm2cpio "$rpm" | cpio -idm --quiet)
  deb=$(find "$folder" -maxdepth 1 -name 'titlomat_*_amd64.deb' | head -n 1)
  if [ -n "$deb" ]; then
    cmp -s "$work/$name/usr/bin/titlomat" "$work/$(basename "$deb" .deb)/usr/games/titlomat" ||
      fail "$name: its program is not the amd64 package's"
  fi
  check_notices "$work/$name/usr/share/licenses/titlomat/NOTICES" "$name" libc++ compiler_rt "glibc's start files"
  ok "$before" "$name: the newest GLIBC_ version it requires is $newest"
done

for zip in "$folder"/titlomat-*-windows-*.zip; do
  [ -f "$zip" ] || continue
  checked=$((checked + 1))
  before=$failures
  name=$(basename "$zip" .zip)
  mkdir -p "$work/$name"
  (cd "$work/$name" && unzip -q "$zip")
  top=$work/$name/$name
  parts=(mingw-w64)
  ! grep -aq winpthreads "$top/titlomat.exe" || parts+=(winpthreads)
  check_notices "$top/NOTICES" "$name" "${parts[@]}"
  check_readme_links "$top/README.md" "$name"
  ok "$before" "$name: notices of ${parts[*]}"
done

[ "$checked" -gt 0 ] || fail "no Linux or Windows artefact in $folder"
if [ "$failed" -ne 0 ]; then
  echo "0 passed, 1 failed"
  exit 1
fi
echo "1 passed, 0 failed"
