#!/usr/bin/env bash
# Peak resident memory of whole runs that upload one large file as temporary content, plainly and
# resumably, to a loopback server that throws the bytes away (bench/upload_sink.mjs). The file is
# sparse, so making it costs neither time nor disk. Prints one line per run:
#   <peak KB>  <what ran>  (<bytes the server received>)
# Then "raw post --body-file" of the same file against "curl -T" to the same server, taking turns
# (ROUNDS rounds, default 3), one line per run and the medians:
#   <peak KB>  <seconds> s  <what ran>  (<bytes the server received>)
# Usage: bench/upload.sh [build dir] [megabytes]
set -euo pipefail
build_dir=${1:-build}
mb=${2:-400}
kivo="$build_dir/kivo"
cmake --build "$build_dir" --target kivo >/dev/null
. "$(dirname "$0")/common.sh"
bench_scratch

file="$work/big.bin"
truncate -s "${mb}M" "$file"
# A few written bytes, so the file is not all holes.
printf 'start' | dd of="$file" conv=notrunc status=none
printf 'end' | dd of="$file" bs=1 seek=$((mb * 1024 * 1024 - 3)) conv=notrunc status=none

node "$(dirname "$0")/upload_sink.mjs" "$work/url" &
server=$!
bench_wait_for "$work/url"
base=$(cat "$work/url")
echo "file: $mb MiB"

peak() {  # $1: label, rest: kivo arguments
  local label=$1 kb got
  shift
  : >"$work/url.received"
  /usr/bin/time -f %M "$kivo" "$@" --server "$base" --server-type cloud \
    --headers "Authorization=Bearer bench" 2>"$work/err" >/dev/null || true
  kb=$(tail -1 "$work/err")
  got=$(tr '\n' ' ' <"$work/url.received")
  printf '%8s KB  %s  (server received: %s)\n' "$kb" "$label" "${got:-nothing}"
  # A run that failed shows why, so a low figure is never mistaken for a good one.
  if [ -z "$got" ]; then head -5 "$work/err" >&2; fi
}
peak "data-file create --file (temporary content)" data-file create --name a --file "$file"
peak "data-file create --file --resumable" data-file create --name a --file "$file" --resumable

# One run of a command under /usr/bin/time: "<peak KB> <seconds>", and what the server got.
timed() {  # $1: label, rest: the command
  local label=$1 line got
  shift
  : >"$work/url.received"
  /usr/bin/time -f '%M %e' "$@" 2>"$work/err" >/dev/null || true
  line=$(tail -1 "$work/err")
  got=$(tr '\n' ' ' <"$work/url.received")
  printf '%8s KB  %6s s  %s  (server received: %s)\n' "${line% *}" "${line#* }" "$label" "${got:-nothing}"
  if [ -z "$got" ]; then head -5 "$work/err" >&2; fi
  echo "$line" >>"$work/$(basename "$1").times"
}
rounds=${ROUNDS:-3}
rm -f "$work"/*.times
for _ in $(seq "$rounds"); do
  timed "raw post --body-file" "$kivo" raw post v1/items --body-file "$file" --server "$base" \
    --server-type cloud --headers "Authorization=Bearer bench"
  timed "curl -T" curl -sS -T "$file" "$base/api/v1/items" -o /dev/null
done
median() { sort -n -k"$2" "$1" | awk -v k="$2" '{ v[NR] = $k } END { print v[int((NR + 1) / 2)] }'; }
kivo_s=$(median "$work/kivo.times" 2)
curl_s=$(median "$work/curl.times" 2)
printf 'median: raw post --body-file %s s, %s KB; curl -T %s s, %s KB; time ratio %s\n' \
  "$kivo_s" "$(median "$work/kivo.times" 1)" "$curl_s" "$(median "$work/curl.times" 1)" \
  "$(awk -v a="$kivo_s" -v b="$curl_s" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
