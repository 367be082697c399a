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
    "/bin/true" "$kivo version" "$kivo --help" "$kivo space create --help"
fi
if [ -x "$build_dir/kivo_bench" ]; then
  "$build_dir/kivo_bench"
fi

# The invoker's figures: paging memory and time over 10, 100 and 1,000 pages of 100 items, and
# one GET through the invoker against curl of the same request on loopback.
if cmake --build "$build_dir" --target kivo_invoke >/dev/null 2>&1; then
  for pages in 10 100 1000; do "$build_dir/kivo_invoke" pages "$pages"; done
  if command -v curl >/dev/null 2>&1 && command -v hyperfine >/dev/null 2>&1; then
    url_file="$home/url"
    "$build_dir/kivo_invoke" serve "$url_file" &
    server=$!
    for _ in $(seq 100); do [ -s "$url_file" ] && break; sleep 0.05; done
    url=$(cat "$url_file")
    hyperfine -N --warmup 20 --runs 300 --export-markdown "$build_dir/bench-get.md" \
      "$build_dir/kivo_invoke get $url" "curl -s $url"
    kill "$server"
  fi
fi
