#include "compiler/q4callin.h"
#include "compiler/q4seams.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>

#include "engine/d4slots.h"
#include "vm/m4areas.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "defs/d8dict.h"
#include "files/f4log.h"
#include "vm/m4execqsl.h"
#include "vm/m4recval.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"
#include "vm/q4qob.h"

bool CallQsl(const char* name) { return CallQsl(name, false, STYP_UNK, ""); }

bool CallQsl(const char* name, bool check, int resultType, const char* signature) {
  glExecType* exec = GetThreadExec();
  uint64_t start = MillisecondsSinceStart();
  hstring line;
  line.copyc("CallQsl(\"").catc(name).catc("\")");
  LogText(line, kVerbDebugDetailed, nullptr);
  bool ownPool = false;
  if (exec && !exec->varPool) {
    exec->varPool = CompilerHooksNow().newVarPool();
    ownPool = true;
  }
  VmRoutine routine{};
  bool ran = false;
  if (exec && QslRoutine(name, &routine, nullptr)) {
    if (!check || CompilerHooksNow().checkArguments(signature, resultType, &routine, 1, exec, nullptr)) {
      ExecQsl(&routine, kQslCallBudget);
      ran = true;
    }
  }
  if (ownPool) CompilerHooksNow().freeVarPool(&exec->varPool);
  hstring tick;
  tick.copyc("CallQsl(").catc(name).catc(")");
  LogTick(int(MillisecondsSinceStart() - start), tick);
  return ran;
}

int CallQslFAFunc(QslHookSlot* slot, FileDesc2* file, void* rec1, void* rec2, int i1, int i2, int def, int extra,
                  bool passExtra) {
  VmRoutine routine{};
  if (!slot || !QslHookSlotGet(slot, &routine)) return def;
  glExecType* exec = GetThreadExec();
  if (!exec) return def;
  int32_t before = exec->stackSz;
  Push_long(def, exec);
  if (passExtra) Push_long(extra, exec);
  Push_C_record(file, rec1, exec);
  Push_C_record(file, rec2, exec);
  Push_long(i1, exec);
  Push_long(i2, exec);
  ExecQsl(&routine, kQslCallBudget);
  // A failed run unwound the stack as far as it could: take back what is
  // left of ours and answer the default.
  if (LastExecQslFailed()) {
    while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
    return def;
  }
  return Pop_long(exec);
}

int CallQslFAFunc(QslHookSlot* slot, FileDesc2* file, void* rec1, void* rec2, int i1, int i2, int def) {
  return CallQslFAFunc(slot, file, rec1, rec2, i1, i2, def, -1, false);
}

int CallQslBlnFunc(BlockDesc* block, void*, const char* suffix, void* image1, void* image2, int i1, int i2, int def,
                   int size, handle_dummy_struct** changed) {
  if (!block || !suffix) return def;
  char name[256];
  std::snprintf(name, sizeof name, "%s%s", block->cname, suffix);
  for (char* c = name; *c; c++) *c = char(std::toupper(static_cast<unsigned char>(*c)));
  VmRoutine routine{};
  if (!QslRoutine(name, &routine, nullptr)) return def;
  glExecType* exec = GetThreadExec();
  if (!exec) return def;
  const int32_t before = exec->stackSz;
  const bool rows = block->kind == 0;
  if (rows) {
    Push_C_block(block, image1, size, exec, 1);
    stack_atom* cell = exec->top;
    Push_long(0, exec);
    Push_stackref(cell, exec);
  } else {
    Push_long(0, exec);
    Push_C_block(block, image1, size, exec, 0);
  }
  // The second rows are a handle of their own size.
  Push_C_block(block, image2, rows && image2 ? HandleSize(static_cast<M4Handle>(image2)) : size, exec, 1);
  Push_long(i1, exec);
  Push_long(i2, exec);
  ExecQsl(&routine, kQslCallBudget);
  if (LastExecQslFailed() || exec->runError) {
    while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
    return def;
  }
  const int result = int(Pop_long(exec));
  if (rows && exec->stackSz > before) {
    if (changed) Pop_hblock(changed, exec);
    else Pop_nul(exec);
  }
  return result;
}

