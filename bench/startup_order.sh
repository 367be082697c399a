#!/usr/bin/env bash
# Writes cmd/startup_order.txt: the functions kivo runs while it starts, the ones every run needs
# first. The link places them side by side, so a run touches a few pages of code instead of one
# page per function. Run it after changes to the start-up path (it needs valgrind); a function
# the list no longer names is only placed among the others.
set -euo pipefail
build_dir=${1:-build}
kivo="$build_dir/kivo"
out=$(dirname "$0")/../cmd/startup_order.txt
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KIVO_CLI_USER_HOME_DIR="$work/home" KIVO_CLI_SKIP_UPDATE_CHECK=true HOME="$work/home"
mkdir -p "$work/home"
# The first line is the run that needs least; the others add what help, completion and a
# generated command need on top. "space ls" stops before any connection: no server is set.
lines=("version" "--help" "space --help" "space create --help" "space ls" "__complete space c"
       "app --help" "app bookmark ls --help" "app ls --help" "item ls --help" "app ls" "item ls")
i=0
for line in "${lines[@]}"; do
  i=$((i + 1))
  # shellcheck disable=SC2086
  valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/cg.$i" "$kivo" $line \
    >/dev/null 2>&1 || true
done
nm --defined-only "$kivo" | awk '$2 ~ /^[tTwW]$/ {print $1, $3}' | sort -u >"$work/symbols"
python3 - "$work" "$i" "$out" <<'PY'
import re, sys
work, runs, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
address = {}
for line in open(f"{work}/symbols"):
    a, name = line.split()
    address.setdefault(name, int(a, 16))
seen, order = set(), []
for i in range(1, runs + 1):
    names = set()
    for line in open(f"{work}/cg.{i}"):
        m = re.match(r"c?fn=\(\d+\) (\S+)", line)
        if m and m.group(1) in address:
            names.add(m.group(1))
    for name in sorted(names - seen, key=address.get):
        order.append(name)
    seen |= names
with open(out, "w") as f:
    f.write("\n".join(order) + "\n")
print(f"{len(order)} functions written to {out}")
PY
