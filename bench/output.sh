#!/usr/bin/env bash
# The output forms, downloads and HTTPS with a CA file, each row in one interleaved run on pinned
# cores against curl or against kivo's own reference form, with the ratios the targets are read
# from:
#   - "space ls" standard output of a 200 MB list answer (about 6.7 million items): MB/s and
#     peak memory (targets: at least 250 MB/s, under 64 MB);
#   - "raw get" standard output against "space ls" for the same bytes (within 1.2x);
#   - the same for a list of 150,000 items whose keys, nested ones too, are in no order, as a
#     server that does not sort writes them (about 26 MB; within 1.2x), where "raw get" sorts
#     the members of every object as it writes;
#   - "-q" and "--human" against the standard form of the same command (within 1.2x);
#   - "raw get --output-file" against "raw get --raw --output-file" (within 1.2x);
#   - a 1 GB binary download with --output-file, by "raw get" and by "app export", against
#     "curl -o" (within 1.1x);
#   - "space ls --certificates" over HTTPS with one CA and a client certificate, against
#     "curl --cacert --cert --key" (within 1.1x).
# The answers are served from /dev/shm by bench/serve_main.cpp and written to /dev/null or to
# /dev/shm, so that neither the server nor a disk is what is measured. Prints, per command, the
# median, fastest and slowest wall time of the runs, its peak resident memory and the ratio of
# the medians to the row's reference, and the load average before and after, which says how
# busy the machine was.
# Usage: bench/output.sh [build dir] [runs] [client cores] [server cores]
# ROWS, when set, is an extended regular expression: only rows whose title matches it run.
# KIVO, when set, is the kivo binary measured (one built from an earlier commit, say) in place
# of the build directory's.
set -euo pipefail
build_dir=${1:-build}
runs=${2:-5}
client_cores=${3:-2,3}
server_cores=${4:-4,5}
kivo=${KIVO:-$build_dir/kivo}
cmake --build "$build_dir" --target kivo kivo_serve >/dev/null
. "$(dirname "$0")/common.sh"
bench_scratch /dev/shm/kivo-bench-XXXXXX
mkdir -p "$work/certs"

# The list answer: items of about 30 bytes, as a space listing with short names gives them.
items=${ITEMS:-6700000}
awk -v n="$items" 'BEGIN {
  printf "{\"data\":["
  for (i = 0; i < n; i++) printf "%s{\"id\":\"s%07d\",\"name\":\"sp%d\"}", (i ? "," : ""), i, i % 1000
  printf "],\"links\":{\"self\":{\"href\":\"/api/v1/spaces\"}}}"
}' >"$work/list.json"
# Items of about 175 bytes whose keys are in no order at any level, and numbers as a float64
# cannot hold them.
unsorted_items=${UNSORTED_ITEMS:-150000}
awk -v n="$unsorted_items" 'BEGIN {
  printf "{\"data\":["
  for (i = 0; i < n; i++) {
    printf "%s{\"name\":\"space %d\",\"id\":\"%024d\",\"type\":\"shared\",\"meta\":{\"updated\":\"2024-05-0%dT10:00:00Z\",", (i ? "," : ""), i, i, i % 9 + 1
    printf "\"size\":1234567890123456789%04d,\"owner\":{\"name\":\"u%d\",\"id\":\"o%d\"}},\"links\":{\"self\":{\"href\":\"/s/%d\"}}}", i % 10000, i % 100, i % 100, i
  }
  printf "],\"links\":{\"self\":{\"href\":\"/api/v1/spaces\"}}}"
}' >"$work/unsorted.json"
truncate -s 1G "$work/binary.bin"
list_mb=$(awk -v b="$(stat -c %s "$work/list.json")" 'BEGIN { printf "%.1f", b / 1e6 }')

taskset -c "$server_cores" "$build_dir/kivo_serve" "$work/urls" "$work/list.json" "$work/binary.bin" \
  "$work/certs" &
server=$!
taskset -c "$server_cores" "$build_dir/kivo_serve" "$work/urls.unsorted" "$work/unsorted.json" "$work/binary.bin" &
server="$server $!"
bench_wait_for "$work/urls" 600
bench_wait_for "$work/urls.unsorted" 600
plain=$(sed -n 1p "$work/urls")
unsorted_cloud="--server $(sed -n 1p "$work/urls.unsorted") --server-type cloud --headers 'Authorization=Bearer bench'"
tls=$(sed -n 2p "$work/urls")
# Flags as command-line text: the commands of a row are eval'd.
cloud="--server $plain --server-type cloud --headers 'Authorization=Bearer bench'"
tls_cloud="--server $tls --server-type cloud --headers 'Authorization=Bearer bench'"
certs="$work/certs"

