#!/usr/bin/env bash
# Runs a ThreadSanitizer test binary; any report of a race fails the run. Address-space
# randomisation is turned off for the run where setarch can, since some kernels map memory
# where the sanitizer's shadow must go.
set -euo pipefail
bin="$1"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
if command -v setarch >/dev/null 2>&1 && setarch "$(uname -m)" -R true 2>/dev/null; then
  exec setarch "$(uname -m)" -R "$bin" --gtest_brief=1
fi
exec "$bin" --gtest_brief=1
