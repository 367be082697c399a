#!/usr/bin/env bash
# Time of one download written to a file with --output-file (raw get) against curl -o of the
# same answer from the same loopback server, in one hyperfine run. kivo writes the file through
# its one file writer: a temporary file beside the target, synced and renamed over it; curl
# writes in place without syncing, so the figure shows what the sync and rename cost.
# Usage: bench/output_file.sh [build dir] [megabytes] [another kivo binary to compare]
# (for instance one built from an earlier commit, which wrote without syncing)
set -euo pipefail
build_dir=${1:-build}
mb=${2:-256}
other=${3:-}
kivo="$build_dir/kivo"
cmake --build "$build_dir" --target kivo >/dev/null
. "$(dirname "$0")/common.sh"
bench_scratch
mkdir -p "$work/site/api/v1"
head -c "$((mb * 1024 * 1024))" /dev/urandom >"$work/site/api/v1/big"

# A static server on loopback; a file without extension goes out as application/octet-stream.
python3 - "$work/site" "$work/port" <<'EOF' &
import functools, http.server, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
handler.func.log_message = lambda *a: None
srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
open(sys.argv[2], "w").write(str(srv.server_port))
srv.serve_forever()
EOF
server=$!
bench_wait_for "$work/port"
base="http://127.0.0.1:$(cat "$work/port")"
echo "answer: $mb MiB"

runs=(-n kivo "$kivo raw get v1/big --server $base --server-type cloud --output-file $work/out-kivo.bin")
if [ -n "$other" ]; then
  runs+=(-n other "$other raw get v1/big --server $base --server-type cloud --output-file $work/out-other.bin")
fi
# curl is no dependency of the project: the comparison is left out where it is missing.
if command -v curl >/dev/null 2>&1; then
  runs+=(-n curl "curl -s -o $work/out-curl.bin $base/api/v1/big")
fi
hyperfine -N --warmup 2 --runs 15 "${runs[@]}"
cmp "$work/site/api/v1/big" "$work/out-kivo.bin"
