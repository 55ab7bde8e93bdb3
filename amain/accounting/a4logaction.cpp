#include "accounting/a4logaction.h"

#include <string>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "compiler/q4callin.h"
#include "defs/d8lookup.h"
#include "defs/d8winpredicates.h"
#include "files/f4log.h"
#include "records/m4companies.h"
#include "records/m4record.h"
#include "vm/m4exec.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"
#include "winmgr/w4window.h"

namespace {

std::string ClassOf(int wn) {
  if (wn < 1 || wn > 100 || !WindowDesc(wn)) return std::string();
  return WindowDesc(wn)->wclass;
}

// "SendLogAction"(kind, a, b, class, field) when the scripts define it.
void SendLogAction(int kind, int value1, int value2, const std::string& windowClass, const std::string& field) {
  glExecType* exec = GetThreadExec();
  if (!exec) return;
  const int32_t before = exec->stackSz;
  hstring c, f;
  c.copy_data(windowClass.data(), int(windowClass.size() > 255 ? 255 : windowClass.size()));
  f.copy_data(field.data(), int(field.size() > 255 ? 255 : field.size()));
  Push_int(short(kind), exec);
  Push_int(short(value1), exec);
  Push_int(short(value2), exec);
  Push_hstr(c, exec);
  Push_hstr(f, exec);
  // Not defined, or a run that failed: take back what is left of ours.
  if (!CallQsl("SendLogAction") || exec->stackSz > before)
    while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
}

bool Chosen(int kind, const std::string& windowClass, const std::string& field) {
  const std::string front = ClassOf(Wst().frontWn);
  const bool family = IsVantorelProduct();
  if (kind == 7 || kind == 32) return true;
  if ((kind == 8 || kind == 29 || kind == 30) && family) return true;
  if ((kind == 53 || (kind >= 24 && kind <= 31)) && family) {
    int clicks = 0;
    if (BlockDesc* desc = NameToBlock("LogActionBlock"); desc && desc->kind != 0) {
      block b(desc, true);
      clicks = b.get_int("InitialClicks");
    }
    if (front == "IVDClass" || front == "CUDClass" || front == "INDClass" || clicks < 55 || windowClass == "IVDClass")
      if (kind != 24 || field == "CustCode" || field == "ArtCode" || clicks < 55 || field == "PayDeal") return true;
  }
  if (!CompanyEntryOf(GetThreadCompno() > 0 ? GetThreadCompno() : 1)) return false;
  if (kind == 5 || kind == 6 || kind == 8 || kind == 9) return true;
  if (front == "MasterWClass") return true;
  if (front == "WelcomeWClass") return false;
  if (windowClass == "MasterWClass") return true;
  if (windowClass == "WelcomeWClass") return false;
  return family;
}

}  // namespace

void LogAction(int kind, int value1, int value2, const char* windowClass, const char* field) {
  const std::string c = windowClass ? windowClass : "", f = field ? field : "";
  hstring line;
  line.copyc("user action ").catlong(kind).catc(" ").catlong(value1).catc(" ").catlong(value2).catc(" ");
  line.catc(c.c_str()).catc(" ").catc(f.c_str());
  LogText(line, kVerbDebug, nullptr);
  if (Chosen(kind, c, f)) SendLogAction(kind, value1, value2, c, f);
}

void LogAction(int kind, int value1, int value2, const char* windowClass, const hstring& field) {
  const std::string f = field.data() ? std::string(field.data(), size_t(field.length())) : std::string();
  LogAction(kind, value1, value2, windowClass, f.c_str());
}
