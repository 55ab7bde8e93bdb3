#!/usr/bin/env bash
# Installs what is missing, builds and runs every test (with the fuzz
# targets' replays of their seed corpora and of inputs derived from them,
# label "fuzz") and the storage engine's kill test with fresh seeds; prints
# the time of each phase at the end.
#   ./test.sh          debug build with assertions
#   ./test.sh asan     AddressSanitizer + UndefinedBehaviorSanitizer build
#   ./test.sh release  optimised build (-O2), as ./run.sh builds it
# The benchmarks are not built here (nothing here runs them): configure a
# build folder with -DTARNO_BENCH=ON for them. The fuzz targets are built
# here with the tests' own compiler and core and replay fixed inputs (in the
# asan build under the sanitizers), so every run checks the same inputs;
# searching for new ones under libFuzzer is fuzz/run.sh's job.
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)
kind=${1:-debug}
case "$kind" in
  debug) dir=build/debug; opts=(-DCMAKE_BUILD_TYPE=Debug) ;;
  asan)  dir=build/asan;  opts=(-DCMAKE_BUILD_TYPE=Debug -DTARNO_SANITIZE=ON) ;;
  release) dir=build/release; opts=(-DCMAKE_BUILD_TYPE=Release) ;;
  *) echo "usage: ./test.sh [debug|asan|release]" >&2; exit 2 ;;
esac

# Each phase's clock time and the processor time of the processes it
# waited for (user + system, all cores), printed when the script ends (also
# on failure). On a shared or a many-core machine the processor time is the
# steadier figure: divided by the core count it bounds a build's clock time.
phases=()
started=$SECONDS
phase_start=$SECONDS
tick=$(getconf CLK_TCK)
# The processor time of this shell's waited-for children, in ticks.
child_ticks() {
  local stat
  read -r -a stat </proc/$$/stat
  echo $((stat[15] + stat[16]))
}
phase_ticks=$(child_ticks)
phase() {
  local now
  now=$(child_ticks)
  phases+=("$(printf '%-28s %5ds  cpu %5ds' "$1" $((SECONDS - phase_start)) $(((now - phase_ticks) / tick)))")
  phase_start=$SECONDS
  phase_ticks=$now
}
report() {
  echo "== test.sh phase times ($kind; $(nproc) cores) =="
  for line in "${phases[@]}"; do echo "  $line"; done
  printf '  %-28s %5ds  cpu %5ds\n' total $((SECONDS - started)) $(($(child_ticks) / tick))
}

# The five slowest test suites and compile jobs of this run, printed at the
# end (also on failure), so that the next growth shows where it happens.
# Compile jobs: the build's lines of the build folder's .ninja_log (start
# and end in milliseconds, then the output), those it added in this run.
# Test suites: ctest's own log, when this run wrote it.
ninja_lines_before=0
slowest_since=$(mktemp)
slowest() {
  local log="$root/$dir/.ninja_log" tests="$root/$dir/Testing/Temporary/LastTest.log"
  if [ -f "$log" ]; then
    echo "== five slowest compile jobs (seconds) =="
    tail -n +"$((ninja_lines_before + 1))" "$log" | awk '!/^#/ && NF >= 4 {
        printf "  %7.1f  %s\n", ($2 - $1) / 1000, $4 }' | sort -rn | head -n 5
  fi
  # GoogleTest's own line at a suite's end ("[----------] 4 tests from
  # Suite (1234 ms total)") names it, whether CTest ran it alone or in its
  # whole program; the CTest test's name gives its label.
  if [ "$tests" -nt "$slowest_since" ]; then
    echo "== five slowest test suites (seconds) =="
    awk '/^[0-9]+\/[0-9]+ Test: / { label = $3; sub(/\..*/, "", label) }
         /^\[----------\] [0-9]+ tests? from .* \([0-9]+ ms total\)$/ {
           ms = $(NF - 2); sub(/^\(/, "", ms)
           printf "  %7.1f  %s.%s\n", ms / 1000, label, $5 }' "$tests" |
      sort -rn | head -n 5
  fi
  rm -f "$slowest_since"
}
# At the end (also on failure): the phase times, then the slowest jobs. The
# script keeps its own exit status: the reports run without -e and
# pipefail (head ending a pipeline early kills sort with SIGPIPE, which
# must neither fail a green run nor hide a red one's status).
on_exit() {
  local status=$?
  set +e +o pipefail
  report
  slowest
  exit "$status"
}
trap on_exit EXIT