echo "list answer: $list_mb MB, $items items; binary: 1 GiB; runs per command: $runs"
echo "client cores: $client_cores; server cores: $server_cores; load before: $(cut -d' ' -f1-3 /proc/loadavg)"

# Runs every command of a row once per round, in turn, for $runs rounds. The commands are given
# as "label|command line" (eval'd); the first is the row's reference.
row() {
  local title=$1 target=$2
  shift 2
  if [ -n "${ROWS:-}" ] && ! [[ $title =~ $ROWS ]]; then return 0; fi
  local specs=("$@") i r
  for i in "${!specs[@]}"; do : >"$work/times.$i" >"$work/mem.$i"; done
  for ((r = 0; r < runs; r++)); do
    for i in "${!specs[@]}"; do
      local cmd=${specs[$i]#*|}
      rm -f "$work/out.file"
      local t0=$EPOCHREALTIME
      eval "taskset -c $client_cores /usr/bin/time -f %M -a -o $work/mem.$i $cmd" >/dev/null 2>"$work/err" || {
        echo "failed: $cmd" >&2
        head -5 "$work/err" >&2
        return 1
      }
      local t1=$EPOCHREALTIME
      awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f\n", b - a }' >>"$work/times.$i"
    done
  done
  echo
  echo "## $title (target: $target)"
  printf '%-44s %9s %9s %9s %9s %9s %7s\n' command median min max MB/s peak_MB ratio
  local ref
  for i in "${!specs[@]}"; do
    local label=${specs[$i]%%|*}
    local stats
    stats=$(sort -g "$work/times.$i" | awk '{ t[NR] = $1 } END {
      m = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2; print m, t[1], t[NR] }')
    local median=${stats%% *}
    [ "$i" = 0 ] && ref=$median
    local peak
    peak=$(sort -n "$work/mem.$i" | tail -1)
    awk -v l="$label" -v s="$stats" -v mb="$list_mb" -v p="$peak" -v ref="$ref" -v title="$title" 'BEGIN {
      split(s, a, " ")
      rate = title ~ /download|HTTPS/ ? "-" : sprintf("%.0f", mb / a[1])
      printf "%-44s %9.3f %9.3f %9.3f %9s %9.1f %7.2f\n", l, a[1], a[2], a[3], rate, p / 1024, a[1] / ref
    }'
  done
}

out="$work/out.file"
row "space ls standard output" "at least 250 MB/s, peak under 64 MB" \
  "kivo space ls|$kivo space ls $cloud" \
  "curl (the same answer, for reference)|curl -s $plain/api/v1/spaces"
row "raw get standard output" "within 1.2x space ls" \
  "kivo space ls|$kivo space ls $cloud" \
  "kivo raw get|$kivo raw get v1/spaces $cloud"
list_mb=$(awk -v b="$(stat -c %s "$work/unsorted.json")" 'BEGIN { printf "%.1f", b / 1e6 }') \
  row "raw get standard output, keys in no order ($unsorted_items items)" "within 1.2x space ls" \
  "kivo space ls|$kivo space ls $unsorted_cloud" \
  "kivo raw get|$kivo raw get v1/spaces $unsorted_cloud"
row "space ls -q" "within 1.2x space ls" \
  "kivo space ls|$kivo space ls $cloud" \
  "kivo space ls -q|$kivo space ls -q $cloud"
row "raw get -q and --human" "within 1.2x raw get" \
  "kivo raw get|$kivo raw get v1/spaces $cloud" \
  "kivo raw get -q|$kivo raw get v1/spaces -q $cloud" \
  "kivo raw get --human|$kivo raw get v1/spaces --human $cloud"
row "raw get --output-file" "within 1.2x raw get --raw --output-file" \
  "kivo raw get --raw --output-file|$kivo raw get v1/spaces --raw --output-file $out $cloud" \
  "kivo raw get --output-file|$kivo raw get v1/spaces --output-file $out $cloud"
row "1 GiB binary download" "within 1.1x curl -o" \
  "curl -o|curl -s -o $out $plain/api/v1/temp-contents/t1" \
  "kivo raw get --output-file|$kivo raw get v1/temp-contents/t1 --output-file $out $cloud" \
  "kivo app export --output-file|$kivo app export a1 --output-file $out $cloud"
runs=$((runs * 6)) row "HTTPS with --certificates, one CA" "within 1.1x curl --cacert" \
  "curl --cacert --cert --key|curl -s --cacert $certs/root.pem --cert $certs/client.pem --key $certs/client_key.pem $tls/api/v1/spaces" \
  "kivo space ls --certificates|$kivo space ls --certificates $certs $tls_cloud"
echo
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
