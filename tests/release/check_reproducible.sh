#!/usr/bin/env bash
# The release is reproducible and keeps what it did not make. Two copies of
# the source tree, in folders of different names and lengths and with
# different file times, each build the amd64 package, the x86_64 archive and
# the source archive with `scripts/release --native-only`, one after the
# other: the first into its own dist/ under umask 022, the second under umask
# 077 into a folder that already holds a user's files,
# an older version's package and stale copies of this version's artefacts.
# The artefacts must come out the same byte for byte and name no folder of the
# check or of the source tree; the user's files and the older package must be untouched, the stale
# ones replaced and SHA256SUMS must list what was made; each Linux artefact
# must link what it should (check_linked.sh). A third copy, without Zig,
# makes the source archive alone (--source-only): the same bytes again. The artefacts and the list of
# the tracked files are left in REFERENCE for the checks that start from them
# (check_paths.sh, check_source_archive.sh, check_archive_offline.sh).
#   check_reproducible.sh SOURCE_DIR REFERENCE
set -euo pipefail
source_dir=$1
reference=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/copy_tree.sh"
need_git_checkout "$source_dir"
work=$(mktemp -d)
trap 'rm -rf -- "${work:?}"' EXIT
# KEEP=1 leaves the work folder for a look after a failure.
[ -z "${KEEP:-}" ] || trap - EXIT

first=$work/a
second=$work/copy-two/with/a/longer/path
copy_tree "$source_dir" "$first"

version=$(sed -n 's/^project(titlomat VERSION \([^ )]*\).*/\1/p' "$first/CMakeLists.txt")
artefacts=("titlomat_${version}_amd64.deb" "titlomat-${version}-x86_64-linux.tar.gz" "titlomat-${version}.tar.gz")

# The second release's folder, as a user may have it.
out=$work/downloads
mkdir -p "$out/Documents"
echo precious >"$out/thesis.txt"
echo notes >"$out/Documents/notes.txt"
echo "an older release" >"$out/titlomat_0.9.0_amd64.deb"
for artefact in "${artefacts[@]}" SHA256SUMS; do echo stale >"$out/$artefact"; done
keep() { (cd "$out" && sha256sum thesis.txt Documents/notes.txt titlomat_0.9.0_amd64.deb); }
kept=$(keep)

failed=0
fail() { echo "FAIL: $*"; failed=1; }
release() {  # release TREE UMASK OUTPUT_FOLDER...
  local tree=$1 mask=$2 status=0
  shift 2
  (umask "$mask" && "$tree/scripts/release" --native-only "$@") >"$tree.log" 2>&1 || status=$?
  [ "$status" -ne 77 ] || release_lacks "$tree.log"
  [ "$status" -eq 0 ] || { cat "$tree.log"; echo "0 passed, 1 failed"; exit 1; }
}
release "$first" 022
[ "$(tail -n 1 "$first.log")" = "$first/dist" ] || { cat "$first.log"; fail "the last line is not $first/dist"; }
copy_tree "$source_dir" "$second"
# Whatever a package took from a file's time would differ between the two.
find "$second" -exec touch -h -d '2001-02-03 04:05:06' {} +
release "$second" 077 "$out"
[ "$(tail -n 1 "$second.log")" = "$out" ] || { cat "$second.log"; fail "the last line is not $out"; }

for artefact in "${artefacts[@]}"; do
  a=$first/dist/$artefact
  b=$out/$artefact
  if [ ! -f "$a" ] || [ ! -f "$b" ]; then
    fail "$artefact was not made"
  elif cmp -s "$a" "$b"; then
    echo "same: $artefact ($(stat -c %s "$a") bytes)"
  else
    fail "$artefact differs between the two builds (umask 022 and 077)"
    # What differs, for the one who looks into it.
    cmp "$a" "$b" | head -n 1 || true
  fi
done

# The source alone (--source-only), from a copy without Zig: the same source
# archive, with nothing else made and nothing installed.
third=$work/source-only
copy_tree "$source_dir" "$third"
rm -f -- "$third/build-tools/zig" "$third/build-tools/zig-cache"
source_archive=titlomat-${version}.tar.gz
if ! (cd "$third" && scripts/release --source-only "$work/source-dist") >"$third.log" 2>&1; then
  cat "$third.log"
  fail "scripts/release --source-only fails"
elif ! cmp -s "$first/dist/$source_archive" "$work/source-dist/$source_archive"; then
  fail "the source archive of --source-only differs from the whole release's"
elif made=$(cd "$work/source-dist" && find . -type f -printf '%P\n' | sort) &&
  [ "$made" != "$(printf '%s\n' SHA256SUMS "$source_archive")" ]; then
  fail "--source-only made $made"
else
  echo "same: $source_archive from --source-only, without Zig"
fi

# No folder of the build in any file of the artefacts: the check's, or the
# source tree's, where Zig and its libc++ are.
unpacked=$work/unpacked
mkdir -p "$unpacked/deb" "$unpacked/archive"
dpkg-deb -x "$out/titlomat_${version}_amd64.deb" "$unpacked/deb"
tar -xzf "$out/titlomat-${version}-x86_64-linux.tar.gz" -C "$unpacked/archive"
named=$(grep -rlF -e "$work" -e "$(realpath -- "$source_dir")" -- "$unpacked" || true)
[ -z "$named" ] || fail "these name a folder of the build ($work or $source_dir): $named"

# Into a folder that was there: the user's files as they were, SHA256SUMS for
# exactly this release's artefacts, nothing else added.
[ "$(keep)" = "$kept" ] || fail "the release changed files it did not make in $out"
(cd "$out" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS in $out does not match the artefacts"
listed=$(awk '{print $2}' "$out/SHA256SUMS" | sort)
[ "$listed" = "$(printf '%s\n' "${artefacts[@]}" | sort)" ] || fail "SHA256SUMS lists $listed"
present=$(cd "$out" && find . -path ./Documents -prune -o -type f -printf '%P\n' | sort)
[ "$present" = "$(printf '%s\n' "${artefacts[@]}" SHA256SUMS thesis.txt titlomat_0.9.0_amd64.deb | sort)" ] ||
  fail "$out holds $present"

# What each Linux artefact links, and the notices of it (in the first
# release's folder, which holds its artefacts alone; they are the second's).
"$here/check_linked.sh" "$first/dist" || fail "the Linux artefacts do not link what they should (above)"

# For the checks that start from this release.
rm -rf -- "${reference:?}"
mkdir -p "$reference"
for artefact in "${artefacts[@]}"; do cp -- "$out/$artefact" "$reference/"; done
# The copy's own record: the source tree may change while this runs.
tree_git "$second" ls-files >"$reference/tracked-files"

if [ "$failed" -ne 0 ]; then
  echo "0 passed, 1 failed"
  exit 1
fi
echo "1 passed, 0 failed"
