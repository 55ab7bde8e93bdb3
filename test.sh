#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
#   ./test.sh          debug build with assertions
#   ./test.sh asan     AddressSanitizer + UndefinedBehaviorSanitizer build
#   ./test.sh release  optimised build (-O2), as ./run.sh builds it
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)
scripts/deps.sh
kind=${1:-debug}
case "$kind" in
  debug) dir=build/debug; opts=(-DCMAKE_BUILD_TYPE=Debug) ;;
  asan)  dir=build/asan;  opts=(-DCMAKE_BUILD_TYPE=Debug -DTARNO_SANITIZE=ON) ;;
  release) dir=build/release; opts=(-DCMAKE_BUILD_TYPE=Release) ;;
  *) echo "usage: ./test.sh [debug|asan|release]" >&2; exit 2 ;;
esac
cmake -S . -B "$dir" -G Ninja "${opts[@]}" >/dev/null
cmake --build "$dir"
cd "$dir"
ctest --output-on-failure -j"$(nproc)" --timeout 600
# The kill test once more with a few fresh seeds, each run bounded in time;
# a failure names its seed (TARNO_KILL_SEED=<seed> repeats it).
for _ in 1 2 3; do
  seed=$(( (RANDOM << 15) | RANDOM ))
  if ! TARNO_KILL_SEED=$seed timeout 300 tests/test_engine \
      --gtest_filter='CrashTest.KilledOrPoweredOff*:CrashTest.BitmapMode*' >kill-test.out 2>&1; then
    tail -n 30 kill-test.out >&2
    echo "kill test failed with TARNO_KILL_SEED=$seed" >&2
    exit 1
  fi
done
# The parsers of outside text under libFuzzer, a short fixed run each.
"$root/fuzz/run.sh"
