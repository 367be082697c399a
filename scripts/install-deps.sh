#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking kivo needs.
# Run as root it installs what is missing; otherwise it prints the command to run.
set -euo pipefail

PACKAGES=(
  build-essential g++ cmake ninja-build pkg-config git lld
  libboost1.81-dev libssl-dev
  nlohmann-json3-dev libyaml-dev zlib1g-dev libutf8proc-dev libre2-dev
  libgumbo-dev libarchive-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  nodejs npm tinyproxy hyperfine tmux ca-certificates openssl bash-completion valgrind zsh fish
  util-linux
)
# Optional sets, installed only when named: `install-deps.sh fuzz` adds the compiler of the fuzz
# harnesses (clang 14 cannot compile <expected>; 19 can) and its libFuzzer runtime.
if [ "${1:-}" = fuzz ]; then
  PACKAGES=(clang-19 libclang-rt-19-dev)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# nodejs from another repository already provides npm; don't ask for Debian's.
if [ ${#missing[@]} -gt 0 ] && command -v npm >/dev/null 2>&1; then
  tmp=()
  for p in "${missing[@]}"; do [ "$p" = npm ] || tmp+=("$p"); done
  missing=("${tmp[@]+"${tmp[@]}"}")
fi
if [ ${#missing[@]} -gt 0 ] && command -v node >/dev/null 2>&1; then
  tmp=()
  for p in "${missing[@]}"; do [ "$p" = nodejs ] || tmp+=("$p"); done
  missing=("${tmp[@]+"${tmp[@]}"}")
fi

[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "kivo needs these packages; run as root:" >&2
  echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
