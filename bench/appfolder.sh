#!/usr/bin/env bash
# The app folder on disk against the same on tmpfs, and what an engine command costs before its
# first call. `app unbuild` of N objects (default 1000) from the fake engine run as a process of
# its own (kivo_engine_serve, in C++ so that the engine is never the bottleneck), into a folder on
# the scratch folder's disk and into one on /dev/shm, in three cases:
#   fresh    a folder that does not exist yet;
#   same     over the folder of the same app (every file holds the bytes the unbuild writes);
#   changed  over the folder of the app's other version (every entity file holds other bytes).
# Each round runs every binary, case and folder once, in turn, so that the drift of this shared
# machine falls on all alike, and the medians over the rounds are given. Then the system calls of
# one unbuild to disk in each case (strace -c -f), and the instructions (callgrind) of
# `app script get` and of `context use`.
# Usage: bench/appfolder.sh [build dir] [objects] [another kivo binary to compare] [rounds]
# (the other binary, for instance, one built from an earlier commit in a build folder of its own)
set -euo pipefail
build_dir=${1:-build}
objects=${2:-1000}
other=${3:-}
rounds=${4:-7}
kivo="$build_dir/kivo"
cmake --build "$build_dir" --target kivo kivo_engine_serve >/dev/null
. "$(dirname "$0")/common.sh"
# The disk folder must be on a disk: the scratch folder goes beside the build, not in /tmp.
bench_scratch -p "$(cd "$build_dir" && pwd)"
shm=$(mktemp -d -p /dev/shm)
# On a disk that discards what a removed file frees, removing one file waits for the device:
# the folders go many files at a time.
cleanup() {
  find "$work" "$shm" -type f -print0 2>/dev/null | xargs -0 -r -P 16 -n 256 rm -f
  rm -rf "$shm"
  bench_cleanup
}
trap cleanup EXIT

# Two versions of one app: the entities of the second have another description.
"$build_dir/kivo_engine_serve" "$work/url.a" "$objects" &
server=$!
"$build_dir/kivo_engine_serve" "$work/url.b" "$objects" "the other version" &
server="$server $!"
bench_wait_for "$work/url.a"
bench_wait_for "$work/url.b"
url_a=$(cat "$work/url.a")
url_b=$(cat "$work/url.b")
echo "objects: $objects, rounds: $rounds"

binaries=(kivo "$kivo")
[ -n "$other" ] && binaries+=(other "$other")
unbuild() { # binary url folder
  "$1" app unbuild --app src --server "$2" --server-type engine --dir "$3" 2>/dev/null
}
folder_of() { # medium name
  if [ "$1" = disk ]; then echo "$work/$2"; else echo "$shm/$2"; fi
}

for ((i = 0; i < ${#binaries[@]}; i += 2)); do
  name=${binaries[i]} bin=${binaries[i + 1]}
  for medium in disk tmpfs; do
    unbuild "$bin" "$url_a" "$(folder_of $medium "same-$name")"
    unbuild "$bin" "$url_b" "$(folder_of $medium "changed-$name")"
  done
done

times="$work/times"
: >"$times"
for round in $(seq "$rounds"); do
  # The changed folder holds the other version from the round before.
  if ((round % 2)); then changed_url=$url_a; else changed_url=$url_b; fi
  for ((i = 0; i < ${#binaries[@]}; i += 2)); do
    name=${binaries[i]} bin=${binaries[i + 1]}
    for medium in disk tmpfs; do
      for case in fresh same changed; do
        case $case in
        fresh) url=$url_a dir=$(folder_of $medium "fresh-$name-$round") ;;
        same) url=$url_a dir=$(folder_of $medium "same-$name") ;;
        changed) url=$changed_url dir=$(folder_of $medium "changed-$name") ;;
        esac
        start=$(date +%s%N)
        unbuild "$bin" "$url" "$dir"
        end=$(date +%s%N)
        echo "$name $case $medium $(((end - start) / 1000))" >>"$times"
      done
    done
  done
done

python3 - "$times" <<'EOF'
import statistics, sys
runs = {}
for line in open(sys.argv[1]):
    name, case, medium, us = line.split()
    runs.setdefault((name, case, medium), []).append(int(us) / 1e6)
names = list(dict.fromkeys(k[0] for k in runs))
print("== median seconds of one unbuild (min-max), and disk over tmpfs")
for name in names:
    for case in ("fresh", "same", "changed"):
        disk = statistics.median(runs[(name, case, "disk")])
        tmpfs = statistics.median(runs[(name, case, "tmpfs")])
        spread = lambda m: f"{min(runs[(name, case, m)]):.3f}-{max(runs[(name, case, m)]):.3f}"
        print(f"  {name:6s} {case:8s} disk {disk:7.3f} ({spread('disk')})  "
              f"tmpfs {tmpfs:7.3f} ({spread('tmpfs')})  {disk / tmpfs:5.2f}x")
EOF

if command -v strace >/dev/null 2>&1; then
  echo "== system calls of one unbuild to disk"
  calls=fsync,fdatasync,syncfs,sync_file_range,rename,renameat,renameat2,rt_sigaction
  for ((i = 0; i < ${#binaries[@]}; i += 2)); do
    name=${binaries[i]} bin=${binaries[i + 1]}
    for case in fresh same changed; do
      case $case in
      fresh) url=$url_a dir="$work/strace-$name" ;;
      same) url=$url_a dir="$work/strace-$name" ;;
      changed) url=$url_b dir="$work/strace-$name" ;;
      esac
      strace -f -c -o "$work/strace.out" -e trace=$calls \
        "$bin" app unbuild --app src --server "$url" --server-type engine --dir "$dir" 2>/dev/null
      counts=$(awk '$NF ~ /^[a-z_0-9]+$/ && $4 ~ /^[0-9]+$/ && $NF != "total" {printf " %s %s", $NF, $4}' "$work/strace.out")
      echo "  $name $case:${counts:- none}"
    done
  done
fi

if command -v valgrind >/dev/null 2>&1; then
  echo "== instructions (callgrind)"
  for ((i = 0; i < ${#binaries[@]}; i += 2)); do
    name=${binaries[i]} bin=${binaries[i + 1]}
    "$bin" context create bench --server https://127.0.0.1:9 >/dev/null
    "$bin" context create other --server https://127.0.0.1:9 >/dev/null
    for line in "app script get --app src --server $url_a --server-type engine" "context use bench"; do
      ir=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$bin" $line 2>&1 >/dev/null |
        sed -n 's/.*Collected : *\([0-9]*\).*/\1/p')
      echo "  $name $line: $ir"
    done
    rm -f "$KIVO_CLI_USER_HOME_DIR/.kivo/contexts.yml"
  done
fi
