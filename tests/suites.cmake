# Run after a test program is built (cmake -P): lists its tests
# (--gtest_list_tests) and writes CTEST_FILE, which adds one CTest test per
# test suite of the program, named "<label>.<suite>" and running the
# suite's tests in one process (--gtest_filter=<suite>.*). A test process
# costs about a tenth of a processor-second to start (loading, relocating,
# registering the tests) while most tests take far less: one process a
# suite rather than one a test keeps that cost to a few hundred starts.
# Each test still sets up and tears down its own fixture, as in any run of
# the whole program. A failure names the suite; its output names the test
# (and, for a table of rows, the row).
#
# With WHOLE_PROGRAM on, the program is one CTest test instead,
# "<label>.whole", running all its suites in one process, but for the
# suites KNOWN_FILE lists for it ("<program> <suite>" lines): those stay
# tests of their own (see tests/CMakeLists.txt, TARNO_TEST_WHOLE_PROGRAMS).
#
# Variables: TEST_EXECUTABLE, CTEST_FILE, LABEL, WORKING_DIR, WHOLE_PROGRAM,
# KNOWN_FILE.
cmake_policy(VERSION 3.25)
execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIR}"
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE status
  TIMEOUT 60)
if(NOT status EQUAL 0)
  file(REMOVE "${CTEST_FILE}")
  message(FATAL_ERROR "listing the tests of ${TEST_EXECUTABLE} failed (${status}):\n${listing}")
endif()
# Parameter and type comments ("  # GetParam() = ...") may hold any byte.
string(REGEX REPLACE "[ ]+#[^\n]*" "" listing "${listing}")
string(REGEX MATCHALL "(^|\n)[^ \n][^\n]*\\." suites "${listing}")
set(alone "")
if(WHOLE_PROGRAM)
  get_filename_component(program "${TEST_EXECUTABLE}" NAME)
  file(STRINGS "${KNOWN_FILE}" known REGEX "^${program} ")
  foreach(line ${known})
    string(REGEX REPLACE "^[^ ]+ +" "" line "${line}")
    list(APPEND alone "${line}")
  endforeach()
endif()
set(script "")
set(left_out "")
foreach(suite ${suites})
  string(STRIP "${suite}" suite)
  string(REGEX REPLACE "\\.$" "" suite "${suite}")
  if(WHOLE_PROGRAM AND NOT suite IN_LIST alone)
    continue()
  endif()
  list(APPEND left_out "${suite}.*")
  set(name "${LABEL}.${suite}")
  string(APPEND script
    "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES LABELS [==[${LABEL}]==] WORKING_DIRECTORY [==[${WORKING_DIR}]==])\n")
endforeach()
if(WHOLE_PROGRAM)
  # The program's run, bounded as a long one; CTest starts the runs with
  # the most tests first (the longest, as a rule), so the last to end is
  # not a large one started late.
  string(REGEX MATCHALL "\n  [^\n]+" tests "${listing}")
  list(LENGTH tests count)
  set(filter "")
  if(left_out)
    string(REPLACE ";" ":" filter "${left_out}")
    set(filter " [==[--gtest_filter=-${filter}]==]")
  endif()
  set(name "${LABEL}.whole")
  string(APPEND script
    "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==]${filter})\n"
    "set_tests_properties([==[${name}]==] PROPERTIES LABELS [==[${LABEL}]==] WORKING_DIRECTORY [==[${WORKING_DIR}]==]"
    " TIMEOUT 900 COST ${count})\n")
endif()
file(WRITE "${CTEST_FILE}" "${script}")
