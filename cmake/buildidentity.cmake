# The build folder's identity: the desktop shell's module binds to the
# program's own functions and data by name, so a program takes only the
# module of its own build folder; both carry the folder's identity, drawn
# once when the folder is configured, in the generated header
# tarno_buildidentity.h of <build folder>/generated.
if(NOT TARNO_BUILD_IDENTITY)
  string(RANDOM LENGTH 24 identity)
  set(TARNO_BUILD_IDENTITY ${identity} CACHE INTERNAL "The build folder's identity")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/buildidentity.h.in ${CMAKE_BINARY_DIR}/generated/tarno_buildidentity.h)
set(TARNO_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
