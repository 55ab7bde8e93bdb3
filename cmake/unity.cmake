# Unity builds with batches chosen by the names the files define.
#
# Files keep their helpers file-local (anonymous namespaces, statics), and
# two files may name theirs alike: such files go to different batches. The
# names a file defines at file level are read from the lines that start in
# column 0 (types, functions, variables, aliases, macros, the enumerators
# of a plain enum). A file may also define for itself a name that a header
# it does not include declares (its own Text beside a header's Text): it
# cannot share a batch with a file that sees that header, directly or
# through another. tarno_unity_headers reads the headers once;
# tarno_unity_groups(target size srcs [renamed [prefix]]) puts each of srcs
# into the first batch of target with room where none of this happens; the
# names in the list renamed are ones the batch source renames per file. The
# batches are named <prefix>_<n> (prefix: the target's name), so that a set
# of files grouped on its own keeps to batches of its own.
#
# Each batch costs its compilation's start (a test batch loads GoogleTest's
# precompiled header and parses the core headers again): configure with
# -DTARNO_UNITY_EXPLAIN=ON to see why a file is kept out of its target's
# first batch (name:<a name both define>, taken:<a name taken in from a
# namespace>, redef:/seen:<a header whose name one of them defines>), and
# give the file's own helper a name of its own.
#
# What the rule cannot see (a name that only a macro makes, a file-level
# name indented) shows as a compile error naming both files: rename the
# file's own helper, or set SKIP_UNITY_BUILD_INCLUSION on the file.

option(TARNO_UNITY_EXPLAIN "Print why a file does not share its target's first unity batch" OFF)

# Quoted includes are looked for beside the file and in these folders.
set(unity_include_dirs ${CMAKE_SOURCE_DIR}/amain ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)

