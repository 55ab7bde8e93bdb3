// Family 0x82: script files and object files run, compiled or registered
// by the definition scripts.
//
// Paths are taken whole; one longer than the file layer carries (255
// bytes) is refused with a log line rather than cut, since a cut path
// names another file. Code levels index per-level tables: one outside 0 to
// 3 is refused likewise.
#include <iterator>
#include <string>

#include "base/hstring.h"
#include "builtins/b4bodies.h"
#include "builtins/b4pops_int.h"
#include "compiler/q4build.h"
#include "compiler/q4run.h"
#include "defs/d8sources.h"
#include "vm/m4exec.h"
#include "vm/m4valapi.h"

namespace {

// EXEC_FILE(path 1): runs the script text file as a routine called from
// here (a picture file is loaded as the program's picture set).
int exec_file(glExecType* exec, unsigned char*) {
  std::string path;
  const bool ok = PopPath(exec, "EXEC_FILE", &path);
  if (exec->runError) return 0;
  if (!ok) return 1;
  Exec_3File(path.c_str(), exec);
  return exec->runError ? 0 : 1;
}

// Compile_File(source 1, target 1): compiles the source at code level 0.
int compile_file(glExecType* exec, unsigned char*) {
  std::string source, target;
  bool ok = PopPath(exec, "Compile_File", &target);
  ok = PopPath(exec, "Compile_File", &source) && ok;
  if (exec->runError) return 0;
  if (ok) CompileAndSaveFile(source.c_str(), target.c_str(), 0, exec);
  return 1;
}

// CompileAndLinkFile(source 1, target 1, level 2).
int compile_and_link_file(glExecType* exec, unsigned char*) {
  std::string source, target;
  const int level = Pop_int(exec);
  bool ok = PopPath(exec, "CompileAndLinkFile", &target);
  ok = PopPath(exec, "CompileAndLinkFile", &source) && ok;
  if (exec->runError) return 0;
  if (ok && CodeLevelAccepted(level, "CompileAndLinkFile"))
    CompileAndSaveFile(source.c_str(), target.c_str(), level, exec);
  return 1;
}

// SOURCEFILE(path 1, level L): registers a script source for the main
// object.
int source_file(glExecType* exec, unsigned char*) {
  std::string path;
  const int level = Pop_long(exec);
  const bool ok = PopPath(exec, "SOURCEFILE", &path);
  if (exec->runError) return 0;
  if (ok && CodeLevelAccepted(level, "SOURCEFILE")) SourceFile(path.c_str(), level);
  return 1;
}

// LINK_FILE(path 1): runs the script file at code level 0; true whatever
// happened (the runner reports its failures), false for a refused path.
int link_file(glExecType* exec, unsigned char*) {
  std::string path;
  const bool ok = PopPath(exec, "LINK_FILE", &path);
  if (exec->runError) return 0;
  if (ok) Exec_file(path.c_str(), 0, exec);
  Push_bool(ok ? 1 : 0, exec);
  return exec->runError ? 0 : 1;
}

constexpr BuiltinCase kCases[] = {
    {0x82, 75, exec_file},  {0x82, 88, compile_file},           {0x82, 90, source_file},
    {0x82, 139, link_file}, {0x82, 166, compile_and_link_file},
};

}  // namespace

BuiltinCases DefObjectCases() { return {kCases, int(std::size(kCases))}; }
