#include "builtins/b4bodies.h"

#include "base/hstring.h"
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

BuiltinFn general2(int index) {
  switch (index) {
    case 36: return log_text;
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
    case kFamilyGeneral2: return general2(index);
    case kFamilyM4Function5: return m4function5(index);
    default: return nullptr;
  }
}
