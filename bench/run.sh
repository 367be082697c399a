#!/usr/bin/env bash
# Whole-process timings and the function benchmarks, in one run.
set -euo pipefail
build_dir=${1:-build}
kivo="$build_dir/kivo"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export KIVO_CLI_USER_HOME_DIR="$home" KIVO_CLI_SKIP_UPDATE_CHECK=true
if command -v hyperfine >/dev/null 2>&1; then
  hyperfine -N --warmup 20 --runs 200 --export-markdown "$build_dir/bench-startup.md" \
    "/bin/true" "$kivo --help" "$kivo version"
fi
if [ -x "$build_dir/kivo_bench" ]; then
  "$build_dir/kivo_bench"
fi
