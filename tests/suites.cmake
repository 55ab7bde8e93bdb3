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
# Variables: TEST_EXECUTABLE, CTEST_FILE, LABEL, WORKING_DIR.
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
set(script "")
foreach(suite ${suites})
  string(STRIP "${suite}" suite)
  string(REGEX REPLACE "\\.$" "" suite "${suite}")
  set(name "${LABEL}.${suite}")
  string(APPEND script
    "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES LABELS [==[${LABEL}]==] WORKING_DIRECTORY [==[${WORKING_DIR}]==])\n")
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
