#!/usr/bin/env bash
# Peak resident memory of "app script get" runs whose answer is one large engine message (a load
# script of MEGABYTES MiB), sent in frames of a few kilobytes and as one frame. Prints one line
# per run:
#   <peak KB>  <what ran>
# Usage: bench/engine_memory.sh [build dir] [megabytes...]   (default: 50 200)
set -euo pipefail
. "$(dirname "$0")/common.sh"
build_dir=${1:-build}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(50 200)
kivo="$build_dir/kivo"
cmake --build "$build_dir" --target kivo kivo_engine_memory_serve >/dev/null
bench_scratch

for mb in "${sizes[@]}"; do
  for form in frames whole; do
    file="$work/url-$mb-$form"
    extra=()
    [ "$form" = whole ] && extra=(whole)
    "$build_dir/kivo_engine_memory_serve" "$file" "$mb" "${extra[@]}" &
    server=$!
    for _ in $(seq 600); do [ -s "$file" ] && break; sleep 0.05; done
    kb=$(/usr/bin/time -f %M "$kivo" app script get --server "$(cat "$file")" --server-type engine \
      --app app-1 2>&1 >/dev/null | tail -1)
    printf '%8s KB  app script get, %s MiB answer (%s)\n' "$kb" "$mb" "$form"
    kill "$server"
    server=
  done
done
