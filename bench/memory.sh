#!/usr/bin/env bash
# Peak resident memory of whole runs that read one large JSON answer ({"data": [...]} of
# ITEMS items, about 32 bytes each: 500,000 items are about 16 MB), through a generated command
# in each output form and through the REST caller of "raw", into standard output or an output
# file, and of the same bytes sent as plain text. Prints one line per run:
#   <peak KB>  <what ran>
# Usage: bench/memory.sh [build dir] [items]
set -euo pipefail
build_dir=${1:-build}
items=${2:-500000}
kivo="$build_dir/kivo"
cmake --build "$build_dir" --target kivo kivo_invoke >/dev/null
home=$(mktemp -d)
servers=()
cleanup() {
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$home"
}
trap cleanup EXIT
export KIVO_CLI_USER_HOME_DIR="$home" KIVO_CLI_SKIP_UPDATE_CHECK=true

start_server() {  # $1: url file, $2...: extra arguments
  local file=$1
  shift
  "$build_dir/kivo_invoke" serve-big "$file" "$items" "$@" >/dev/null 2>>"$home/sizes" &
  servers+=($!)
  for _ in $(seq 600); do [ -s "$file" ] && break; sleep 0.05; done
}
start_server "$home/plain"
start_server "$home/zipped" gzip
start_server "$home/text" text
plain=$(cat "$home/plain")
zipped=$(cat "$home/zipped")
text=$(cat "$home/text")
echo "items: $items; $(head -1 "$home/sizes")"

peak() {  # $1: label, $2: server, rest: kivo arguments
  local label=$1 server=$2
  shift 2
  local kb
  kb=$(/usr/bin/time -f %M "$kivo" "$@" --server "$server" --server-type cloud \
    --headers "Authorization=Bearer bench" 2>&1 >/dev/null | tail -1)
  printf '%8s KB  %s\n' "$kb" "$label"
}
peak "space ls (standard)" "$plain" space ls
peak "space ls -q" "$plain" space ls -q
peak "space ls --raw" "$plain" space ls --raw
peak "space ls --json" "$plain" space ls --json
peak "space ls --raw, gzip answer" "$zipped" space ls --raw
peak "space ls (standard), gzip answer" "$zipped" space ls
peak "raw get (standard)" "$plain" raw get v1/spaces
peak "raw get -q" "$plain" raw get v1/spaces -q
peak "raw get --raw" "$plain" raw get v1/spaces --raw
peak "raw get --output-file" "$plain" raw get v1/spaces --output-file "$home/out.json"
peak "raw get --raw --output-file" "$plain" raw get v1/spaces --raw --output-file "$home/out.json"
peak "space ls, text answer" "$text" space ls
peak "raw get, text answer" "$text" raw get v1/spaces
