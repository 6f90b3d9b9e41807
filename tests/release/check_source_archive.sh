#!/usr/bin/env bash
# The source archive of the reference release (check_reproducible.sh's): one
# folder titlomat-VERSION/ with exactly the tracked files, from which the
# README's lines build the program, install it (here into a folder whose path
# has a space and a non-ASCII letter) and take it away again, leaving no file.
#   check_source_archive.sh SOURCE_DIR REFERENCE
set -euo pipefail
. "$(dirname "$0")/copy_tree.sh"
need_git_checkout "$1"
reference=$(realpath -m -- "$2")
archive=$(find "$reference" -maxdepth 1 -name 'titlomat-*.tar.gz' ! -name '*-linux.tar.gz' | head -n 1)
if [ -z "$archive" ] || [ ! -f "$reference/tracked-files" ]; then
  echo "FAIL: no reference release in $reference (release_reproducible makes it)"
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf -- "${work:?}"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

name=$(basename "$archive" .tar.gz)
members=$(tar -tzf "$archive" | grep -v '/$' | sed "s|^$name/||" | sort)
[ "$members" = "$(sort "$reference/tracked-files")" ] ||
  fail "the source archive does not hold the tracked files: $(diff <(echo "$members") <(sort "$reference/tracked-files") | head -n 5)"
tar -xzf "$archive" -C "$work"
tree=$work/$name

# The README's lines, as a user would copy them: the build, the install
# (into the folder here, without sudo) and the uninstall.
readme_line() { grep -m 1 "^    $1" "$tree/README.md" | sed 's/^    //' || true; }
build=$(readme_line 'cmake -S \. -B build-run ')
install=$(readme_line 'sudo cmake --install build-run ')
uninstall=$(readme_line '.*build-run/install_manifest\.txt')
prefix="$work/prefix ü dir"
run() {  # run LABEL LINE
  if ! (cd "$tree" && bash -euo pipefail -c "$2") >"$work/$1.log" 2>&1; then
    tail -n 30 "$work/$1.log"
    fail "the README's $1 line does not work in the source archive: $2"
    return 1
  fi
}
if [ -z "$build" ] || [ -z "$install" ] || [ -z "$uninstall" ]; then
  fail "the README lacks a line: build '$build', install '$install', uninstall '$uninstall'"
elif run build "$build" && [ -x "$tree/build-run/titlomat" ]; then
  echo "built from the source archive: $build"
  install=${install#sudo }
  install=${install/--prefix \/usr\/local/--prefix \"$prefix\"}
  if run install "$install"; then
    installed=$(cd "$prefix" && find . -type f | sort | tr '\n' ' ')
    [ "$installed" = "./bin/titlomat ./share/man/man6/titlomat.6 " ] || fail "the install put there: $installed"
    if run uninstall "${uninstall//sudo /}"; then
      left=$(find "$prefix" ! -type d)
      [ -z "$left" ] || fail "the README's uninstall line left $left"
      echo "installed ($install) and taken away again ($uninstall)"
    fi
  fi
else
  fail "the README's build line made no build-run/titlomat"
fi

if [ "$failed" -ne 0 ]; then
  echo "0 passed, 1 failed"
  exit 1
fi
echo "1 passed, 0 failed"