# The names text defines at file level (the lines that start in column 0).
function(tarno_names_in text out)
  set(stop TEST TEST_F TEST_P TYPED_TEST INSTANTIATE_TEST_SUITE_P namespace using template typedef return
    static const constexpr inline struct class enum union extern void int bool auto main)
  string(REGEX MATCHALL "\n(struct|class|enum class|enum|union) [A-Za-z_][A-Za-z_0-9]*" types "${text}")
  string(REGEX MATCHALL "\n[A-Za-z_][^\n(={@]*[ *&][A-Za-z_][A-Za-z_0-9]* *[(={@]" decls "${text}")
  # A variable whose type's template arguments hold parentheses
  # (std::function<int(int)> g_answer;).
  string(REGEX MATCHALL "\n[A-Za-z_][^\n(={@<]*<[^\n={@]*>[ *&]*[A-Za-z_][A-Za-z_0-9]* *[={@]" typed "${text}")
  list(APPEND decls ${typed})
  # A namespace alias is read with the names taken in (below).
  list(FILTER decls EXCLUDE REGEX "^.(struct|class|enum|union|using namespace|namespace) ")
  # A variable defined with its type: "} g_pending;" closes "struct {".
  string(REGEX MATCHALL "\n} *[A-Za-z_][A-Za-z_0-9]* *[(={@]" tails "${text}")
  list(APPEND decls ${tails})
  string(REGEX MATCHALL "\n#define [A-Za-z_][A-Za-z_0-9]*" macros "${text}")
  # The enumerators of a plain enum are names of the enclosing scope.
  string(REGEX MATCHALL "\nenum[^{}()]*{[^}]*}" enums "${text}")
  list(FILTER enums EXCLUDE REGEX "^.enum (class|struct) ")
  set(enumerators "")
  foreach(block ${enums})
    string(REGEX REPLACE "^[^{]*{" "" block "${block}")
    string(REGEX REPLACE "//[^\n]*" "" block "${block}")
    string(REGEX MATCHALL "[A-Za-z_][A-Za-z_0-9]* *[=,}]" found "${block}")
    foreach(m ${found})
      string(REGEX MATCH "^[A-Za-z_][A-Za-z_0-9]*" m "${m}")
      list(APPEND enumerators "\n${m}(")
    endforeach()
  endforeach()
  set(names "")
  foreach(m ${types} ${decls} ${macros} ${enumerators})
    string(REGEX REPLACE "[ *&]*[(={@]$" "" m "${m}")
    string(REGEX MATCH "[A-Za-z_][A-Za-z_0-9]*$" name "${m}")
    if(name AND NOT name IN_LIST stop)
      list(APPEND names ${name})
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# A file's names (out), the names taken in from a namespace one by one
# (out_taken: using testtext::P), the project headers it includes
# (out_headers) and, as "ns:<name>", the namespaces it works in or takes
# in whole (out_spaces: namespace X {, using namespace X). For a header,
# the names it declares inside a namespace are not its own names: they
# are listed as "<namespace>:<name>" (out_spaced), since they meet only
# the files that take that namespace in.
function(tarno_defined_names file out)
  file(READ ${file} text)
  # Every line, the first too, starts after a line end.
  string(PREPEND text "\n")
  # A raw string's lines are text, not declarations (a QSL source's
  # "GLOBAL PROCEDURE CheckMail(" in column 0): they are left out.
  set(kept "")
  while(TRUE)
    string(FIND "${text}" "R\"(" begin)
    if(begin EQUAL -1)
      break()
    endif()
    math(EXPR open "${begin} + 3")
    string(SUBSTRING "${text}" 0 ${open} head)
    string(SUBSTRING "${text}" ${open} -1 text)
    string(APPEND kept "${head}")
    # R"( in the middle of a name or closing another string is no raw string.
    if(head MATCHES "[A-Za-z0-9_\"]R\"[(]$")
      continue()
    endif()
    string(FIND "${text}" ")\"" end)
    if(end EQUAL -1)
      break()
    endif()
    string(SUBSTRING "${text}" ${end} -1 text)
  endwhile()
  set(text "${kept}${text}")
  # Semicolons would split the text as a list and square brackets would
  # keep list items together: "@" and "(" stand for them.
  string(REPLACE ";" "@" text "${text}")
  string(REPLACE "[" "(" text "${text}")
  string(REPLACE "]" ")" text "${text}")
  set(spaced "")
  set(spaces "")
  set(local "")
  if(file MATCHES "\\.h$")
    while(text MATCHES "\nnamespace ([A-Za-z_][A-Za-z_0-9]*) {")
      set(space ${CMAKE_MATCH_1})
      string(FIND "${text}" "\nnamespace ${space} {" begin)
      string(SUBSTRING "${text}" ${begin} -1 rest)
      string(LENGTH "\nnamespace ${space} {" opening)
      string(SUBSTRING "${rest}" ${opening} -1 rest)
      string(FIND "${rest}" "\n}  // namespace ${space}" end)
      if(end EQUAL -1)
        set(block "${rest}")
        set(rest "")
      else()
        string(SUBSTRING "${rest}" 0 ${end} block)
        string(SUBSTRING "${rest}" ${end} -1 rest)
        string(REGEX REPLACE "^\n}  // namespace [A-Za-z_0-9]*" "" rest "${rest}")
      endif()
      tarno_names_in("${block}" inner)
      foreach(name ${inner})
        list(APPEND spaced "${space}:${name}")
      endforeach()
      string(SUBSTRING "${text}" 0 ${begin} text)
      string(APPEND text "${rest}")
    endwhile()
  else()
    string(REGEX MATCHALL "\n(using namespace [A-Za-z_][A-Za-z_0-9:]*@|namespace [A-Za-z_][A-Za-z_0-9]* {)" found "${text}")
    foreach(m ${found})
      string(REGEX REPLACE "^.(using )?namespace ([A-Za-z_0-9:]*).*$" "ns:\\2" m "${m}")
      list(APPEND spaces ${m})
    endforeach()
    # The file's own names: those of its anonymous namespaces and statics.
    set(rest "${text}\n")
    set(unnamed "")
    while(TRUE)
      string(FIND "${rest}" "\nnamespace {" begin)
      if(begin EQUAL -1)
        break()
      endif()
      string(SUBSTRING "${rest}" ${begin} -1 rest)
      string(FIND "${rest}" "\n}  // namespace\n" end)
      if(end EQUAL -1)
        string(APPEND unnamed "${rest}")
        break()
      endif()
      string(SUBSTRING "${rest}" 0 ${end} block)
      string(APPEND unnamed "${block}")
      math(EXPR end "${end} + 1")
      string(SUBSTRING "${rest}" ${end} -1 rest)
    endwhile()
    tarno_names_in("${unnamed}" local)
    string(REGEX MATCHALL "\nstatic [^\n(={@]*[ *&][A-Za-z_][A-Za-z_0-9]* *[(={@]" statics "${text}")
    string(REGEX MATCHALL "\nstatic [^\n(={@<]*<[^\n={@]*>[ *&]*[A-Za-z_][A-Za-z_0-9]* *[={@]" typed "${text}")
    list(APPEND statics ${typed})
    foreach(m ${statics})
      string(REGEX REPLACE "[ *&]*[(={@]$" "" m "${m}")
      string(REGEX MATCH "[A-Za-z_][A-Za-z_0-9]*$" name "${m}")
      list(APPEND local ${name})
    endforeach()
  endif()
  tarno_names_in("${text}" names)
  string(REGEX MATCHALL "\nusing [A-Za-z_:]*::[A-Za-z_][A-Za-z_0-9]*" usings "${text}")
  string(REGEX MATCHALL "\n#include \"[^\"]+\"" includes "${text}")
  # A name taken in from a namespace (using testtext::P) clashes with a
  # file's own of that name, but not with the shared one. It is kept
  # qualified ("testtext::P"): two files may take in the same name from
  # the same namespace (a using-declaration may be repeated).
  set(taken "")
  foreach(m ${usings})
    string(REGEX REPLACE "^\nusing (::)?" "" qualified "${m}")
    list(APPEND taken "${qualified}")
  endforeach()
  # So is a namespace alias, as "<namespace>::<alias>": files that give the
  # same namespace the same alias share a batch (an alias may be defined
  # again for the namespace it names).
  string(REGEX MATCHALL "\nnamespace [A-Za-z_][A-Za-z_0-9]* = (::)?[A-Za-z_][A-Za-z_0-9:]*@" aliases "${text}")
  foreach(m ${aliases})
    string(REGEX REPLACE "^\nnamespace ([A-Za-z_0-9]*) = (::)?([A-Za-z_0-9:]*)@$" "\\3::\\1" qualified "${m}")
    list(APPEND taken "${qualified}")
  endforeach()
  # The headers of the project it includes.
  get_filename_component(here ${file} DIRECTORY)
  set(headers "")
  foreach(m ${includes})
    string(REGEX REPLACE "^\n#include \"(.*)\"$" "\\1" inc "${m}")
    foreach(base ${here} ${unity_include_dirs})
      get_filename_component(path ${base}/${inc} ABSOLUTE)
      if(DEFINED names_of_${path})
        list(APPEND headers ${path})
        break()
      endif()
    endforeach()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
  set(${out}_taken "${taken}" PARENT_SCOPE)
  set(${out}_headers "${headers}" PARENT_SCOPE)
  set(${out}_spaced "${spaced}" PARENT_SCOPE)
  set(${out}_spaces "${spaces}" PARENT_SCOPE)
  set(${out}_local "${local}" PARENT_SCOPE)
