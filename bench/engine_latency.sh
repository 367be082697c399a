#!/usr/bin/env bash
# "app unbuild" and "app build" over a slow link: the C++ fake engine (kivo_engine_calls_serve,
# an app of OBJECTS objects) behind a proxy on loopback that holds every byte for half of RTT_MS
# in each direction (bench/delay_proxy.py), so that each engine call costs a round trip as it
# would across a network. The unbuild writes the app folder that the build then reads (into the
# empty app, not saved). Each round runs every binary once, in turn; prints per binary and
# command the median wall time over the rounds, then checks that every binary wrote the same
# folder.
# Usage: bench/engine_latency.sh [build dir] [objects] [rtt ms] [another kivo binary] [rounds]
# (default: build 500 100, no other binary, 3 rounds)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build_dir=${1:-build}
objects=${2:-500}
rtt=${3:-100}
other=${4:-}
rounds=${5:-3}
cmake --build "$build_dir" --target kivo kivo_engine_calls_serve >/dev/null
. "$here/common.sh"
bench_scratch

rm -f "$work/url"
coproc engine { "$build_dir/kivo_engine_calls_serve" "$work/url" "$objects"; }
server=$engine_PID
bench_wait_for "$work/url"
url=$(cat "$work/url")
port=${url#ws://127.0.0.1:}
port=${port%%/*}
python3 "$here/delay_proxy.py" 127.0.0.1 "$port" "$rtt" "$work/port" &
server="$server $!"
bench_wait_for "$work/port"
slow_url="ws://127.0.0.1:$(cat "$work/port")/app/engineData"
echo "objects: $objects, round trip: $rtt ms, rounds: $rounds"

binaries=(kivo "$build_dir/kivo")
[ -n "$other" ] && binaries+=(other "$other")
times="$work/times"
: >"$times"
timed() {  # label name command...
  local label=$1 name=$2 start end
  shift 2
  start=$(date +%s%N)
  "$@" --server "$slow_url" --server-type engine >/dev/null 2>"$work/stderr" || {
    echo "$name $label failed:" >&2
    cat "$work/stderr" >&2
    exit 1
  }
  end=$(date +%s%N)
  echo "$name $label $(((end - start) / 1000000))" >>"$times"
}
for _ in $(seq "$rounds"); do
  for ((i = 0; i < ${#binaries[@]}; i += 2)); do
    name=${binaries[i]} bin=${binaries[i + 1]}
    rm -rf "$work/folder-$name"
    timed unbuild "$name" "$bin" app unbuild --app src --dir "$work/folder-$name"
    timed build "$name" "$bin" app build --app dst --config "$work/folder-$name/config.yml" --no-save
  done
done
for key in $(awk '{ print $1 "/" $2 }' "$times" | sort -u); do
  name=${key%/*} label=${key#*/}
  awk -v n="$name" -v l="$label" '$1 == n && $2 == l { print $3 }' "$times" | sort -n |
    awk -v k="$name $label" '{ v[NR] = $1 } END { printf "%-16s %6.2f s (median of %d)\n", k, v[int((NR + 1) / 2)] / 1000, NR }'
done
if [ -n "$other" ]; then
  if diff -r "$work/folder-kivo" "$work/folder-other" >/dev/null; then
    echo "folders: the same"
  else
    echo "folders: DIFFER"
    diff -r "$work/folder-kivo" "$work/folder-other" | head -20
  fi
fi
exec {engine[1]}>&-
