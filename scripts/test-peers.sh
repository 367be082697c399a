#!/usr/bin/env bash
# Prepares the real peers that some tests talk to (installed into the build folder, so a clean
# clone sets them up again). Each test starts and stops its own peer on a free loopback port.
set -euo pipefail
build_dir=${1:-build}
peers="$build_dir/test-peers"
mkdir -p "$peers"
if [ -f tests/peers/package.json ]; then
  if [ ! -d "$peers/node_modules" ] || ! cmp -s tests/peers/package.json "$peers/package.json"; then
    cp tests/peers/package.json "$peers/package.json"
    (cd "$peers" && npm install --no-audit --no-fund --loglevel=error >/dev/null)
  fi
fi
