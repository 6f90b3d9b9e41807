#!/usr/bin/env bash
# The release is reproducible: two copies of the source tree, in folders of
# different names and lengths and with different file times, each build the
# amd64 package and the x86_64 archive with `scripts/release --native-only`,
# one after the other, and the two come out the same byte for byte.
#   check_reproducible.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The files git tracks, as they are in the work tree.
copy() {
  mkdir -p "$2"
  git -C "$1" ls-files -z | (cd "$1" && tar --null --files-from=- --create --file=-) | tar --extract --directory="$2"
}
first=$work/a
second=$work/copy-two/with/a/longer/path
copy "$source_dir" "$first"
copy "$source_dir" "$second"
# Whatever a package took from a file's time would differ between the two.
find "$second" -exec touch -h -d '2001-02-03 04:05:06' {} +

failed=0
for tree in "$first" "$second"; do
  "$tree/scripts/release" --native-only >"$tree.log" 2>&1 || { cat "$tree.log"; echo "0 passed, 1 failed"; exit 1; }
  [ "$(tail -n 1 "$tree.log")" = "$tree/dist" ] || { cat "$tree.log"; echo "FAIL: the last line is not $tree/dist"; failed=1; }
done

version=$(sed -n 's/^project(titlomat VERSION \([^ )]*\).*/\1/p' "$source_dir/CMakeLists.txt")
for artefact in "titlomat_${version}_amd64.deb" "titlomat-${version}-x86_64-linux.tar.gz"; do
  a=$first/dist/$artefact
  b=$second/dist/$artefact
  if [ ! -f "$a" ] || [ ! -f "$b" ]; then
    echo "FAIL: $artefact was not made"
    failed=1
  elif cmp -s "$a" "$b"; then
    echo "same: $artefact ($(stat -c %s "$a") bytes)"
  else
    echo "FAIL: $artefact differs between the two builds"
    # What differs, for the one who looks into it.
    cmp "$a" "$b" | head -n 1 || true
    failed=1
  fi
done

if [ "$failed" -ne 0 ]; then
  echo "0 passed, 1 failed"
  exit 1
fi
echo "1 passed, 0 failed"
