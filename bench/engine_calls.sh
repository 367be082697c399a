#!/usr/bin/env bash
# What "app unbuild" and "app build" cost per engine call, against the C++ fake engine on
# loopback (kivo_engine_calls_serve) with apps of OBJECTS objects: kivo's own CPU time (user and
# system, from /usr/bin/time) divided by the requests the engine received, and kivo's system
# calls by kind (strace -c -f, in a run of its own, since tracing slows the run). The unbuild
# writes the app folder that the build then reads. Prints, per size and command:
#   <command> <objects>: <requests> requests, <us> us of CPU per request (<user> s user, <sys> s system), <wall> s
# followed by the requests of the traced run and strace's table of it, by calls.
# Usage: bench/engine_calls.sh [build dir | kivo binary] [objects ...]   (default: 1000 10000)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
target=${1:-build}
shift || true
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(1000 10000)
if [ -d "$target" ]; then
  cmake --build "$target" --target kivo kivo_engine_calls_serve >/dev/null
  kivo="$target/kivo"
  serve="$target/kivo_engine_calls_serve"
else
  # Another kivo binary (an older build, say) against this tree's fake engine.
  kivo=$target
  serve=${KIVO_ENGINE_CALLS_SERVE:-$here/../build/kivo_engine_calls_serve}
fi
bench_scratch

run() {  # $1: label, $2: objects, $3: url, rest: kivo arguments
  local label=$1 n=$2 url=$3
  shift 3
  local times requests
  times=$(/usr/bin/time -f '%U %S %e' "$kivo" "$@" --server "$url" --server-type engine 2>&1 >/dev/null | tail -1)
  echo >&"${engine[1]}"
  read -r requests <&"${engine[0]}"
  awk -v l="$label" -v n="$n" -v r="$requests" -v t="$times" 'BEGIN {
    split(t, a, " "); printf "%s %d: %d requests, %.1f us of CPU per request (%.2f s user, %.2f s system), %.2f s\n",
      l, n, r, (a[1] + a[2]) * 1e6 / r, a[1], a[2], a[3] }'
  strace -c -f -S calls -o "$work/strace" "$kivo" "$@" --server "$url" --server-type engine >/dev/null 2>&1
  echo >&"${engine[1]}"
  read -r requests <&"${engine[0]}"
  # The traced run is a run of its own: a build finds the copy that the timed build made.
  echo "traced run: $requests requests"
  head -25 "$work/strace"
}

for n in "${sizes[@]}"; do
  rm -f "$work/url"
  coproc engine { "$serve" "$work/url" "$n"; }
  server=$engine_PID
  bench_wait_for "$work/url"
  url=$(cat "$work/url")
  echo >&"${engine[1]}"
  read -r _ <&"${engine[0]}"
  rm -rf "$work/folder"
  run unbuild "$n" "$url" app unbuild --app src --dir "$work/folder"
  run build "$n" "$url" app build --app dst --config "$work/folder/config.yml" --no-save
  exec {engine[1]}>&-
  wait "$server" 2>/dev/null || true
  server=
done
