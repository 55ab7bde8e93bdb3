# The fuzz targets built into the program's own build (g++, the test
# build's core, no libFuzzer): each links fuzz/replay.cpp, which runs the
# target's seed corpus and a fixed set of inputs derived from it, and runs
# as a test with the label "fuzz" (ctest -L fuzz). The same inputs on every
# run, so CI does not depend on a random search; in the sanitizer build
# (TARNO_SANITIZE) the core is instrumented and overruns are found too.
# Longer searches for new inputs: fuzz/run.sh (clang, libFuzzer).
option(TARNO_FUZZ_REPLAY "Build the fuzz targets' replay programs and run them as tests" ON)
if(NOT TARNO_FUZZ_REPLAY)
  return()
endif()

set(TARNO_FUZZ_TARGETS xml json mime record_unpack journal qob qsl_eval wire frame reception opentcp)
list(APPEND TARNO_FUZZ_TARGETS txt text textbackup recid http_request rfc822 rest_args rowrequest smtp_reply attach http_reply panelrows vcard)
list(APPEND TARNO_FUZZ_TARGETS rlreply datalist)
add_library(tarno_fuzz_replay OBJECT ${CMAKE_SOURCE_DIR}/fuzz/replay.cpp)
foreach(name ${TARNO_FUZZ_TARGETS})
  add_executable(replay_${name} ${CMAKE_SOURCE_DIR}/fuzz/${name}_fuzz.cpp $<TARGET_OBJECTS:tarno_fuzz_replay>)
  target_link_libraries(replay_${name} PRIVATE tarno_aclient tarno_amain tarno_amac)
  target_compile_definitions(replay_${name} PRIVATE TARNO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # Line tables only, as the test files.
  target_compile_options(replay_${name} PRIVATE $<$<CONFIG:Debug>:-g1>)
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
  add_test(NAME fuzz_replay.${name} COMMAND replay_${name} --copies ${copies} ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
  set_tests_properties(fuzz_replay.${name} PROPERTIES LABELS fuzz TIMEOUT 600)
endforeach()