endfunction()

# Reads the names each header declares and the headers it includes,
# directly or through another (names_of_<header>, closure_of_<header>), and
# for each name the headers that declare it (headers_naming_<name>).
macro(tarno_unity_headers)
  set(unity_headers ${ARGN})
  foreach(header ${unity_headers})
    set(names_of_${header} "")
  endforeach()
  foreach(header ${unity_headers})
    tarno_defined_names(${header} names)
    set(names_of_${header} ${names})
    set(includes_of_${header} ${names_headers})
    list(REMOVE_DUPLICATES names)
    foreach(name ${names})
      list(APPEND headers_naming_${name} ${header})
    endforeach()
    foreach(pair ${names_spaced})
      string(REGEX REPLACE ":.*$" "" space "${pair}")
      string(REGEX REPLACE "^.*:" "" name "${pair}")
      if(NOT "ns:${space}" IN_LIST headers_naming_${name})
        list(APPEND headers_naming_${name} "ns:${space}")
      endif()
    endforeach()
  endforeach()
  foreach(header ${unity_headers})
    set(closure ${includes_of_${header}})
    set(i 0)
    list(LENGTH closure n)
    while(i LESS n)
      list(GET closure ${i} next)
      foreach(more ${includes_of_${next}})
        if(NOT more IN_LIST closure AND NOT more STREQUAL header)
          list(APPEND closure ${more})
        endif()
      endforeach()
      list(LENGTH closure n)
      math(EXPR i "${i} + 1")
    endwhile()
    set(closure_of_${header} ${closure})
  endforeach()
endmacro()

