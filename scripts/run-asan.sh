#!/usr/bin/env bash
# Runs an AddressSanitizer test binary: any memory error, leak or undefined behaviour fails the
# run. The only leaks let through are the ones named in lsan.supp, kept on purpose.
set -euo pipefail
bin="$1"
here="$(cd "$(dirname "$0")" && pwd)"
export ASAN_OPTIONS="detect_leaks=1 abort_on_error=0 detect_stack_use_after_return=0 strict_string_checks=1 ${ASAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$here/lsan.supp print_suppressions=0 ${LSAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1 ${UBSAN_OPTIONS:-}"
if command -v setarch >/dev/null 2>&1 && setarch "$(uname -m)" -R true 2>/dev/null; then
  exec setarch "$(uname -m)" -R "$bin" --gtest_brief=1
fi
exec "$bin" --gtest_brief=1
