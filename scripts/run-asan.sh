#!/usr/bin/env bash
# Runs an AddressSanitizer test binary: any memory error, leak or undefined behaviour fails the
# run. The only leaks let through are the ones named in lsan.supp, kept on purpose. Each test runs
# in a process of its own, as ctest runs them, so that what one test leaves behind in the process
# (the process-wide log's streams and level) cannot be blamed on the next.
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
export bin logs
xargs -P "${JOBS:-$(nproc)}" -I{} bash -c '
  name="$1"; shift
  out="$logs/$(printf %s "$name" | tr "/" "_").log"
  # One try: a test that fails once has a fault to mend, not a run to repeat.
  if ! "$@" "$bin" --gtest_filter="$name" --gtest_brief=1 >"$out" 2>&1; then
    echo "$name" >>"$logs/failed"
  fi' _ {} "${run[@]}" <"$logs/list"
if [ -s "$logs/failed" ]; then
  while read -r name; do
    echo "=== $name"
    tail -n 60 "$logs/$(printf %s "$name" | tr "/" "_").log"
  done <"$logs/failed"
  echo "$(wc -l <"$logs/failed") of $total tests failed under the sanitizers"
  exit 1
fi
echo "$total passed, 0 failed (address and undefined-behaviour sanitizers)"
