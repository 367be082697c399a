#!/usr/bin/env bash
# Every output form of a list answer as a server writes it (../shared/shapes/answer.py: members in
# no order at every level, four deep, every kind of number and escape, long text), against
# "curl -s URL > /dev/null" in the same run, at several sizes. Per size, the commands run in turn,
# round after round, on pinned cores, so that the machine's drift falls on all of them alike;
# printed per command: the median, fastest and slowest wall time, the median processor time
# (user and system, all threads), the peak resident memory, the ratio of the median to curl's
# and, for raw get's standard form, to space ls's. On two cores the processor time bounds the
# wall time from below at half of it, whatever the threads.
# Targets: every form within 1.3x curl, raw get within 1.2x space ls, memory under 16 MB.
# Usage: bench/output_forms.sh [build dir] [runs] [client cores] [server cores]
# ANSWERS, when set, is a folder of answers answer.py made already (aN.json for N MB), used in
# place of making them anew.
# SIZES: the answer sizes in MB (default "1 10 100 200"). SHAPES: the folder of answer.py
# (default ../shared/shapes beside the repository's parent). BEFORE, when set, is a second kivo
# binary (built from an earlier commit, say) whose forms run in the same rounds, for a before
# and after in one run.
set -euo pipefail
build_dir=${1:-build}
runs=${2:-5}
client_cores=${3:-2,3}
server_cores=${4:-4,5}
kivo=${KIVO:-$build_dir/kivo}
shapes=${SHAPES:-$(cd "$(dirname "$0")/../.." && pwd)/shared/shapes}
[ -f "$shapes/answer.py" ] || shapes=/work/shared/shapes
cmake --build "$build_dir" --target kivo kivo_serve >/dev/null
. "$(dirname "$0")/common.sh"
bench_scratch /dev/shm/kivo-bench-XXXXXX

forms=(
  "space ls|space ls"
  "space ls --raw|space ls --raw"
  "space ls -q|space ls -q"
  "space ls --json|space ls --json"
  "raw get|raw get v1/spaces"
  "raw get --raw|raw get v1/spaces --raw"
  "raw get -q|raw get v1/spaces -q"
  "raw get --human|raw get v1/spaces --human"
)

echo "client cores: $client_cores; server cores: $server_cores; runs: $runs; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for mb in ${SIZES:-1 10 100 200}; do
  if [ -n "${ANSWERS:-}" ] && [ -f "$ANSWERS/a$mb.json" ]; then
    cp "$ANSWERS/a$mb.json" "$work/answer.json"
  else
    python3 "$shapes/answer.py" "$work/answer.json" "$mb" >/dev/null
  fi
  : >"$work/urls"
  taskset -c "$server_cores" "$build_dir/kivo_serve" "$work/urls" "$work/answer.json" "$work/answer.json" &
  server=$!
  bench_wait_for "$work/urls" 600
  url=$(sed -n 1p "$work/urls")
  flags="--server $url --server-type cloud --headers 'Authorization=Bearer bench'"
  specs=("curl|curl -s $url/api/v1/spaces")
  for f in "${forms[@]}"; do
    specs+=("kivo ${f%%|*}|$kivo ${f#*|} $flags")
    [ -n "${BEFORE:-}" ] && specs+=("before ${f%%|*}|$BEFORE ${f#*|} $flags")
  done
  for i in "${!specs[@]}"; do : >"$work/times.$i" >"$work/mem.$i"; done
  declare -A failed=()
  for ((r = 0; r < runs; r++)); do
    for i in "${!specs[@]}"; do
      cmd=${specs[$i]#*|}
      t0=$EPOCHREALTIME
      eval "taskset -c $client_cores /usr/bin/time -f '%M %U %S' -a -o $work/mem.$i $cmd" >/dev/null 2>"$work/err" || {
        # Items of this shape may have neither an id nor a name: space ls -q reads the whole
        # answer, writes the lines before the first such item and fails for it.
        if grep -q "could not parse id from resource" "$work/err"; then
          failed[$i]=1
        else
          echo "failed: $cmd" >&2
          head -5 "$work/err" >&2
          exit 1
        fi
      }
      t1=$EPOCHREALTIME
      awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f\n", b - a }' >>"$work/times.$i"
    done
  done
  kill "$server"
  wait "$server" 2>/dev/null || true
  server=
  echo
  echo "## $mb MB answer ($(stat -c %s "$work/answer.json") bytes)"
  printf '%-24s %9s %9s %9s %9s %9s %8s %9s\n' command median min max cpu peak_MB x_curl x_spacels
  declare -A median=()
  for i in "${!specs[@]}"; do
    median[$i]=$(sort -g "$work/times.$i" | awk '{ t[NR] = $1 } END { print NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }')
  done
  for i in "${!specs[@]}"; do
    label=${specs[$i]%%|*}
    [ -n "${failed[$i]:-}" ] && label="$label (1)"
    # raw get's reference is the space ls of the same binary.
    ref_label="${label%% *} space ls"
    label=${label/ (1)/*}
    ref=-
    for j in "${!specs[@]}"; do [ "${specs[$j]%%|*}" = "$ref_label" ] && ref=${median[$j]}; done
    sort -g "$work/times.$i" | awk -v l="$label" -v m="${median[$i]}" -v c="${median[0]}" -v ref="$ref" \
      -v p="$(sort -n "$work/mem.$i" | tail -1 | cut -d' ' -f1)" \
      -v cpu="$(awk '/^[0-9]/ { print $2 + $3 }' "$work/mem.$i" | sort -g | awk '{ c[NR] = $1 } END { print c[int((NR + 1) / 2)] }')" \
      '{ t[NR] = $1 } END {
        s = l ~ /raw get$/ && ref != "-" ? sprintf("%.2f", m / ref) : "-"
        printf "%-24s %9.3f %9.3f %9.3f %9.2f %9.1f %8.2f %9s\n", l, m, t[1], t[NR], cpu, p / 1024, m / c, s }'
  done
  unset median failed
done
echo "*: failed for an item without an id or a name, after reading the whole answer"
echo
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
