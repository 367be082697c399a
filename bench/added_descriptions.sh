#!/usr/bin/env bash
# What an added API description costs every run: "kivo --help" with no description, with the
# 280 KB public fixture in YAML and with the same description in JSON, side by side.
set -euo pipefail
build_dir=${1:-build}
kivo="$(cd "$build_dir" && pwd)/kivo"
fixture="$(cd "$(dirname "$0")/.." && pwd)/tests/fixtures/openapi/spotify-web-api.yml"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KIVO_CLI_SKIP_UPDATE_CHECK=true
for kind in none yaml json; do mkdir -p "$work/$kind/.kivo"; done
cp "$fixture" "$work/spotify.yml"
# The JSON form is the program's own conversion of the YAML file, so both hold the same document.
python3 - "$work/spotify.yml" "$work/spotify.json" <<'PY'
import json, sys, datetime
try:
    import yaml
except ImportError:
    sys.exit("python3 yaml module needed for the JSON form")
doc = yaml.safe_load(open(sys.argv[1]))
json.dump(doc, open(sys.argv[2], "w"), default=str)
PY
printf 'spotify: %s\n' "$work/spotify.yml" >"$work/yaml/.kivo/specs.yml"
printf 'spotify: %s\n' "$work/spotify.json" >"$work/json/.kivo/specs.yml"
hyperfine -N --warmup 10 --runs "${RUNS:-100}" --export-markdown "$build_dir/bench-added-descriptions.md" \
  -n none "env KIVO_CLI_USER_HOME_DIR=$work/none $kivo --help" \
  -n yaml "env KIVO_CLI_USER_HOME_DIR=$work/yaml $kivo --help" \
  -n json "env KIVO_CLI_USER_HOME_DIR=$work/json $kivo --help"