function(tarno_unity_groups target size srcs)
  set(prefix ${target})
  if(ARGC GREATER 4)
    set(prefix ${ARGV4})
  endif()
  set(count 0)
  foreach(src ${srcs})
    tarno_defined_names(${src} names)
    # Names that the batch source gives each file a name of its own for
    # (the fuzz targets' entry points) do not keep files apart.
    if(ARGC GREATER 3 AND NOT "${ARGV3}" STREQUAL "")
      list(REMOVE_ITEM names ${ARGV3})
    endif()
    # The headers the file sees, and those that declare a name it defines
    # for itself.
    set(sees ${names_headers} ${names_spaces})
    foreach(header ${names_headers})
      list(APPEND sees ${closure_of_${header}})
    endforeach()
    # A name of its own hides a header's name of the same for the files
    # after it in the batch, whether or not it sees the header; a public
    # one can only be the header's (or, where it does not see the header,
    # another).
    set(redefines "")
    foreach(name ${names})
      foreach(header ${headers_naming_${name}})
        if(NOT header IN_LIST redefines AND (name IN_LIST names_local OR NOT header IN_LIST sees))
          list(APPEND redefines ${header})
        endif()
      endforeach()
    endforeach()
    # The names taken in, bare: each clashes with a file's own of that
    # name and with the same name taken in from another namespace.
    set(taken_bare "")
    foreach(qualified ${names_taken})
      string(REGEX MATCH "[A-Za-z_][A-Za-z_0-9]*$" name "${qualified}")
      list(APPEND taken_bare ${name})
    endforeach()
    # The first batch with room and neither a shared name nor a header
    # that brings in one of the file's names (or the other way round).
    set(chosen -1)
    set(i 0)
    while(i LESS count AND chosen EQUAL -1)
      if(n_${i} LESS size)
        set(clash OFF)
        foreach(name ${names})
          if(name IN_LIST names_${i} OR name IN_LIST taken_bare_${i})
            set(clash ON)
            break()
          endif()
        endforeach()
        foreach(name ${taken_bare})
          if(name IN_LIST names_${i})
            set(clash ON)
            break()
          endif()
        endforeach()
        foreach(qualified ${names_taken})
          string(REGEX MATCH "[A-Za-z_][A-Za-z_0-9]*$" name "${qualified}")
          if(name IN_LIST taken_bare_${i} AND NOT qualified IN_LIST taken_${i})
            set(clash ON)
            break()
          endif()
        endforeach()
        foreach(header ${redefines})
          if(header IN_LIST sees_${i})
            set(clash ON)
          endif()
        endforeach()
        foreach(header ${redefines_${i}})
          if(header IN_LIST sees)
            set(clash ON)
          endif()
        endforeach()
        if(NOT clash)
          set(chosen ${i})
        elseif(i EQUAL 0 AND TARNO_UNITY_EXPLAIN)
          set(why "")
          foreach(name ${names})
            if(name IN_LIST names_${i} OR name IN_LIST taken_bare_${i})
              list(APPEND why "name:${name}")
            endif()
          endforeach()
          foreach(name ${taken_bare})
            if(name IN_LIST names_${i})
              list(APPEND why "taken:${name}")
            endif()
          endforeach()
          foreach(header ${redefines})
            if(header IN_LIST sees_${i})
              list(APPEND why "redef:${header}")
            endif()
          endforeach()
          foreach(header ${redefines_${i}})
            if(header IN_LIST sees)
              list(APPEND why "seen:${header}")
            endif()
          endforeach()
          message(STATUS "unity: ${src} not in ${prefix}_0: ${why}")
        endif()
      endif()
      math(EXPR i "${i} + 1")
    endwhile()
    if(chosen EQUAL -1)
      set(chosen ${count})
      set(n_${chosen} 0)
      set(names_${chosen} "")
      set(taken_${chosen} "")
      set(taken_bare_${chosen} "")
      set(sees_${chosen} "")
      set(redefines_${chosen} "")
      math(EXPR count "${count} + 1")
    endif()
    math(EXPR n_${chosen} "${n_${chosen}} + 1")
    list(APPEND names_${chosen} ${names})
    list(APPEND taken_${chosen} ${names_taken})
    list(APPEND taken_bare_${chosen} ${taken_bare})
    list(APPEND sees_${chosen} ${sees})
    list(APPEND redefines_${chosen} ${redefines})
    set_source_files_properties(${src} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP ${prefix}_${chosen})
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # In a batch GCC takes each file for an included header and warns where
  # a class derives from one of an anonymous namespace (a test of its
  # fixture), which a file alone does without a warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()
