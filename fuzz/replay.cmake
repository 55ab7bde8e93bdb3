# The fuzz targets built into the program's own build (g++, the test
# build's core, no libFuzzer): one program, fuzz/replay.cpp, runs a
# target's seed corpus and a fixed set of inputs derived from it; each
# target runs as a test with the label "fuzz" (ctest -L fuzz). The same
# inputs on every run, so CI does not depend on a random search; in the
# sanitizer build (TARNO_SANITIZE) the core is instrumented and overruns
# are found too.
# Longer searches for new inputs: fuzz/run.sh (clang, libFuzzer).
option(TARNO_FUZZ_REPLAY "Build the fuzz targets' replay program and run it as tests" ON)
if(NOT TARNO_FUZZ_REPLAY)
  return()
endif()

set(TARNO_FUZZ_TARGETS xml json mime record_unpack journal qob qsl_eval wire frame reception opentcp)
list(APPEND TARNO_FUZZ_TARGETS txt text textbackup recid http_request rfc822 rest_args rowrequest smtp_reply attach http_reply panelrows vcard)
list(APPEND TARNO_FUZZ_TARGETS rlreply datalist push tablelayout picturetable)
# One program holds every target (its first argument names the one to
# run): one link of the core instead of one a target. Each target file
# keeps the entry points libFuzzer calls, renamed here to names of its own.
set(replay_table ${CMAKE_BINARY_DIR}/fuzz_replay_targets.cpp)
set(table "")
string(APPEND table "// Made by fuzz/replay.cmake: the fuzz targets of the replay program.\n"
  "#include \"replay_targets.h\"\n")
set(rows "")
set(replay_sources ${CMAKE_SOURCE_DIR}/fuzz/replay.cpp ${replay_table})
foreach(name ${TARNO_FUZZ_TARGETS})
  set(src ${CMAKE_SOURCE_DIR}/fuzz/${name}_fuzz.cpp)
  list(APPEND replay_sources ${src})
  set_source_files_properties(${src} PROPERTIES COMPILE_DEFINITIONS
    "LLVMFuzzerInitialize=TarnoFuzzInit_${name};LLVMFuzzerTestOneInput=TarnoFuzzRun_${name}")
  string(APPEND table "extern \"C\" int TarnoFuzzInit_${name}(int*, char***);\n"
    "extern \"C\" int TarnoFuzzRun_${name}(const uint8_t*, size_t);\n")
  string(APPEND rows "    {\"${name}\", TarnoFuzzInit_${name}, TarnoFuzzRun_${name}},\n")
endforeach()
string(APPEND table "const ReplayTarget kReplayTargets[] = {\n${rows}    {nullptr, nullptr, nullptr},\n};\n")
file(CONFIGURE OUTPUT ${replay_table} CONTENT "${table}")
add_executable(fuzz_replay ${replay_sources})
target_include_directories(fuzz_replay PRIVATE ${CMAKE_SOURCE_DIR}/fuzz)
target_link_libraries(fuzz_replay PRIVATE tarno_aclient tarno_amain tarno_amac)
target_compile_definitions(fuzz_replay PRIVATE TARNO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
# Line tables only, as the test files.
target_compile_options(fuzz_replay PRIVATE $<$<CONFIG:Debug>:-g1>)
foreach(name ${TARNO_FUZZ_TARGETS})
  # 2,000 derived inputs a seed (each target's run takes a second or two);
  # the object loader writes and maps a file per input, so it takes fewer.
  set(copies 2000)
  if(name STREQUAL qob)
    set(copies 200)
  endif()
  # Attachment inputs write and read files in a scratch folder.
  if(name STREQUAL attach)
    set(copies 300)
  endif()
  # Each text-backup input is imported nine times into a database.
  if(name STREQUAL textbackup)
    set(copies 100)
  endif()
  add_test(NAME fuzz_replay.${name}
    COMMAND fuzz_replay --target ${name} --copies ${copies} ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
  set_tests_properties(fuzz_replay.${name} PROPERTIES LABELS fuzz TIMEOUT 600)
endforeach()
