#include "compiler/q4callin.h"
#include "compiler/q4seams.h"

#include <cctype>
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