bool CallQslTextRecordFlags(const char* name, const hstring& text, FileDesc2* file, void* rec, bool flag1, bool flag2,
                            bool* result) {
  char upper[256];
  std::snprintf(upper, sizeof upper, "%s", name);
  for (char* c = upper; *c; c++) *c = char(std::toupper(static_cast<unsigned char>(*c)));
  VmRoutine routine{};
  if (!QslRoutine(upper, &routine, nullptr)) return false;
  glExecType* exec = GetThreadExec();
  if (!exec) return false;
  const int32_t before = exec->stackSz;
  Push_bool(0, exec);
  Push_hstr(text, exec);
  Push_C_record(file, rec, exec);
  Push_bool(flag1, exec);
  Push_bool(flag2, exec);
  ExecQsl(&routine, kQslCallBudget);
  if (LastExecQslFailed() || exec->runError) {
    while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
    return false;
  }
  *result = Pop_bool(exec) != 0;
  return true;
}

namespace {

// The declared name of an argument type a word can be turned into; null
// for the others.
const char* word_type_name(int type) {
  switch (type) {
    case STYP_STR: return "STRING";
    case STYP_BOOL: return "BOOLEAN";
    case STYP_INT: return "INTEGER";
    case STYP_LONGINT: return "LONGINT";
    case STYP_ULONG64: return "ULONG64";
    case STYP_REAL: return "REAL";
    case STYP_VAL: return "VAL";
    case STYP_DATE: return "DATE";
    case STYP_TIME: return "TIME";
    case STYP_DURATION: return "DURATION";
    default: return nullptr;
  }
}

// An optional sign and at least one digit, nothing else.
bool whole_number(const std::string& word) {
  size_t at = word.empty() || (word[0] != '-' && word[0] != '+') ? 0 : 1;
  if (at >= word.size()) return false;
  for (; at < word.size(); at++)
    if (!std::isdigit(static_cast<unsigned char>(word[at]))) return false;
  return true;
}

}  // namespace

bool CheckRoutineWords(const VmRoutine& routine, const hstring* words, int count, std::string* error) {
  VmRoutineHeader hdr{};
  if (!routine.codeBase ||
      !ReadRoutineEntry(routine.codeBase, QobTablesOffset(routine.codeBase), routine.entry, &hdr)) {
    *error = "the routine's declaration cannot be read";
    return false;
  }
  const std::string name(reinterpret_cast<const char*>(hdr.name + 1), hdr.name[0]);
  const int declared = hdr.info[0];
  if (declared != count) {
    *error = name + " takes " + std::to_string(declared) + " parameters, " + std::to_string(count) + " given";
    return false;
  }
  const unsigned char* desc = routine.codeBase + hdr.argsOffset;
  for (int i = 0; i < count; i++) {
    const int type = desc[2 * i];
    const char* typeName = word_type_name(type);
    const std::string word(words[i].data() ? words[i].data() : "", size_t(words[i].length()));
    const std::string which = "parameter " + std::to_string(i + 1) + " of " + name;
    if (!typeName || desc[2 * i + 1] != 0) {
      *error = which + " cannot be given as a word";
      return false;
    }
    if ((type == STYP_INT || type == STYP_LONGINT || type == STYP_ULONG64) && !whole_number(word)) {
      *error = which + " is " + typeName + ": \"" + word + "\" is no whole number";
      return false;
    }
    if (type == STYP_INT || type == STYP_LONGINT) {
      errno = 0;
      const long long n = std::strtoll(word.c_str(), nullptr, 10);
      const long long low = type == STYP_INT ? -32768 : INT32_MIN, high = type == STYP_INT ? 32767 : INT32_MAX;
      if (errno != 0 || n < low || n > high) {
        *error = which + " is " + typeName + ": \"" + word + "\" is out of its range";
        return false;
      }
    }
    if (type == STYP_ULONG64) {
      errno = 0;
      (void)std::strtoull(word.c_str(), nullptr, 10);
      if (word[0] == '-' || errno != 0) {
        *error = which + " is " + typeName + ": \"" + word + "\" is out of its range";
        return false;
      }
    }
  }
  return true;
}

bool PushRoutineWords(const VmRoutine& routine, const hstring* words, int count, std::string* error) {
  glExecType* exec = GetThreadExec();
  if (!exec) {
    *error = "no script context";
    return false;
  }
  if (!CheckRoutineWords(routine, words, count, error)) return false;
  VmRoutineHeader hdr{};
  (void)ReadRoutineEntry(routine.codeBase, QobTablesOffset(routine.codeBase), routine.entry, &hdr);
  const unsigned char* desc = routine.codeBase + hdr.argsOffset;
  for (int i = 0; i < count; i++) {
    Push_hstr(words[i], exec);
    if (desc[2 * i] != STYP_STR) Cvt_tos(short(desc[2 * i]), exec);
  }
  return true;
}
