#!/usr/bin/env bash
# The app folder on disk against the same on tmpfs, and what an engine command costs before its
# first call: `app unbuild` of N objects (default 1000) from the fake engine run as a process of
# its own (kivo_engine_serve, in C++ so that the engine is never the bottleneck) into a folder on
# the scratch folder's disk and into one on /dev/shm, timed in pairs by hyperfine; the fsync,
# syncfs and rename calls of one unbuild (strace); and the instructions (callgrind) of
# `app script get` and of `context use`.
# Usage: bench/appfolder.sh [build dir] [objects] [another kivo binary to compare]
# (for instance one built from an earlier commit)
set -euo pipefail
build_dir=${1:-build}
objects=${2:-1000}
other=${3:-}
kivo="$build_dir/kivo"
cmake --build "$build_dir" --target kivo kivo_engine_serve >/dev/null
. "$(dirname "$0")/common.sh"
# The disk folder must be on a disk: the scratch folder goes beside the build, not in /tmp.
bench_scratch -p "$(cd "$build_dir" && pwd)"
shm=$(mktemp -d -p /dev/shm)
trap 'bench_cleanup; rm -rf "$shm"' EXIT

"$build_dir/kivo_engine_serve" "$work/url" "$objects" &
server=$!
bench_wait_for "$work/url"
url=$(cat "$work/url")
engine=(--app src --server "$url" --server-type engine)
echo "objects: $objects"

binaries=(kivo "$kivo")
[ -n "$other" ] && binaries+=(other "$other")
runs=()
for ((i = 0; i < ${#binaries[@]}; i += 2)); do
  name=${binaries[i]} bin=${binaries[i + 1]}
  runs+=(-n "$name disk" "$bin app unbuild ${engine[*]} --dir $work/$name-disk")
  runs+=(-n "$name tmpfs" "$bin app unbuild ${engine[*]} --dir $shm/$name-tmpfs")
done
hyperfine -N --warmup 2 --runs 15 "${runs[@]}"

if command -v strace >/dev/null 2>&1; then
  for ((i = 0; i < ${#binaries[@]}; i += 2)); do
    name=${binaries[i]} bin=${binaries[i + 1]}
    echo "== system calls of one unbuild to disk ($name)"
    strace -f -c -o "$work/strace.$name" -e trace=fsync,fdatasync,syncfs,sync_file_range,rename,renameat,renameat2,rt_sigaction \
      "$bin" app unbuild "${engine[@]}" --dir "$work/$name-strace" 2>/dev/null
    sed -n '3,$p' "$work/strace.$name" | grep -v '^-' | sed 's/^/  /'
  done
fi

if command -v valgrind >/dev/null 2>&1; then
  echo "== instructions (callgrind)"
  for ((i = 0; i < ${#binaries[@]}; i += 2)); do
    name=${binaries[i]} bin=${binaries[i + 1]}
    "$bin" context create bench --server https://127.0.0.1:9 >/dev/null
    "$bin" context create other --server https://127.0.0.1:9 >/dev/null
    for line in "app script get ${engine[*]}" "context use bench"; do
      ir=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$bin" $line 2>&1 >/dev/null |
        sed -n 's/.*Collected : *\([0-9]*\).*/\1/p')
      echo "  $name $line: $ir"
    done
    rm -f "$KIVO_CLI_USER_HOME_DIR/.kivo/contexts.yml"
  done
fi
