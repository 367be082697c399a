#!/usr/bin/env bash
# Checks the link-order list against the program it was linked into: every name in the list must
# be a symbol the program defines. A name that matches nothing orders nothing, so a list gone stale
# after a change to the start-up path would quietly lose what it is there for; the build fails
# instead, with the count and the names.
#   scripts/check-startup-order.sh <program> <list> [nm]
set -euo pipefail
program=$1 list=$2 nm=${3:-nm}
export LC_ALL=C
# The compiler numbers some names anew whenever their file changes: switch tables (CSWTCH.123)
# and the copies it makes of a function (.constprop.0, .isra.1, .part.2, .lto_priv.3). Those
# numbers are compared as one, so that an unrelated edit does not fail the build; the names
# around them are still checked.
numbers_as_one() { sed -E 's/\.[0-9]+/.N/g'; }
missing=$(comm -23 <(grep -v '^$' "$list" | numbers_as_one | sort -u) \
                   <("$nm" --defined-only "$program" | awk 'NF >= 3 {print $3}' | numbers_as_one | sort -u))
if [ -n "$missing" ]; then
  count=$(wc -l <<<"$missing")
  echo "$list: $count of its names match no symbol of $program:" >&2
  sed 's/^/  /' <<<"$missing" >&2
  echo "Write the list again with bench/startup_order.sh (it needs valgrind), or remove those names." >&2
  exit 1
fi
