#!/usr/bin/env bash
# What added API descriptions cost every run, side by side with a home that has none.
#
# First the two rows that matter most, interleaved in rounds so that the machine's drift falls on
# all of them alike: "kivo --help" with a generated 13 MB description added (1,200 operations, a
# 600 KB document-level extension; its cache left by "spec add"), and "kivo version" with five
# descriptions added, each against the same run with none added; page faults of each beside, and
# the instructions of each (callgrind, when valgrind is at hand), the figure that a loaded
# machine leaves steady. ROWS_ONLY=1 stops there.
#
# Then: the 280 KB public fixture added in YAML and the same description added in JSON, for
# "kivo --help", "kivo version", a built-in generated command's help and a command of the added
# description (its help); the first read of a description (no cache yet, as right after a change
# of the file), and the read of a generated 10 MB description in both forms, for the root help and
# one of its commands.
# "published" as the second argument runs only the peak memory and time of adding, and of reading
# without a cache, the published descriptions that the tests add (GitHub's REST API, 13 MB of
# JSON, and ShipEngine's in JSON and YAML; installed by scripts/test-peers.sh), BIG_RUNS=n times each.
# "large" as the second argument runs only the peak memory and time of adding, and of reading
# without a cache, a generated description shaped like a large public REST API's (about 13 MB,
# 1,200 operations, a document-level extension of 600 KB), in JSON, in block YAML and in YAML that
# shares a piece through an anchor, BIG_RUNS=n times each (default 3).
# "recursive" does the same for a generated description of 1.6 MB whose request bodies all recur
# (bench/recursive_description.py), whose operations are each held to the bound of their options' work.
# "real" does the same for the published descriptions of tests/fixtures/openapi-real: the museum
# example, a search engine's with deeply recursive bodies, a payment API's with form bodies,
# Netlify's (the older version, "swagger": "2.0") and DigitalOcean's, whose entry file refers to
# some 1,500 others (their size together is printed first; the multiple of the file is of the entry's).
# OLD=path/to/kivo (a build of main, say) puts that binary beside the one of build-dir in these
# four: the runs of both alternate, and each line gives the median of BIG_RUNS runs.
#   bench/added_descriptions.sh [build-dir] [large|published|recursive|real]
#                                                      RUNS=n sets hyperfine's runs (default 50),
#                                                      ROUNDS=n the rounds of the first two rows (10)
set -euo pipefail
build_dir=${1:-build}
bench="$(cd "$(dirname "$0")" && pwd)"
. "$bench/common.sh"
fixture="$bench/../tests/fixtures/openapi/spotify-web-api.yml"
runs=${RUNS:-50}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KIVO_CLI_SKIP_UPDATE_CHECK=true
# Measured as installed: copied in one go (see bench/startup.sh).
mkdir "$work/bin"
cp "$build_dir/kivo" "$work/bin/kivo"
kivo="$work/bin/kivo"
binaries=(new)
if [ -n "${OLD:-}" ]; then
  cp "$OLD" "$work/bin/kivo-old"
  binaries=(old new)
