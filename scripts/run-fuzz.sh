#!/usr/bin/env bash
# Runs every fuzz harness of a fuzz build for a bounded time (FUZZ_SECONDS each, default 60),
# starting from the seed corpus of tests/fuzz/corpus. New inputs go to a working corpus in the
# build folder, crashes to its artifacts folder; the seeds in the repository stay as they are.
# Every harness runs; the status is a failure when any of them found something.
set -uo pipefail
build_dir="$1"
seconds="${FUZZ_SECONDS:-60}"
here="$(cd "$(dirname "$0")/.." && pwd)"
export ASAN_OPTIONS="detect_leaks=1 ${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1 ${UBSAN_OPTIONS:-}"
failed=()
for bin in "$build_dir"/tests/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  name="${bin##*/fuzz_}"
  work="$build_dir/fuzz-work/$name"
  mkdir -p "$work/corpus" "$work/artifacts"
  echo "== $name: ${seconds}s"
  if ! "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
      -artifact_prefix="$work/artifacts/" -print_final_stats=1 \
      "$work/corpus" "$here/tests/fuzz/corpus/$name" >"$work/log" 2>&1; then
    failed+=("$name")
    echo "   found a fault: see $work/log and $work/artifacts/"
  fi
  grep -E "^(stat::number_of_executed_units|stat::new_units_added)" "$work/log" | sed 's/^/   /'
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]}" >&2
  exit 1
fi
