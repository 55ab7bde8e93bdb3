#include "accounting/a4listhooks.h"

#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "client/m4client.h"
#include "client/m4companies.h"
#include "compiler/q4callin.h"
#include "vm/m4atom.h"
#include "vm/m4exec.h"
#include "vm/m4execqsl.h"
#include "vm/m4recval.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"
#include "wire/c4writers.h"

namespace {

// Runs routine with a result cell and the record; the stack is restored on
// every path. True when the routine ran and left its result on top.
template <typename Take>
bool CallWithRecord(const char* routine, FileDesc2* reg, void* image, VarPool* pool, bool textResult, Take take) {
  glExecType* exec = GetThreadExec();
  if (!exec || !routine || !*routine) return false;
  const int32_t before = exec->stackSz;
  const int depth = StackDepth(exec);
  VarPool* savedPool = exec->varPool;
  if (pool) exec->varPool = pool;
  if (textResult) Push_hstr(hstring(), exec);
  else Push_int(0, exec);
  Push_C_record(reg, image, exec);
  const bool ran = CallQsl(routine) && !LastExecQslFailed() && StackDepth(exec) == depth + 1;
  if (ran) take(exec);
  while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
  exec->varPool = savedPool;
  return ran;
}

}  // namespace

int16_t CalcRowColor(const char* windowName, FileDesc2* reg, void* image, VarPool* pool) {
  if (!windowName || !*windowName) return 0;
  int16_t colour = 0;
  const std::string routine = std::string(windowName) + "RowColor";
  CallWithRecord(routine.c_str(), reg, image, pool, false, [&](glExecType* exec) { colour = Pop_int(exec); });
  return colour;
}

void ListRoutineText(const char* routine, FileDesc2* reg, void* image, hstring& out) {
  out.copyc("");
  CallWithRecord(routine, reg, image, nullptr, true, [&](glExecType* exec) { Pop_m4str(out, exec); });
}

void FillSysListRows(m4area* out, int kind, const char*) {
  if (kind != 1) return;
  int16_t number = 0;
  for (int c = 1; c <= NumberOfCompanies(); c++) {
    const CompanyEntry* e = CompanyEntryOf(c);
    if (!e || e->activeStatus != 0) continue;
    unsigned char name[256], code[256];
    name[0] = uint8_t(e->compName.size() > 255 ? 255 : e->compName.size());
    std::memcpy(name + 1, e->compName.data(), name[0]);
    code[0] = uint8_t(e->compCode.size() > 255 ? 255 : e->compCode.size());
    std::memcpy(code + 1, e->compCode.data(), code[0]);
    ROSendBool(out, 1);
    ROSendStrp(out, name);
    ROSendStrp(out, code);
    ROSendInt(out, ++number);
  }
}
