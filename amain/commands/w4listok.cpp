#include "commands/w4listok.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "base/hstring.h"
#include "commands/w4buttons.h"
#include "commands/w4closecmd.h"
#include "commands/w4cmdutil.h"
#include "commands/w4fieldmoves.h"
#include "commands/w4okcmd.h"
#include "commands/w4shell.h"
#include "controls/w4fields.h"
#include "defs/d8regtables.h"
#include "defs/d8windef.h"
#include "links/l4reports.h"
#include "lists/u4fielderr.h"
#include "lists/u4regwindow.h"
#include "lists/u4rlselect.h"
#include "lists/u4usererr.h"
#include "records/m4record.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4paste.h"
#include "winmgr/w4window.h"

namespace {

bool IsClass(int wn, const char* cls) { return WindowIsNamedClass(short(wn), cls); }

// The window's filter text: the text of its search field.
std::string FilterText(int wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return "";
  return std::string(reinterpret_cast<const char*>(d->efstr + 1), d->efstr[0]);
}

bool Listed(const std::string& module, int state, const std::string& title, const std::string& filter) {
  if (state == 5) return false;
  if (!module.empty() && !TestModule(module.c_str())) return false;
  return filter.empty() || strcasestr(title.c_str(), filter.c_str()) != nullptr;
}

}  // namespace

bool SelectionOK(int wn, bool shift) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return false;
  switch (d->seltype) {
    case 2:
      DoOK2(wn, shift, false, kOkList);
      return true;
    case 1:
      if (d->curcd) return false;
      ControlOK(wn, d->hit, shift);
      return true;
    default:
      return false;
  }
}

void DoSlistOK(int wn, bool shift) {
  cmdutil::WindowCompany company(wn);
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  if (shift || d->rs == kRsListSearch || !RLTestSelection(wn))
    DoSearch(wn, shift);
  else
    SetPaste(wn);
}

void EsWOK(int wn, int row) {
  if (row < 0 || !WindowDesc(wn)) return;
  const std::string filter = FilterText(wn);
  int n = 0;
  for (const FunctionEntry& e : GetEcwRecp()) {
    if (!Listed(e.module, e.state, e.title, filter)) continue;
    if (n++ != row) continue;
    if (!e.windowClass.empty() && e.windowClass != "0") OpenNamedView(e.windowClass.c_str(), 0, nullptr, 0, 0, 0);
    return;
  }
}

void EcWOK(int wn, bool) {
  cmdutil::WindowCompany company(wn);
  EFDesel(wn);
  if (!WindowDesc(wn)) return;
  CloseCmd(wn, false);
}

void RcWOK(short wn) {
  if (!WindowDesc(wn)) return;
  if (IsClass(wn, "BankRecWClass") || IsClass(wn, "NLBudgetWClass") || IsClass(wn, "PlannedPaymentsWClass")) return;
  cmdutil::WindowCompany company(wn);
  EFDesel(wn);
  FileDesc2* reg = WindowDesc(wn) ? WindowFile(wn) : nullptr;
  if (!reg || std::strcmp(reg->cname, "RcVc") != 0) return;
  record spec(reg);
  spec.copy(GetRa(wn));
  if (spec.get_integer("OKmode") == 0) {
    spec.set_integer("Mirrorf", WindowIsMirrored(short(wn)) ? 1 : 0);
    const int ct = WindowCompileType(wn);
    if (ct != 12 && ct != 13) CloseCmd(wn, false);
    spec.set_integer("tpe", 0);
    DoReport(spec);
    SetToolbarRefresh();
  }
  if (spec.get_integer("Media") == 21) UpdateAllArchives();
}

void SetupOK(int wn, int row, bool all) {
  if (row < 0 || !WindowDesc(wn)) return;
  const std::string filter = FilterText(wn);
  std::string module;
  if (all) {
    if (FileDesc2* reg = WindowFile(wn)) {
      record spec(reg);
      spec.copy(GetRa(wn));
      hstring f1;
      spec.get_string("f1", f1);
      module.assign(f1.data() ? f1.data() : "", size_t(f1.length()));
    }
  }
  int n = 0;
  for (const SettingEntry& e : GetStRecp()) {
    if (e.state == 5) continue;
    if (all ? (!module.empty() && e.module != module) : (!e.module.empty() && !TestModule(e.module.c_str())))
      continue;
    if (!filter.empty() && !strcasestr(e.title.c_str(), filter.c_str())) continue;
    if (n++ != row) continue;
    if (e.windowClass.empty()) return;
    if (!WNameWcdp(e.windowClass.c_str(), WindowCompileType(wn))) {
      ErrorC1(1374, e.windowClass.c_str());
      return;
    }
    const int nw = OpenNamedView(e.windowClass.c_str(), 0, nullptr, 0, 0, 0);
    if (WindDesc* d = nw > 0 ? WindowDesc(nw) : nullptr) d->accesslevel = e.state;
    return;
  }
}

void Rs2WAfter(int wn, int code) {
  if (code == 3) DoNew(wn);
}
