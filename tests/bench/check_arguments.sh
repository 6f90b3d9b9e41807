#!/usr/bin/env bash
# The benchmark and scripts/bench turn down bad arguments at once: exit status
# 2, one line on standard error, nothing on standard output, no run started.
# Good ones start the runs.
#   check_arguments.sh SOURCE_DIR BENCH_BINARY
set -uo pipefail
source_dir=$1
bench=$2
errors=$(mktemp)
trap 'rm -f -- "${errors:?}"' EXIT
failed=0
bad=(
  "--runs 0"
  "--runs -3"
  "--runs abc"
  "--runs 1.5"
  "--runs 12x"
  "--runs 010"
  "--runs 100001"
  "--runs 99999999999999999999"
  "--runs"
  "--runs 5 --runs"
  "--runs 5 --frobnicate"
  "5"
)
for command in "$source_dir/scripts/bench" "$bench"; do
  for case in "${bad[@]}"; do
    read -ra args <<<"$case"
    # A run takes seconds, so a timeout would mean one was started.
    out=$(timeout 5 "$command" "${args[@]}" 2>"$errors")
    status=$?
    if [ "$status" -ne 2 ] || [ -n "$out" ] || [ "$(wc -l <"$errors")" -ne 1 ]; then
      echo "FAIL: $(basename "$command") $case: status $status, stdout '$out', stderr '$(cat "$errors")'"
      failed=1
    fi
  done
  if ! help=$(timeout 5 "$command" --help 2>&1) || [[ $help != usage:* ]]; then
    echo "FAIL: $(basename "$command") --help: '$help'"
    failed=1
  fi
done

# The benchmark itself (scripts/bench would build first): it counts the runs
# it was given from the first.
for case in "--runs 1" "--runs 100000" "--runs 3 --runs 42"; do
  read -ra args <<<"$case"
  timeout 1 "$bench" "${args[@]}" >/dev/null 2>"$errors"
  status=$?
  if ! grep -q "run 1 of ${args[-1]}" "$errors" || [ "$status" -ne 124 ]; then
    echo "FAIL: titlomat_bench $case: status $status, stderr '$(tr '\r' ' ' <"$errors")'"
    failed=1
  fi
done
[ "$failed" -eq 0 ] && echo "all cases as expected"
