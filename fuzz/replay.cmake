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
list(APPEND TARNO_FUZZ_TARGETS rlreply datalist push tablelayout picturetable sync import_tags repobj preflight syncinit planner ami_stream callitem qob_walk nt7000)
list(APPEND TARNO_FUZZ_TARGETS qsldiff macro)
list(APPEND TARNO_FUZZ_TARGETS repgen_def)
list(APPEND TARNO_FUZZ_TARGETS vijournal ft)
list(APPEND TARNO_FUZZ_TARGETS image bi_request printrecord handset_line opentcp_records)
list(APPEND TARNO_FUZZ_TARGETS decrypt_file symbol_info webclient_register dbfile http_intake journal_replay)
list(APPEND TARNO_FUZZ_TARGETS sip_guard)
# One program holds every target (its first argument names the one to
# run): one link of the core instead of one a target. Each target file
# keeps the entry points libFuzzer calls, renamed here to names of its own.
set(replay_table ${CMAKE_BINARY_DIR}/fuzz_replay_targets.cpp)
set(table "")
string(APPEND table "// Made by fuzz/replay.cmake: the fuzz targets of the replay program.\n"
  "#include \"replay_targets.h\"\n")
set(rows "")
set(replay_sources ${CMAKE_SOURCE_DIR}/fuzz/replay.cpp ${replay_table})
set(target_sources "")
foreach(name ${TARNO_FUZZ_TARGETS})
  list(APPEND target_sources ${CMAKE_SOURCE_DIR}/fuzz/${name}_fuzz.cpp)
  string(APPEND table "extern \"C\" int TarnoFuzzInit_${name}(int*, char***);\n"
    "extern \"C\" int TarnoFuzzRun_${name}(const uint8_t*, size_t);\n")
  string(APPEND rows "    {\"${name}\", TarnoFuzzInit_${name}, TarnoFuzzRun_${name}},\n")
endforeach()
string(APPEND table "const ReplayTarget kReplayTargets[] = {\n${rows}    {nullptr, nullptr, nullptr},\n};\n")
file(CONFIGURE OUTPUT ${replay_table} CONTENT "${table}")
add_executable(fuzz_replay ${replay_sources})
# A target file spends nearly all its compile time in the headers it
# includes (about 460 of them), so in a unity build (TARNO_UNITY above 1)
# the targets compile in as few batches as the rule of the core's batches
# allows (cmake/unity.cmake: no two files that define a name alike): one
# batch reads those headers once for all of them. Each file's
# entry points get its own names in the batch source, around its include;
# the file alone (TARNO_UNITY 0 or 1) gets them as definitions. A batch
# source includes its files, so a change to one rebuilds its batch.
# The RFC 822 target sees both header-word tables (the MIME reader's and
# the RFC 822 parsers'), whose look-ups share a name: it compiles alone.
set(alone_targets rfc822)
if(TARNO_UNITY GREATER 1)
  set(grouped "")
  foreach(name ${TARNO_FUZZ_TARGETS})
    if(NOT name IN_LIST alone_targets)
      list(APPEND grouped ${CMAKE_SOURCE_DIR}/fuzz/${name}_fuzz.cpp)
    endif()
  endforeach()
  list(LENGTH grouped fuzz_count)
  tarno_unity_groups(fuzz_replay ${fuzz_count} "${grouped}" "LLVMFuzzerInitialize;LLVMFuzzerTestOneInput")
  # Only the groups are wanted here: the batch sources are written below,
  # since a file's own definitions would keep it out of CMake's batches.
  set_target_properties(fuzz_replay PROPERTIES UNITY_BUILD OFF)
  set(batches "")
  foreach(name ${TARNO_FUZZ_TARGETS})
    set(src ${CMAKE_SOURCE_DIR}/fuzz/${name}_fuzz.cpp)
    set(group fuzz_alone_${name})
    if(NOT name IN_LIST alone_targets)
      get_source_file_property(group ${src} TARGET_DIRECTORY fuzz_replay UNITY_GROUP)
    endif()
    if(NOT group IN_LIST batches)
      list(APPEND batches ${group})
      set(batch_${group} "// Made by fuzz/replay.cmake: one batch of fuzz targets.\n")
    endif()
    string(APPEND batch_${group} "#define LLVMFuzzerInitialize TarnoFuzzInit_${name}\n"
      "#define LLVMFuzzerTestOneInput TarnoFuzzRun_${name}\n#include \"${src}\"\n"
      "#undef LLVMFuzzerInitialize\n#undef LLVMFuzzerTestOneInput\n")
  endforeach()
  foreach(group ${batches})
    set(batch_file ${CMAKE_BINARY_DIR}/fuzz_replay_${group}.cpp)
    file(CONFIGURE OUTPUT ${batch_file} CONTENT "${batch_${group}}")
    target_sources(fuzz_replay PRIVATE ${batch_file})
  endforeach()
else()
  foreach(name ${TARNO_FUZZ_TARGETS})
    set(src ${CMAKE_SOURCE_DIR}/fuzz/${name}_fuzz.cpp)
    set_source_files_properties(${src} PROPERTIES COMPILE_DEFINITIONS
      "LLVMFuzzerInitialize=TarnoFuzzInit_${name};LLVMFuzzerTestOneInput=TarnoFuzzRun_${name}")
    target_sources(fuzz_replay PRIVATE ${src})
  endforeach()
endif()
target_include_directories(fuzz_replay PRIVATE ${CMAKE_SOURCE_DIR}/fuzz)
target_link_libraries(fuzz_replay PRIVATE tarno_aclient tarno_amain tarno_shell)
target_compile_definitions(fuzz_replay PRIVATE TARNO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
# The debug information of the test files (TARNO_TEST_DEBUG_INFO).
target_compile_options(fuzz_replay PRIVATE ${TARNO_TEST_DEBUG_INFO})
foreach(name ${TARNO_FUZZ_TARGETS})
  # 2,000 derived inputs a seed (each target's run takes a second or two);
  # the object loader and the symbol tool write and map a file per input, so
  # they take fewer.
  set(copies 2000)
  if(name STREQUAL qob OR name STREQUAL symbol_info)
    set(copies 200)
  endif()
  # Each unpacker input is written as the file the option reads.
  if(name STREQUAL decrypt_file)
    set(copies 300)
  endif()
  # Attachment inputs write and read files in a scratch folder.
  if(name STREQUAL attach)
    set(copies 300)
  endif()
  # Each macro input is written as the file the player reads.
  if(name STREQUAL macro)
    set(copies 300)
  endif()
  # Each handset input may store a contact and its sync record, or check a
  # log-in's password.
  if(name STREQUAL handset_line)
    set(copies 200)
  endif()
  # Each line-command input runs up to eight commands on a database.
  if(name STREQUAL opentcp_records)
    set(copies 300)
  endif()
  # Each database input is written as the file, opened, checked and read
  # through every index.
  if(name STREQUAL dbfile)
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