fi
for kind in none large five yaml json yaml-direct json-direct big-json big-yaml; do mkdir -p "$work/$kind/.kivo"; done
# The generated description shaped like a large public REST API's, in JSON, block YAML and YAML
# with anchors, written once into $work/gen.
large_files() {
  [ -f "$work/gen/large.json" ] && return
  mkdir -p "$work/gen"
  python3 "$bench/large_description.py" "$work/gen/large.json" "$work/gen/large.yaml" "$work/gen/anchored.yaml"
}
# The median of column $2 of the samples of binary $1.
median_of() {
  awk -v bin="$1" -v col="$2" '$1 == bin { print $col }' "$work/samples" | sort -n |
    awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
# Peak resident memory and wall time of "spec add" and of "--help" reading the description
# without a cache, for the files in $dir: the median of BIG_RUNS runs (default 3) of each binary,
# its runs alternating with the other's, and the peak as a multiple of the file's size.
peak_and_time() {
  local dir=$1
  shift
  local file size what bin exe
  for file in "$@"; do
    size=$(stat -c %s "$dir/$file")
    echo "== $file: $size bytes"
    for what in "spec add" "--help, no cache"; do
      : >"$work/samples"
      for _ in $(seq "${BIG_RUNS:-3}"); do
        for bin in "${binaries[@]}"; do
          exe=$kivo
          [ "$bin" = old ] && exe=$work/bin/kivo-old
          rm -rf "$dir/home"
          mkdir -p "$dir/home/.kivo"
          if [ "$what" = "spec add" ]; then
            set -- spec add "$dir/$file" --name large
          else
            printf 'large: %s\n' "$dir/$file" >"$dir/home/.kivo/specs.yml"
            set -- --help
          fi
          # A refused description ends "spec add" with status 1; its cost counts all the same.
          env KIVO_CLI_USER_HOME_DIR="$dir/home" /usr/bin/time -o "$work/time" -f "%M %e" "$exe" "$@" >/dev/null 2>&1 || true
          echo "$bin $(tail -1 "$work/time")" >>"$work/samples"
        done
      done
      for bin in "${binaries[@]}"; do
        awk -v bin="$bin" -v kb="$(median_of "$bin" 2)" -v s="$(median_of "$bin" 3)" -v size="$size" -v what="$what" \
          'BEGIN { printf "%-4s %8d KB  %5.2f s  %4.1fx the file  %s\n", bin, kb, s, kb * 1024 / size, what }'
      done
    done
  done
}
large_description() {
  large_files
  peak_and_time "$work/gen" large.json large.yaml anchored.yaml
}
published_description() {
  local modules="$build_dir/test-peers/node_modules"
  if [ ! -f "$modules/@octokit/openapi/generated/api.github.com.json" ]; then
    echo "the published descriptions are not installed (run scripts/test-peers.sh $build_dir)" >&2
    return 1
  fi
  # Copied into $work/gen, where the runs' homes are made.
  mkdir -p "$work/gen"
  cp "$modules/@octokit/openapi/generated/api.github.com.json" "$work/gen/github.json"
  cp "$modules/shipengine-openapi/openapi.json" "$work/gen/shipengine.json"
  cp "$modules/shipengine-openapi/openapi.yaml" "$work/gen/shipengine.yaml"
  peak_and_time "$work/gen" github.json shipengine.json shipengine.yaml
}
recursive_description() {
  mkdir -p "$work/gen"
  python3 "$bench/recursive_description.py" "$work/gen/recursive.json"
  peak_and_time "$work/gen" recursive.json
}
real_descriptions() {
  local real="$bench/../tests/fixtures/openapi-real"
  mkdir -p "$work/gen"
  local f
  for f in museum.yaml es-serverless.json stripe-spec3.json netlify.yml; do
    gzip -dc "$real/$f.gz" >"$work/gen/$f"
  done
  tar -xzf "$real/digitalocean-specification.tar.gz" -C "$work/gen"
  echo "DigitalOcean's folder, its YAML files together: $(find "$work/gen/specification" -type f -name '*.y*ml' -print0 |
    xargs -0 cat | wc -c) bytes"
  peak_and_time "$work/gen" museum.yaml es-serverless.json stripe-spec3.json netlify.yml \
    specification/DigitalOcean-public.v2.yaml
}
if [ "${2:-}" = real ]; then
  real_descriptions
  exit 0
fi
if [ "${2:-}" = recursive ]; then
  recursive_description
  exit 0
fi
if [ "${2:-}" = large ]; then
  large_description
  exit 0
fi
if [ "${2:-}" = published ]; then
  published_description
  exit 0
