# Shared by the whole-process benchmarks that run a loopback server; read with
#   . "$(dirname "$0")/common.sh"
# It is not run on its own.

# Makes the scratch folder $work (mktemp's arguments, if any, say where) and a home folder in
# it for kivo, and removes both, with the server whose process id the caller puts in $server,
# when the script ends.
bench_scratch() {
  work=$(mktemp -d "$@")
  server=
  trap bench_cleanup EXIT
  mkdir -p "$work/home"
  export KIVO_CLI_USER_HOME_DIR="$work/home" KIVO_CLI_SKIP_UPDATE_CHECK=true
}

bench_cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}

# Waits until a server has written its address into the file $1: at most $2 times 50 ms
# (200 times when not given).
bench_wait_for() {
  for _ in $(seq "${2:-200}"); do [ -s "$1" ] && break; sleep 0.05; done
}
