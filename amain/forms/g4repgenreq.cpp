#include "forms/g4repgenreq.h"

#include <cstring>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "engine/d4fatal.h"
#include "forms/g4checkrep.h"
#include "forms/g4repgendef.h"
#include "forms/g4reprun.h"
#include "forms/g4repvars.h"
#include "links/l4clientreqs.h"
#include "lists/u4rights.h"
#include "records/m4companies.h"
#include "records/m4image.h"
#include "users/m4session.h"
#include "users/u4access.h"
#include "vm/m4areas.h"
#include "vm/m4exec.h"
#include "wire/c4memreader.h"
#include "wire/c4pools.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4vars.h"
#include "winmgr/w4window.h"

namespace {

// A zeroed image of the register with its blank defaults, freed with all
// it owns.
struct Image {
  FileDesc2* reg;
  M4Handle h = nullptr;
  explicit Image(FileDesc2* r) : reg(r) {
    if (!r) return;
    h = static_cast<M4Handle>(m4malloc(size_t(r->recLength)));
    std::memset(h, 0, size_t(r->recLength));
    RecordClear(r, h);
  }
  ~Image() {
    if (h) DisposePost(reg, &h);
  }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
};

// The registers a definition reads: its sets', lookups' and (through
// their sets) fields'.
std::vector<std::string> RegistersRead(const RepGenView& view) {
  std::vector<std::string> out;
  for (const RepGenRowType& r : view.rows)
    if ((RepGenIsSetRow(r.type) || r.type == kRgLookup) && !r.cond2.empty() && NameToVc(gdefsp, r.cond2.c_str()))
      out.push_back(r.cond2);
  return out;
}

// Whether the session served may read the register (a session without an
// access record reads every register).
bool RegisterReadable(const std::string& name) {
  const auto access = SlotAccess(GetThreadSlotno());
  if (!access) return true;
  return ARFuncAccess(access.get(), kAccRegister, name, access->defaultLevel) < kLevelNone;
}

// Runs the definition with the inputs on the thread's context in a pool
// of its own (the context's pool is put back after).
void RunWithOwnPool(const RepGenView& view, VarPool* inputs) {
  glExecType* exec = GetThreadExec();
  if (!exec) return;
  VarPool* saved = exec->varPool;
  exec->varPool = NewVarPool();
  SetThreadRepCancel(0);
  DoGenerateReport(exec, view, inputs);
  FreeVarPool(&exec->varPool);
  exec->varPool = saved;
}

}  // namespace

ReceiveResult ReceiveGenerateReport(mem_reader& in, std::string* why) {
  FileDesc2* reg = RepGenRegister();
  if (!reg) {
    *why = "no report definitions here";
    return ReceiveResult::kRefused;
  }
  Image definition(reg);
  VarPool* pool = NewVarPool();
  const bool ok = in.get_post(reg, definition.h, 0) && in.get_varpool(pool, 0) && in.complete();
  if (!ok) {
    FreeVarPool(&pool);
    return ReceiveResult::kUnreadable;
  }
  RepGenView view;
  LoadRepGenView(reg, definition.h, &view);
  ReceiveResult result = ReceiveResult::kRun;
  {
    RepGenRestrictedScope restricted;
    for (const std::string& name : RegistersRead(view)) {
      if (!RegisterReadable(name)) {
        *why = "register " + name + " is not readable by the user";
        result = ReceiveResult::kRefused;
        break;
      }
    }
    int row = -1;
    std::string message;
    if (result == ReceiveResult::kRun && !CheckRepGenView(view, &row, &message)) {
      *why = "row " + std::to_string(row) + ": " + message;
      result = ReceiveResult::kRefused;
    }
    if (result == ReceiveResult::kRun) RunWithOwnPool(view, pool);
  }
  FreeVarPool(&pool);
  return result;
}

void GenerateReport(int wn) {
  if (wn <= 0 || !WindowOpen(wn)) return;
  FileDesc2* reg = RepGenRegister();
  if (!reg) return;
  if (!CheckReport(wn, false, false)) {
    M4TraceText("Report has errors", hstring(), 1);
    return;
  }
  Image definition(reg);
  if (WindowFile(wn) == reg && GetRa(wn)) {
    CopyPost(reg, GetRa(wn), definition.h);
  } else if (!GetWnRecord(short(wn), "RepGenRecord", reg, definition.h, GetThreadExec())) {
    return;
  }
  WindDesc* d = WindowDesc(wn);
  VarPool* inputs = DupVarPool(d ? d->vars : nullptr);
  WClose(short(wn), 1);
  SetThreadRepCancel(0);
  if (CompanyProgMode(GetThreadCompno(), 0) == 3) {
    m4area* body = NewM4Area();
    ROSendPost(body, reg, definition.h);
    ROSendVarpool(body, inputs);
    (void)SendLongRequest(mpGenerateReport, body, false);
  } else {
    RepGenView view;
    LoadRepGenView(reg, definition.h, &view);
    RunWithOwnPool(view, inputs);
  }
  FreeVarPool(&inputs);
}

