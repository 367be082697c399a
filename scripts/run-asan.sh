#!/usr/bin/env bash
# Runs an AddressSanitizer test binary: any memory error, leak or undefined behaviour fails the
# run. The only leaks let through are the ones named in lsan.supp, kept on purpose. The tests run
# many to a process, as ctest runs the unit tests: four processes a job, each taking every n-th
# test (the test framework's sharding), JOBS of them at a time. A test whose suite says
# "OwnProcess" needs a process of its own (it changes the environment or a bound of the whole
# process): each of those runs alone, as ctest runs it.
set -euo pipefail
bin="$1"
here="$(cd "$(dirname "$0")" && pwd)"
export ASAN_OPTIONS="detect_leaks=1 abort_on_error=0 detect_stack_use_after_return=0 strict_string_checks=1 ${ASAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$here/lsan.supp print_suppressions=0 ${LSAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1 ${UBSAN_OPTIONS:-}"
run=()
if command -v setarch >/dev/null 2>&1 && setarch "$(uname -m)" -R true 2>/dev/null; then
  run=(setarch "$(uname -m)" -R)
fi
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
# The list: suite lines end with a dot, test lines are indented under them.
"${run[@]}" "$bin" --gtest_list_tests | awk '/^[^ ]/ {suite=$1; next} {print suite $1}' >"$logs/list"
total=$(wc -l <"$logs/list")
jobs=${JOBS:-$(nproc)}
shards=$((jobs * 4))
{
  seq 0 $((shards - 1)) | sed 's/^/shard /'
  grep 'OwnProcess' "$logs/list" | sed 's/^/alone /' || true
} >"$logs/runs"
export bin logs shards prefix="${run[*]}"
xargs -P "$jobs" -L 1 bash -c '
  # One try: a test that fails once has a fault to mend, not a run to repeat.
  if [ "$1" = shard ]; then
    out="$logs/shard-$2.log"
    GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$2 $prefix "$bin" --gtest_filter="-*OwnProcess*" \
      --gtest_brief=1 >"$out" 2>&1 || echo "$out" >>"$logs/failed"
  else
    out="$logs/$(printf %s "$2" | tr "/" "_").log"
    $prefix "$bin" --gtest_filter="$2" --gtest_brief=1 >"$out" 2>&1 || echo "$out" >>"$logs/failed"
  fi' _ <"$logs/runs"
if [ -s "$logs/failed" ]; then
  while read -r out; do
    echo "=== $(basename "$out" .log)"
    tail -n 400 "$out"
  done <"$logs/failed"
  echo "$(wc -l <"$logs/failed") of the processes of $total tests failed under the sanitizers"
  exit 1
fi
# Every test listed ran and passed: a process that ended early without failing would show here.
passed=$(cat "$logs"/*.log | awk '/^\[  PASSED  \] [0-9]+ test/ {n += $4} END {print n + 0}')
if [ "$passed" != "$total" ]; then
  echo "$passed of $total tests passed under the sanitizers; the others did not run"
  exit 1
fi
echo "$total passed, 0 failed (address and undefined-behaviour sanitizers)"
