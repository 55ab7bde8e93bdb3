#!/usr/bin/env bash
# Runs the timing-sensitive tests (sockets, child programs, threads, the
# desktop under Xvfb) many times in a row while stress-ng keeps every core
# busy: a test that waits on a clock instead of on its event, or a race in
# the code, shows up here rather than on a busy CI machine.
#   scripts/stress.sh [runs] [build folder] [ctest label regex]
# Defaults: 20 runs, build/debug, the labels below. Each test runs until it
# fails or has passed `runs` times (ctest --repeat until-fail); the failures
# are listed at the end with their output in the build folder's
# Testing/Temporary/LastTest.log. Build the folder first (./test.sh or
# cmake --build). Extra ctest options: STRESS_CTEST_OPTS (e.g. "-R Desktop").
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-20}
dir=${2:-build/debug}
labels=${3:-'^(net|client|aclient|server|web|mail|qt|amac|users|startup)$'}
if ! command -v stress-ng >/dev/null; then
  echo "stress-ng is not installed (scripts/packages.txt lists it; scripts/deps.sh installs it)" >&2
  exit 2
fi
[ -d "$dir" ] || { echo "no build folder $dir" >&2; exit 2; }
# A worker on every core, at the tests' own priority: the tests compete
# for the processor as they do on a shared machine.
stress-ng --cpu 0 --quiet &
load=$!
trap 'kill "$load" 2>/dev/null || true; wait "$load" 2>/dev/null || true' EXIT
cd "$dir"
# shellcheck disable=SC2086
ctest -L "$labels" --repeat until-fail:"$runs" -j"$((2 * $(nproc)))" --timeout 900 \
  --output-on-failure ${STRESS_CTEST_OPTS:-}
