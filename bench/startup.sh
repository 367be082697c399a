#!/usr/bin/env bash
# Start-up figures of kivo beside kivo_floor (a program linking the same network libraries that
# does nothing): page faults and peak memory of each run, then wall time in one hyperfine run.
set -euo pipefail
build_dir=${1:-build}
kivo="$build_dir/kivo"
floor="$build_dir/kivo_floor"
cmake --build "$build_dir" --target kivo kivo_floor >/dev/null
. "$(dirname "$0")/common.sh"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
# Both programs are measured as installed: copied, not as the linker left them. lld writes its
# output through a memory map, which leaves the file cached in single pages, and every fault of
# a run then maps less of it than it maps of a file written in one go; that costs kivo_floor
# about 0.25 ms a run and kivo about 0.35 ms on these machines.
mkdir "$home/bin"
cp "$kivo" "$floor" "$home/bin/"
kivo="$home/bin/kivo" floor="$home/bin/kivo_floor"
# No run may look for a new release or read the user's settings; "space ls" stops before any
# connection, as no server is set.
export KIVO_CLI_USER_HOME_DIR="$home" KIVO_CLI_SKIP_UPDATE_CHECK=true HOME="$home"
lines=("version" "--help" "space --help" "space create --help" "space ls" "__complete space c"
       "app ls --help" "item ls --help" "app ls" "item ls")
printf '%-24s %8s %10s\n' "run" "faults" "max RSS"
for line in "" "${lines[@]}"; do
  if [ -z "$line" ]; then
    cmd=("$floor") label="(floor)"
  else
    # shellcheck disable=SC2206
    cmd=("$kivo" $line) label="$line"
  fi
  /usr/bin/time -o "$home/time" -f '%R %M' "${cmd[@]}" >/dev/null 2>&1 || true
  read -r faults rss < <(tail -1 "$home/time")
  printf '%-24s %8s %7s KB\n' "$label" "$faults" "$rss"
done
if command -v hyperfine >/dev/null 2>&1; then
  args=()
  for line in "${lines[@]}"; do args+=("$kivo $line"); done
  rounds=${ROUNDS:-10}
  bench_rounds "$home" "$rounds" "$floor" "${args[@]}"
  PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$(dirname "$0")" python3 - "$home" "$rounds" "$build_dir/bench-startup.md" <<'PY'
import statistics, sys
from rounds import gathered_times
home, rounds, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
times = gathered_times(home, rounds, lambda command: command.replace(f"{home}/bin/", ""))
floor = statistics.median(times["kivo_floor"]) * 1e3
rows = ["| run | median ms | mean ms | median above kivo_floor |", "|---|---|---|---|"]
for name, t in times.items():
    med, mean = statistics.median(t) * 1e3, statistics.mean(t) * 1e3
    rows.append(f"| {name} | {med:.2f} | {mean:.2f} | {med - floor:+.2f} |")
open(out, "w").write("\n".join(rows) + "\n")
print("\n".join(rows))
PY
fi
