#!/usr/bin/env bash
# Writes cmd/startup_order.txt: the functions kivo runs while it starts, the ones every run needs
# first, then the named data those runs read and write. The link places them side by side, so a
# run touches a few pages of code and data instead of one page per function or variable. Run it
# after changes to the start-up path (it needs valgrind); a name the list no longer holds is only
# placed among the others. The test StartupOrder.EveryNameMatchesASymbolOfTheProgram fails, with
# the names, when the list holds a name that the program no longer defines.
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
# The program's own data: from the start of its read-only data to the end of its zero-filled data.
data_range=$(readelf -SW "$kivo" | python3 -c '
import re, sys
sections = {m[1]: (int(m[2], 16), int(m[3], 16))
            for m in re.finditer(r"\] (\.\w+) +\w+ +([0-9a-f]+) [0-9a-f]+ ([0-9a-f]+)", sys.stdin.read())}
print(hex(sections[".rodata"][0]), hex(sum(sections[".bss"])))')
i=0
for line in "${lines[@]}"; do
  i=$((i + 1))
  # shellcheck disable=SC2086
  valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/cg.$i" "$kivo" $line \
    >/dev/null 2>&1 || true
  # Every load and store of the run, of which only those in the program's own data are kept.
  # shellcheck disable=SC2086
  valgrind --tool=lackey --trace-mem=yes --log-fd=3 "$kivo" $line 3>&1 >/dev/null 2>/dev/null |
    python3 -c '
import sys
lo, hi = (int(x, 16) for x in sys.argv[1:3])
seen = set()
for line in sys.stdin:
    if line[:2] in (" L", " S", " M"):
        a = int(line[3:].split(",", 1)[0], 16)
        if lo <= a < hi and a not in seen:
            seen.add(a)
            print(hex(a))
' $data_range >"$work/data.$i" || true
done
nm --defined-only "$kivo" | awk '$2 ~ /^[tTwW]$/ {print $1, $3}' | sort -u >"$work/symbols"
nm --defined-only -S "$kivo" | awk 'NF == 4 && $3 ~ /^[bBdDrRvV]$/ {print $1, $2, $4}' |
  sort >"$work/data_symbols"
python3 - "$work" "$i" "$out" <<'PY'
import bisect, re, sys
work, runs, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
address = {}
for line in open(f"{work}/symbols"):
    a, name = line.split()
    address.setdefault(name, int(a, 16))
seen, order = set(), []


def add(names):
    """Appends the names not listed yet, in the order given."""
    for name in names:
        if name not in seen:
            order.append(name)
            seen.add(name)


for i in range(1, runs + 1):
    names = set()
    for line in open(f"{work}/cg.{i}"):
        m = re.match(r"c?fn=\(\d+\) (\S+)", line)
        if m and m.group(1) in address:
            names.add(m.group(1))
    add(sorted(names - seen, key=address.get))
functions = len(order)
starts, ends, names = [], [], []
for line in open(f"{work}/data_symbols"):
    a, size, name = line.split()
    starts.append(int(a, 16))
    ends.append(int(a, 16) + int(size, 16))
    names.append(name)
for i in range(1, runs + 1):
    touched = set()
    for line in open(f"{work}/data.{i}"):
        a = int(line, 16)
        k = bisect.bisect_right(starts, a) - 1
        if k >= 0 and a < ends[k]:
            touched.add(k)
    add(names[k] for k in sorted(touched))
with open(out, "w") as f:
    f.write("\n".join(order) + "\n")
print(f"{functions} functions and {len(order) - functions} data objects written to {out}")
PY
