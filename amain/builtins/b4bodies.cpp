#include "builtins/b4bodies.h"

#include "base/hstring.h"
#include "compiler/q4build.h"
#include "compiler/q4hash.h"
#include "compiler/q4run.h"
#include "defs/d8sources.h"
#include "files/f4log.h"
#include "vm/m4exec.h"
#include "vm/m4valapi.h"

namespace {

// LogText(message number L, text 1): a line in the program's log, always
// written.
int log_text(glExecType* exec, unsigned char*) {
  hstring text;
  Pop_m4str(text, exec);
  int message = Pop_long(exec);
  if (exec->runError) return 0;
  LogText(message, text, kVerbSilent, nullptr);
  return 1;
}

// LogTextToFile(log name 1, text 1): a time-stamped line appended to the
// named log in the working folder, created when missing.
int log_text_to_file(glExecType* exec, unsigned char*) {
  hstring text;
  Pop_m4str(text, exec);
  char name[256];
  Pop_cstr(name, exec);
  if (exec->runError) return 0;
  LogTextToFile(text, name);
  return 1;
}

// EXEC_FILE(path 1): runs the script text file as a routine called from
// here (a picture file is loaded as the program's picture set).
int exec_file(glExecType* exec, unsigned char*) {
  char path[256];
  Pop_cstr(path, exec);
  if (exec->runError) return 0;
  Exec_3File(path, exec);
  return exec->runError ? 0 : 1;
}

// Compile_File(source 1, target 1): compiles the source at code level 0.
int compile_file(glExecType* exec, unsigned char*) {
  char source[256], target[256];
  Pop_cstr(target, exec);
  Pop_cstr(source, exec);
  if (exec->runError) return 0;
  CompileAndSaveFile(source, target, 0, exec);
  return 1;
}

// CompileAndLinkFile(source 1, target 1, level 2).
int compile_and_link_file(glExecType* exec, unsigned char*) {
  char source[256], target[256];
  int level = Pop_int(exec);
  Pop_cstr(target, exec);
  Pop_cstr(source, exec);
  if (exec->runError) return 0;
  CompileAndSaveFile(source, target, level, exec);
  return 1;
}

// SOURCEFILE(path 1, level L): registers a script source for the main
// object.
int source_file(glExecType* exec, unsigned char*) {
  char path[256];
  int level = Pop_long(exec);
  Pop_cstr(path, exec);
  if (exec->runError) return 0;
  SourceFile(path, level);
  return 1;
}

// LINK_FILE(path 1): runs the script file at code level 0; true whatever
// happened (the runner reports its failures).
int link_file(glExecType* exec, unsigned char*) {
  char path[256];
  Pop_cstr(path, exec);
  if (exec->runError) return 0;
  Exec_file(path, 0, exec);
  Push_bool(1, exec);
  return exec->runError ? 0 : 1;
}

// CreateInitObj(a 2, b 2, c 2).
int create_init_obj(glExecType* exec, unsigned char*) {
  int c = Pop_int(exec);
  int b = Pop_int(exec);
  int a = Pop_int(exec);
  if (exec->runError) return 0;
  CreateInitObj(a, b, c);
  return 1;
}

// AddToInitObj(tag 2, text 1, unused 0).
int add_to_init_obj(glExecType* exec, unsigned char*) {
  Pop_bool(exec);
  hstring text;
  Pop_m4str(text, exec);
  int tag = Pop_int(exec);
  if (exec->runError) return 0;
  AddToInitObj(tag, text);
  return 1;
}

// LinkQOB(object name 1, level L): loads the object for calls by name.
int link_qob(glExecType* exec, unsigned char*) {
  char name[256];
  int level = Pop_long(exec);
  Pop_cstr(name, exec);
  if (exec->runError) return 0;
  MakeQob(name, level, exec);
  return 1;
}

BuiltinFn general1(int index) {
  switch (index) {
    case 75: return exec_file;
    case 88: return compile_file;
    case 90: return source_file;
    case 139: return link_file;
    case 166: return compile_and_link_file;
    default: return nullptr;
  }
}

BuiltinFn general2(int index) {
  switch (index) {
    case 18: return create_init_obj;
    case 19: return add_to_init_obj;
    case 36: return log_text;
    case 47: return link_qob;
    default: return nullptr;
  }
}

BuiltinFn m4function5(int index) {
  switch (index) {
    case 18: return log_text_to_file;
    default: return nullptr;
  }
}

}  // namespace

BuiltinFn BuiltinBody(kBuiltinFamily family, int index) {
  switch (family) {
    case kFamilyGeneral1: return general1(index);
    case kFamilyGeneral2: return general2(index);
    case kFamilyM4Function5: return m4function5(index);
    default: return nullptr;
  }
}
