#include "devtools/t4check.h"

#include <cstring>
#include <string>

#include "base/hstring.h"
#include "vm/b4letters.h"
#include "vm/q4hash.h"
#include "vm/q4qob.h"
#include "files/f4log.h"
#include "vm/m4atom.h"
#include "vm/m4exec.h"

namespace {

// The compiler's type code of a result stack_type; -1 for types a routine
// cannot return.
int type_code(int stackType) {
  switch (stackType) {
    case STYP_UNK: return 0;
    case STYP_BOOL:
    case STYP_INT: return 2;
    case STYP_REAL: return 3;
    case STYP_STR: return 4;
    case STYP_VAL: return 5;
    case STYP_DATE: return 6;
    case STYP_LONGINT: return 7;
    case STYP_TIME: return 8;
    case STYP_UUID: return 9;
    case STYP_DURATION: return 10;
    case STYP_ULONG64: return 11;
    default: return -1;
  }
}

}  // namespace

bool Check_argl2(const char* signature, int resultType, const VmRoutine* routine, int style, glExecType*,
                 hstring* error) {
  VmRoutineHeader hdr;
  int32_t tables = QobTablesOffset(routine->codeBase);
  if (!ReadRoutineEntry(routine->codeBase, tables, routine->entry, &hdr)) return false;
  int expectedArgs = 0;
  for (const char* p = signature ? signature : ""; *p; p++)
    if (*p != '&') expectedArgs++;
  hstring name;
  name.copy_data(hdr.name + 1, hdr.name[0]);
  const char* problem = nullptr;
  if (type_code(resultType) != hdr.info[2]) {
    problem = "Wrong type of function";
  } else if (expectedArgs != hdr.info[0]) {
    problem = "Wrong number of arguments";
  }
  if (!problem) return true;
  if (style == 1) {
    hstring line;
    line.copyc(problem).catc(" ").cat(name);
    LogText(line, kVerbSilent, nullptr);
  } else if (style == 2 && error) {
    if (!error->empty()) error->catc(", ");
    error->catc(problem);
  }
  return false;
}

bool CheckVmLinkage(VmRoutine* routine, char result, const char* signature, bool report, glExecType*,
                    hstring& error, bool strictRefs) {
  VmRoutineHeader hdr;
  if (!routine || !routine->codeBase) return false;
  int32_t tables = QobTablesOffset(routine->codeBase);
  if (!ReadRoutineEntry(routine->codeBase, tables, routine->entry, &hdr)) return false;
  LetterArg args[kQobMaxArgs + 1];
  int count = ReadLetterSignature(signature ? signature : "", args, kQobMaxArgs);
  int resultType = result ? CharToType(result) : 0;
  hstring problems;
  auto add = [&](const char* text) {
    if (!problems.empty()) problems.catc(", ");
    problems.catc(text);
  };
  if (resultType != hdr.info[2]) add("Wrong type of function");
  if (count != hdr.info[0] || hdr.argsOffset + 2 * count > tables) {
    add("Wrong number of arguments");
  } else {
    const unsigned char* declared = routine->codeBase + hdr.argsOffset;
    for (int i = 0; i < count; i++) {
      bool byRef = (args[i].flags & (kArgVar | kArgArray | kArgVector)) != 0;
      if (declared[2 * i] != CharToType(args[i].letter) || (strictRefs && (declared[2 * i + 1] != 0) != byRef)) {
        add(("Wrong type of argument " + std::to_string(i + 1)).c_str());
      }
    }
  }
  if (problems.empty()) return true;
  if (!error.empty()) error.catc(", ");
  error.cat(problems);
  if (report) {
    hstring line;
    line.cat(problems).catc(" to ").cat_data(reinterpret_cast<const char*>(hdr.name + 1), hdr.name[0]);
    LogText(line, kVerbSilent, nullptr);
  }
  return false;
}