# CI (CI set, as CI services set it) builds the debug program and its tests
# without debug information (-g0; asserts stay on): nobody steps through a
# CI build, and the backtraces of a crash name functions by the program's
# exported symbols, not by debug information. Measured on a test batch:
# about a tenth less processor time than with line tables (-g1); the
# objects and test programs are smaller too.
# The storage engine's files are compiled with -O1 (asserts stay on): the
# engine's test suites and every test that stores records then run about
# a third faster, for a few seconds more of compiling.
# CI compiles in larger batches (nobody rebuilds one file there): up to 16
# core files and 32 test files a compilation. Measured on the same files,
# one batch of 16 core files took about 2 processor-seconds less than two
# of 8, one batch of 16 test files about 9 less than two of 8 (a test
# batch first loads GoogleTest's precompiled header and parses the core
# headers its files include).
# CI's compilers collect their garbage only once a compilation's heap
# passes a gigabyte (GCC's default: at 128 MB, then each time the heap
# has doubled): a test batch spends about two thirds of its time
# generating the code of its test bodies (its headers, the precompiled
# one loaded, take about a second), and the collections were about a
# fourteenth of it. Measured on a CI build: the test batches 307 against
# 286 processor-seconds, the core's the same; the largest compilation's
# peak 1.3 GB instead of 1.1. Two compilations at once on a CI machine
# have room for that.
# CI runs each test once: CTest runs every test program but the desktop
# ones whole, one process for all its suites (TARNO_TEST_WHOLE_PROGRAMS,
# tests/CMakeLists.txt), and only the desktop programs and the suites of
# tests/whole_process_known.txt one process a suite. Elsewhere every suite
# runs in a process of its own (ctest -R engine.CursorModel repeats one),
# and then each program once more whole (below): twice the tests'
# processor time.
# The CI build fails on a compiler warning (-Werror).
whole_programs_in_ctest=OFF
werror=OFF
if [ "$kind" = debug ] && [ -n "${CI:-}" ]; then
  werror=ON
  opts+=("-DCMAKE_CXX_FLAGS_DEBUG=-g0 --param=ggc-min-heapsize=1048576" -DCMAKE_C_FLAGS_DEBUG=-g0 -DTARNO_TEST_DEBUG_INFO=
    -DTARNO_ENGINE_OPTIONS=-O1 -DTARNO_UNITY=16 -DTARNO_TEST_UNITY=32)
  whole_programs_in_ctest=ON
fi
opts+=(-DTARNO_TEST_WHOLE_PROGRAMS=$whole_programs_in_ctest -DTARNO_WERROR=$werror)

scripts/deps.sh
phase "packages"
cmake -S . -B "$dir" -G Ninja "${opts[@]}" -DTARNO_BENCH=OFF >/dev/null
[ -f "$dir/.ninja_log" ] && ninja_lines_before=$(wc -l <"$dir/.ninja_log")
cmake --build "$dir"
phase "build (program and tests)"
cd "$dir"
# The tests spend about half their time waiting (sockets, child programs,
# flushes to disk): twice as many run at once as there are cores keeps the
# cores busy. A failed whole program's output is long: its middle is cut,
# keeping the start and the end (GoogleTest's list of failed tests, or the
# test a crash stopped in).
ctest --output-on-failure -j"$((2 * $(nproc)))" --timeout 600 \
  --test-output-size-failed 2000000 --test-output-truncation middle
phase "tests"

# ---- Whole-process runs ----
# Each test program once more as one process running all its suites in
# order, besides the one-suite processes above: state that one suite
# leaves behind and a later one trips over (a cache, a global, a freed
# handle) shows only there. The desktop programs (test_qt, test_amac) are
# left out: their suites start a display server each. Suites listed in
# tests/whole_process_known.txt (known leaks, to be fixed) are left out
# of their program's run. The programs run side by side, as the suites
# above do; a failure shows the end of its output. In CI the CTest run
# above ran the programs whole already (and no suite alone but the
# desktop programs' and the known ones), so this phase is left out there.
if [ "$whole_programs_in_ctest" = OFF ]; then
whole_dir=whole-process
rm -rf "$whole_dir"
mkdir -p "$whole_dir"
whole_programs=()
for program in tests/test_*; do
  name=${program#tests/}
  case "$name" in test_qt|test_amac|*.*) continue ;; esac
  [ -f "$program" ] && [ -x "$program" ] || continue
  whole_programs+=("$name")
done
run_whole() {
  local skip
  skip=$(awk -v p="$1" '$1 == p { printf "%s%s.*", sep, $2; sep = ":" }' "$root/tests/whole_process_known.txt")
  (cd tests && timeout 900 "./$1" ${skip:+"--gtest_filter=-$skip"} >"../$whole_dir/$1.out" 2>&1) ||
    echo "$1" >>"$whole_dir/failed"
}
export -f run_whole
export whole_dir root
printf '%s\n' "${whole_programs[@]}" | xargs -P "$((2 * $(nproc)))" -I{} bash -c 'run_whole {}'
if [ -s "$whole_dir/failed" ]; then
  while read -r name; do
    grep -E '^\[  FAILED  \]' "$whole_dir/$name.out" >&2 || tail -n 40 "$whole_dir/$name.out" >&2
    echo "whole-process run of $name failed (output in $dir/$whole_dir/$name.out)" >&2
  done <"$whole_dir/failed"
  exit 1
fi
phase "tests, whole processes"
fi
# ---- end of the whole-process runs ----
# The kill test once more with a few fresh seeds, each run bounded in time;
# a failure names its seed (TARNO_KILL_SEED=<seed> repeats it).
for _ in 1 2 3; do
  seed=$(( (RANDOM << 15) | RANDOM ))
  if ! TARNO_KILL_SEED=$seed timeout 300 tests/test_engine \
      --gtest_filter='CrashTest.KilledOrPoweredOff*:CrashTest.BitmapMode*:JCrash.*Delayed*' >kill-test.out 2>&1 ||
     ! TARNO_KILL_SEED=$seed timeout 300 tests/test_server \
      --gtest_filter='JournaledServer.*' >>kill-test.out 2>&1; then
    tail -n 30 kill-test.out >&2
    echo "kill test failed with TARNO_KILL_SEED=$seed" >&2
    exit 1
  fi
done
phase "kill test seeds"