fi
# "twenty" as the second argument (bench/added_descriptions.sh [build-dir] twenty) runs only the
# instructions (callgrind) of "kivo --help", "kivo space ls --help" and "kivo raw get" with 20
# copies of the public fixture added under other titles (their commands share their names, and
# some join built-in commands), each against the same run with none added; OLD's binary gets
# homes of its own, as a cache is kept for the program that wrote it.
twenty_descriptions() {
  local bin exe row home_kind line ir i
  mkdir -p "$work/twenty-files"
  for i in $(seq 20); do
    sed "s/^  title: .*/  title: Music Service $i/" "$fixture" >"$work/twenty-files/s$i.yml"
  done
  # Older than any clock tick, so that the caches stand for them at once.
  touch -d '-1 hour' "$work/twenty-files"/*.yml
  for bin in "${binaries[@]}"; do
    exe=$kivo
    [ "$bin" = old ] && exe=$work/bin/kivo-old
    mkdir -p "$work/twenty-$bin/.kivo" "$work/none-$bin/.kivo"
    for i in $(seq 20); do
      KIVO_CLI_USER_HOME_DIR=$work/twenty-$bin "$exe" spec add "$work/twenty-files/s$i.yml" --name "s$i" >/dev/null 2>&1
    done
    KIVO_CLI_USER_HOME_DIR=$work/twenty-$bin "$exe" --help >/dev/null 2>&1
  done
  command -v valgrind >/dev/null || { echo "valgrind needed" >&2; return 1; }
  echo "== instructions (callgrind), 20 added against none"
  for line in "--help" "space ls --help" "raw get v1/spaces --server http://127.0.0.1:9"; do
    for bin in "${binaries[@]}"; do
      exe=$kivo
      [ "$bin" = old ] && exe=$work/bin/kivo-old
      printf '%-4s %-48s' "$bin" "$line"
      for home_kind in none twenty; do
        # shellcheck disable=SC2086
        ir=$(KIVO_CLI_USER_HOME_DIR=$work/$home_kind-$bin valgrind --tool=callgrind --callgrind-out-file=/dev/null \
          "$exe" $line 2>&1 >/dev/null | sed -n 's/.*Collected : //p' || true)
        printf ' %s %11s' "$home_kind" "$ir"
      done
      echo
    done
  done
}
if [ "${2:-}" = twenty ]; then
  twenty_descriptions
  exit 0
fi
cp "$fixture" "$work/spotify.yml"

large_files
KIVO_CLI_USER_HOME_DIR=$work/large "$kivo" spec add "$work/gen/large.json" 2>/dev/null
for n in 1 2 3 4 5; do
  cp "$work/spotify.yml" "$work/spotify$n.yml"
  KIVO_CLI_USER_HOME_DIR=$work/five "$kivo" spec add "$work/spotify$n.yml" --name "spotify$n" 2>/dev/null
done
# One run each, so that every cache is as the runs below find it.
KIVO_CLI_USER_HOME_DIR=$work/large "$kivo" --help >/dev/null 2>&1
KIVO_CLI_USER_HOME_DIR=$work/five "$kivo" --help >/dev/null 2>&1
printf '%s: %s bytes\n' large.json "$(stat -c %s "$work/gen/large.json")"
rows=("none --help" "large --help" "none version" "five version")
echo "== page faults (median of 5 runs)"
for row in "${rows[@]}"; do
  read -r home_kind line <<<"$row"
  faults=()
  for _ in 1 2 3 4 5; do
    KIVO_CLI_USER_HOME_DIR=$work/$home_kind /usr/bin/time -o "$work/time" -f '%R' "$kivo" $line >/dev/null 2>&1 || true
    faults+=("$(tail -1 "$work/time")")
  done
  printf '%-16s %6s\n' "$row" "$(printf '%s\n' "${faults[@]}" | sort -n | sed -n 3p)"
done
if command -v valgrind >/dev/null; then
  echo "== instructions (callgrind)"
  for row in "${rows[@]}"; do
    read -r home_kind line <<<"$row"
    # shellcheck disable=SC2086
    ir=$(KIVO_CLI_USER_HOME_DIR=$work/$home_kind valgrind --tool=callgrind --callgrind-out-file=/dev/null \
      "$kivo" $line 2>&1 >/dev/null | sed -n 's/.*Collected : //p')
    printf '%-16s %10s\n' "$row" "$ir"
  done
fi
if [ "${ROUNDS:-10}" -gt 0 ]; then
  args=()
  for row in "${rows[@]}"; do
    read -r home_kind line <<<"$row"
    args+=(-n "$row" "env KIVO_CLI_USER_HOME_DIR=$work/$home_kind $kivo $line")
  done
  bench_rounds "$work" "${ROUNDS:-10}" "${args[@]}"
  PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$bench" python3 - "$work" "${ROUNDS:-10}" "$build_dir/bench-added-rows.md" <<'PY'
import statistics, sys
from rounds import gathered_times
work, rounds, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
times = gathered_times(work, rounds)
med = {name: statistics.median(t) * 1e3 for name, t in times.items()}
rows = ["| run | median ms | above the same run with none added |", "|---|---|---|"]
for name, m in med.items():
    base = med["none " + name.split(" ", 1)[1]]
    rows.append(f"| {name} | {m:.2f} | {m - base:+.2f} ms |")
open(out, "w").write("\n".join(rows) + "\n")
print("\n".join(rows))
PY
fi
[ "${ROWS_ONLY:-}" = 1 ] && exit 0

# The JSON form holds the same document as the YAML file.
python3 - "$work/spotify.yml" "$work/spotify.json" <<'PY'
import json, sys
try:
    import yaml
except ImportError:
    sys.exit("python3 yaml module needed for the JSON form")
doc = yaml.safe_load(open(sys.argv[1]))
json.dump(doc, open(sys.argv[2], "w"), default=str)
PY
# Added as a user adds them, so the runs below find what adding leaves behind.
KIVO_CLI_USER_HOME_DIR=$work/yaml "$kivo" spec add "$work/spotify.yml" --name spotify 2>/dev/null
KIVO_CLI_USER_HOME_DIR=$work/json "$kivo" spec add "$work/spotify.json" --name spotify 2>/dev/null
# Registered by hand, with no room for a cache: every run reads and converts the description.
printf 'spotify: %s\n' "$work/spotify.yml" >"$work/yaml-direct/.kivo/specs.yml"
printf 'spotify: %s\n' "$work/spotify.json" >"$work/json-direct/.kivo/specs.yml"
: >"$work/yaml-direct/.kivo/.specs-cache"
: >"$work/json-direct/.kivo/.specs-cache"

added=(album track ls --help)
compare() {  # title, markdown file, then the command words
  local title=$1 md=$2
  shift 2
  echo "== $title"
  hyperfine -N --warmup 5 --runs "$runs" --export-markdown "$build_dir/$md" \
    -n none "env KIVO_CLI_USER_HOME_DIR=$work/none $kivo $*" \
    -n yaml "env KIVO_CLI_USER_HOME_DIR=$work/yaml $kivo $*" \
    -n json "env KIVO_CLI_USER_HOME_DIR=$work/json $kivo $*"
}
compare "kivo --help" bench-added-help.md --help
compare "kivo version" bench-added-version.md version
compare "kivo space create --help" bench-added-builtin.md space create --help
echo "== a command of the added description (${added[*]}) against the built-in one with none added"
hyperfine -N --warmup 5 --runs "$runs" --export-markdown "$build_dir/bench-added-own.md" \
  -n none-builtin "env KIVO_CLI_USER_HOME_DIR=$work/none $kivo space create --help" \
  -n yaml "env KIVO_CLI_USER_HOME_DIR=$work/yaml $kivo ${added[*]}" \
  -n json "env KIVO_CLI_USER_HOME_DIR=$work/json $kivo ${added[*]}"
echo "== kivo --help reading the description itself (no cache)"
hyperfine -N --warmup 3 --runs "$runs" --export-markdown "$build_dir/bench-added-direct.md" \
  -n yaml-direct "env KIVO_CLI_USER_HOME_DIR=$work/yaml-direct $kivo --help" \
  -n json-direct "env KIVO_CLI_USER_HOME_DIR=$work/json-direct $kivo --help"

# About 10 MB of JSON: 1,600 paths, each with a body of 25 properties, and as many component
# schemas; the same document in YAML too.
python3 - "$work/big.json" "$work/big.yaml" "$bench" <<'PY'
import json, sys
sys.path.insert(0, sys.argv[3])
from large_description import emit
paths, schemas = {}, {}
for i in range(1600):
    props = {f"property{p}": {"type": "string", "description": f"The property number {p} of the widget kind {i}, as the service keeps it."} for p in range(25)}
    schemas[f"Widget{i}"] = {"type": "object", "properties": props}
    paths[f"/api/v1/widgets{i}/{{id}}"] = {
        "parameters": [{"name": "id", "in": "path", "required": True, "schema": {"type": "string"}}],
        "put": {"summary": "Replace a widget.",
                "requestBody": {"content": {"application/json": {"schema": {"$ref": f"#/components/schemas/Widget{i}"}}}},
                "responses": {"200": {"description": "ok", "content": {"application/json": {"schema": {"type": "object", "properties": props}}}}}}}
doc = {"openapi": "3.0.0", "info": {"title": "Large", "version": "1"}, "paths": paths, "components": {"schemas": schemas}}
json.dump(doc, open(sys.argv[1], "w"), separators=(",", ":"))
out = []
emit(doc, 0, out)
open(sys.argv[2], "w").write("".join(out))
PY
ls -l "$work/big.json" "$work/big.yaml" | awk '{print $5, $9}'
printf 'big: %s\n' "$work/big.json" >"$work/big-json/.kivo/specs.yml"
printf 'big: %s\n' "$work/big.yaml" >"$work/big-yaml/.kivo/specs.yml"
: >"$work/big-json/.kivo/.specs-cache"
: >"$work/big-yaml/.kivo/.specs-cache"
echo "== reading and converting a 10 MB description (kivo --help and one of its commands, no cache)"
hyperfine -N --warmup 1 --runs "${BIG_RUNS:-5}" --export-markdown "$build_dir/bench-added-10mb.md" \
  -n big-json "env KIVO_CLI_USER_HOME_DIR=$work/big-json $kivo --help" \
  -n big-yaml "env KIVO_CLI_USER_HOME_DIR=$work/big-yaml $kivo --help" \
  -n big-json-command "env KIVO_CLI_USER_HOME_DIR=$work/big-json $kivo widgets7 update --help" \
  -n big-yaml-command "env KIVO_CLI_USER_HOME_DIR=$work/big-yaml $kivo widgets7 update --help"

large_description

published_description || true
