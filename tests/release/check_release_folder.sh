#!/usr/bin/env bash
# scripts/release refuses an output folder it must not write into: the source
# tree, a folder that holds it, the release's own build folder and /, however
# the path is spelt (., .., a link, an unexpanded ~). Each refusal is exit
# status 2 with one line on standard error, before anything is made or
# deleted. The cases run on a copy of the source tree, with a PATH that holds
# only what the refusal needs: a release that did not refuse finds no rm, cp
# or mkdir, and cannot harm anything.
#   check_release_folder.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf -- "${work:?}"' EXIT

# The copy sits in a home folder of its own, beside a user's file.
home=$work/home
src=$home/titlomat
mkdir -p "$src"
# The tracked files; outside a git checkout (an unpacked source archive),
# every file but the build trees'.
# (git trusts the tree, which another user may own, as scripts/release does.)
trusted=(-c safe.directory="$(realpath -- "$source_dir")")
if git -C "$source_dir" "${trusted[@]}" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -C "$source_dir" "${trusted[@]}" ls-files -z | (cd "$source_dir" && tar --null --files-from=- --create --file=-)
else
  (cd "$source_dir" && tar --create --file=- --exclude=./build --exclude='./build-*' --exclude=./dist .)
fi | tar --extract --directory="$src"
echo precious >"$home/thesis.txt"
mkdir -p "$src/build-release" "$src/docs/sub"
ln -s "$src" "$work/link-to-tree"
tools=$work/tools
mkdir -p "$tools"
for tool in bash dirname realpath; do ln -s "$(command -v "$tool")" "$tools/$tool"; done

snapshot() { (cd "$work" && find . -printf '%p %y %s %m %T@\n' | sort); }
before=$(snapshot)

passed=0
failed=0
# Each case: the folder to run from, the output folder as given.
cases=(
  "$src|."
  "$src|"
  "$src/docs|.."
  "$src|.."
  "$src/docs/sub|../../.."
  "$src||/"
  "$src|//"
  "$src|/.."
  "$src|$work/link-to-tree"
  "$src|$work/link-to-tree/.."
  "$src|~"
  "$src|~/titlomat"
  "$work|home"
  "$src|build-release"
  "$src|build-release/out"
)
for entry in "${cases[@]}"; do
  from=${entry%%|*}
  given=${entry#*|}
  given=${given#|}  # "||/": / given, spelt so that the table lines up
  label="from ${from#"$work"/}: scripts/release '$given'"
  set +e
  (cd "$from" && env -i HOME="$home" PATH="$tools" "$src/scripts/release" --native-only "$given") \
    >"$work.out" 2>"$work.err"
  status=$?
  set -e
  problems=()
  [ "$status" -eq 2 ] || problems+=("exit status $status, not 2")
  [ "$(wc -l <"$work.err")" -eq 1 ] || problems+=("standard error is not one line")
  [ ! -s "$work.out" ] || problems+=("standard output is not empty")
  [ "$(snapshot)" = "$before" ] || problems+=("files changed")
  if [ ${#problems[@]} -eq 0 ]; then
    echo "ok: $label: $(cat "$work.err")"
    passed=$((passed + 1))
  else
    echo "FAIL: $label: ${problems[*]}"
    sed 's/^/  | /' "$work.err" | head -n 5
    failed=$((failed + 1))
    # Whatever the failed case did is not carried into the next.
    before=$(snapshot)
  fi
done
rm -f -- "$work.out" "$work.err"

[ "$(cat "$home/thesis.txt")" = precious ] || { echo "FAIL: the user's file is gone"; failed=$((failed + 1)); }
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
