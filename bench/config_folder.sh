#!/usr/bin/env bash
# What the size of the configuration folder costs a run: "raw get" with 1 and 100 contexts,
# "context ls" and "context use" with 10,000, "version" with 1 and 1,000 aliases. Once with the
# files as the writers write them (contexts as "context create" leaves them, aliases as "alias
# add" writes them), and once as people edit them: the folders of shapes/config.py (names in no
# order, comments, quotes, flow and block headers, an anchor with merge keys), whose rows start
# with "edited". SHAPES=folder names the folder of config.py (by default the shared one beside
# the repository). Instructions of each run (callgrind: steady on a loaded machine; "context
# use" on a fresh copy of its folder each time), then wall times in interleaved rounds.
#   bench/config_folder.sh [build-dir] [other-kivo]   a second program (an older build) is
#   measured beside the first, row by row. ROUNDS=n sets the rounds of wall times (default 5).
set -euo pipefail
build_dir=${1:-build}
other=${2:-}
bench="$(cd "$(dirname "$0")" && pwd)"
. "$bench/common.sh"
bench_scratch
mkdir "$work/bin"
# Measured as installed: copied in one go (see bench/startup.sh).
cp "$build_dir/kivo" "$work/bin/kivo"
programs=(kivo)
if [ -n "$other" ]; then
  cp "$other" "$work/bin/other"
  programs+=(other)
fi
# Every run dials 127.0.0.1:9, where nothing listens, so "raw get" ends at the refused connect.
contexts() {  # count folder
  mkdir -p "$2/.kivo"
  python3 - "$1" >"$2/.kivo/contexts.yml" <<'PY'
import sys
n = int(sys.argv[1])
out = ["contexts:\n"]
for i in range(n):
    out.append(f"  ctx{i:05d}:\n    comment: tenant number {i} of the team\n    headers:\n"
               f"      Authorization: Bearer abcdefghijklmnopqrstuvwxyz{i:010d}\n"
               f"      Kivo-Api-Version: \"2026-11\"\n    server: https://127.0.0.1:9\n")
out.append("current-context: ctx00000\n")
sys.stdout.write("".join(out))
PY
}
aliases() {  # count folder
  mkdir -p "$2/.kivo"
  for i in $(seq "$1"); do printf -- '- al%04d: item ls --limit %d\n' "$i" $((i % 50)); done >"$2/.kivo/aliases.yml"
}
repo="$(cd "$bench/.." && pwd)"
shapes=${SHAPES:-}
for candidate in "$repo/../shared/shapes" "$repo/../../shared/shapes"; do
  [ -z "$shapes" ] && [ -f "$candidate/config.py" ] && shapes=$candidate
done
[ -f "$shapes/config.py" ] || { echo "no config.py: set SHAPES" >&2; exit 1; }
# As people edit them; every context's server is the one that refuses.
edited() {  # contexts aliases folder
  python3 "$shapes/config.py" "$3" "$1" "$2" https://127.0.0.1:9 >/dev/null
}
edited 1 1 "$work/e1"
edited 100 1 "$work/e100"
edited 10000 1 "$work/e10000"
edited 1 1000 "$work/ea1000"
# The current context of an edited folder, for "context use".
current_of() { sed -n 's/^current-context: //p' "$1/.kivo/contexts.yml"; }
contexts 1 "$work/c1"
contexts 100 "$work/c100"
contexts 10000 "$work/c10000"
aliases 1 "$work/a1"
aliases 1000 "$work/a1000"
printf 'contexts.yml of 10,000 contexts: %s bytes; aliases.yml of 1,000 aliases: %s bytes\n' \
  "$(stat -c %s "$work/c10000/.kivo/contexts.yml")" "$(stat -c %s "$work/a1000/.kivo/aliases.yml")"
rows=("c1 raw get v1/spaces" "c100 raw get v1/spaces" "c10000 context ls" "c10000 context use ctx00000"
      "a1 version" "a1000 version"
      "e1 raw get v1/spaces" "e100 raw get v1/spaces" "e10000 raw get v1/spaces" "e10000 context ls"
      "e10000 context use $(current_of "$work/e10000")" "e1 version" "ea1000 version")
if command -v valgrind >/dev/null; then
  echo "== instructions (callgrind)"
  for row in "${rows[@]}"; do
    read -r home line <<<"$row"
    printf '%-30s' "$row"
    for program in "${programs[@]}"; do
      folder=$work/$home
      if [[ $line == "context use"* ]]; then
        # Each run writes the file: it starts from the folder as it was made.
        rm -rf "$work/scratch-home"
        cp -r "$folder" "$work/scratch-home"
        folder=$work/scratch-home
      fi
      # shellcheck disable=SC2086
      ir=$(KIVO_CLI_USER_HOME_DIR=$folder valgrind --tool=callgrind --callgrind-out-file=/dev/null \
        "$work/bin/$program" $line 2>&1 >/dev/null | sed -n 's/.*Collected : //p' || true)
      printf ' %8s %13s' "$program" "$ir"
    done
    echo
  done
fi
rounds=${ROUNDS:-5}
if [ "$rounds" -gt 0 ] && command -v hyperfine >/dev/null; then
  args=()
  for row in "${rows[@]}"; do
    read -r home line <<<"$row"
    # The first run of "context use" leaves an edited file in the writer's form.
    [[ $home == e* && $line == "context use"* ]] && continue
    for program in "${programs[@]}"; do
      args+=(-n "$program $row" "env KIVO_CLI_USER_HOME_DIR=$work/$home $work/bin/$program $line")
    done
  done
  bench_rounds "$work" "$rounds" "${args[@]}"
  PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$bench" python3 - "$work" "$rounds" "$build_dir/bench-config-folder.md" <<'PY'
import statistics, sys
from rounds import gathered_times
work, rounds, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
times = gathered_times(work, rounds)
rows = ["| run | median ms | mean ms |", "|---|---|---|"]
for name, t in times.items():
    rows.append(f"| {name} | {statistics.median(t) * 1e3:.2f} | {statistics.mean(t) * 1e3:.2f} |")
open(out, "w").write("\n".join(rows) + "\n")
print("\n".join(rows))
PY
fi
