# Shared by the whole-process benchmarks; read with
#   . "$(dirname "$0")/common.sh"
# It is not run on its own.

# Makes the scratch folder $work (mktemp's arguments, if any, say where) and a home folder in
# it for kivo, and removes both, with the servers whose process ids the caller puts in $server
# (separated by blanks), when the script ends.
bench_scratch() {
  work=$(mktemp -d "$@")
  server=
  trap bench_cleanup EXIT
  mkdir -p "$work/home"
  export KIVO_CLI_USER_HOME_DIR="$work/home" KIVO_CLI_SKIP_UPDATE_CHECK=true
}

bench_cleanup() {
  # shellcheck disable=SC2086 # one process id or several
  [ -n "$server" ] && kill $server 2>/dev/null || true
  rm -rf "$work"
}

# Runs the commands (hyperfine's arguments) $2 times over, a few runs of every command in every
# round, so that the machine's drift over the minutes of a benchmark falls on all of them alike;
# round N goes to $1/round.N.json, for gathered_times of bench/rounds.py.
bench_rounds() {
  local folder=$1 rounds=$2 round
  shift 2
  for round in $(seq "$rounds"); do
    hyperfine -N -i --warmup 5 --runs 30 --style none --export-json "$folder/round.$round.json" "$@" >/dev/null 2>&1
  done
}

# Waits until a server has written its address into the file $1: at most $2 times 50 ms
# (200 times when not given).
bench_wait_for() {
  for _ in $(seq "${2:-200}"); do [ -s "$1" ] && break; sleep 0.05; done
}
