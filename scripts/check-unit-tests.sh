#!/usr/bin/env bash
# Runs the unit and in-process tests of a build folder (ctest -L unit) unless they passed last
# time on the same programs, sources and environment: a `make check` with no change since a
# passing one says so and runs nothing. CHECK_AGAIN=1 runs them anyway.
#   scripts/check-unit-tests.sh <build folder> <jobs>
set -euo pipefail
build_dir=$1 jobs=$2
passed="$build_dir/.unit-tests-passed"
# What the tests' outcome depends on: the programs they run, the sources and fixtures of the
# checkout (the commit, the changes to it and the files not yet added), and the environment
# the tests read.
state() {
  stat -c '%n %s %i %y' "$build_dir"/kivo "$build_dir"/kivo_unit_tests "$build_dir"/kivo_marked_bytes_scalar_tests \
    "$build_dir"/CTestTestfile.cmake
  git rev-parse HEAD
  git diff HEAD --binary
  git ls-files --others --exclude-standard -z | xargs -0 -r stat -c '%n %s %i %y'
  env | grep -E '^(CI|KIVO_[A-Z_]*|https?_proxy|HTTPS?_PROXY|no_proxy|NO_PROXY|TMPDIR|HOME)=' | sort
}
now=$(state | sha256sum | cut -d' ' -f1)
if [ "${CHECK_AGAIN:-}" != 1 ] && [ -f "$passed" ] && [ "$(cat "$passed")" = "$now" ]; then
  echo "The unit tests passed on these programs and sources already (CHECK_AGAIN=1 runs them again)."
  exit 0
fi
rm -f "$passed"
(cd "$build_dir" && ctest --output-on-failure -j "$jobs" -L '^unit$')
echo "$now" >"$passed"
