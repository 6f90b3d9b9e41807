#!/usr/bin/env bash
# The release is reproducible, keeps what it did not make, and its source
# archive builds. Two copies of the source tree, in folders of different names
# and lengths and with different file times, each build the amd64 package, the
# x86_64 archive and the source archive with `scripts/release --native-only`,
# one after the other: the first into its own dist/ under umask 022, the second
# under umask 077 into a folder that already holds a user's files, an older
# version's package and stale copies of this version's artefacts. The
# artefacts must come out the same byte for byte; the user's files and the
# older package must be untouched, the stale ones replaced and SHA256SUMS
# must list what was made. Then the source archive is unpacked, the program
# built from it with the README's lines, and the unit tests built and run.
#   check_reproducible.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf -- "${work:?}"' EXIT
# KEEP=1 leaves the work folder for a look after a failure.
[ -z "${KEEP:-}" ] || trap - EXIT

# The files git tracks, as they are in the work tree, committed in a
# repository of the copy's own: the source archive is made with git.
copy() {
  mkdir -p "$2"
  git -C "$1" ls-files -z | (cd "$1" && tar --null --files-from=- --create --file=-) | tar --extract --directory="$2"
  git -C "$2" init -q
  git -C "$2" add -A
  GIT_AUTHOR_NAME=check GIT_AUTHOR_EMAIL=check@localhost GIT_COMMITTER_NAME=check \
    GIT_COMMITTER_EMAIL=check@localhost git -C "$2" commit -q -m "the tree under test"
}
first=$work/a
second=$work/copy-two/with/a/longer/path
copy "$source_dir" "$first"
copy "$source_dir" "$second"
# Whatever a package took from a file's time would differ between the two.
find "$second" -exec touch -h -d '2001-02-03 04:05:06' {} +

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
  local tree=$1 mask=$2
  shift 2
  (umask "$mask" && "$tree/scripts/release" --native-only "$@") >"$tree.log" 2>&1 ||
    { cat "$tree.log"; echo "0 passed, 1 failed"; exit 1; }
}
release "$first" 022
[ "$(tail -n 1 "$first.log")" = "$first/dist" ] || { cat "$first.log"; fail "the last line is not $first/dist"; }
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

# Into a folder that was there: the user's files as they were, SHA256SUMS for
# exactly this release's artefacts, nothing else added.
[ "$(keep)" = "$kept" ] || fail "the release changed files it did not make in $out"
(cd "$out" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS in $out does not match the artefacts"
listed=$(awk '{print $2}' "$out/SHA256SUMS" | sort)
[ "$listed" = "$(printf '%s\n' "${artefacts[@]}" | sort)" ] || fail "SHA256SUMS lists $listed"
present=$(cd "$out" && find . -path ./Documents -prune -o -type f -printf '%P\n' | sort)
[ "$present" = "$(printf '%s\n' "${artefacts[@]}" SHA256SUMS thesis.txt titlomat_0.9.0_amd64.deb | sort)" ] ||
  fail "$out holds $present"

# The source archive: one folder titlomat-VERSION/ with the tracked files,
# from which the README's lines build the program, and the unit tests pass.
source_archive=$out/titlomat-$version.tar.gz
if [ -f "$source_archive" ]; then
  members=$(tar -tzf "$source_archive" | grep -v '/$' | sed "s|^titlomat-$version/||" | sort)
  # The copy's own record: the source tree may change while this runs.
  tracked=$(git -C "$second" ls-files | sort)
  [ "$members" = "$tracked" ] ||
    fail "the source archive does not hold the tracked files: $(diff <(echo "$members") <(echo "$tracked") | head -n 5)"
  unpacked=$work/unpacked
  mkdir -p "$unpacked"
  tar -xzf "$source_archive" -C "$unpacked"
  tree=$unpacked/titlomat-$version
  # The README's build line, as a user would copy it.
  line=$(grep -m 1 '^    cmake -S \. -B build-run ' "$tree/README.md" | sed 's/^    //')
  if [ -z "$line" ]; then
    fail "the README has no build line"
  elif ! (cd "$tree" && bash -euo pipefail -c "$line") >"$work/source-build.log" 2>&1; then
    tail -n 30 "$work/source-build.log"
    fail "the README's line does not build the program from the source archive: $line"
  elif [ ! -x "$tree/build-run/titlomat" ]; then
    fail "the README's line made no build-run/titlomat"
  else
    echo "built from the source archive: $line"
    if (cd "$tree" && cmake -S . -B build-run -DTITLOMAT_TESTS=ON -DTITLOMAT_E2E=OFF &&
      cmake --build build-run -j "$(nproc)" --target titlomat_tests &&
      ctest --test-dir build-run --no-tests=error -j "$(nproc)" -L unit) >"$work/source-tests.log" 2>&1; then
      echo "the unit tests pass in the source archive's build: $(grep -m 1 'tests passed' "$work/source-tests.log")"
    else
      tail -n 30 "$work/source-tests.log"
      fail "the unit tests do not pass when built from the source archive"
    fi
  fi
fi

if [ "$failed" -ne 0 ]; then
  echo "0 passed, 1 failed"
  exit 1
fi
echo "1 passed, 0 failed"
