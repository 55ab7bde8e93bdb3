// Register display names (see u4regnames.h).
#include "lists/u4regnames.h"

#include <strings.h>

#include <vector>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "vm/q4hash.h"
#include "defs/d8langtable.h"
#include "defs/d8regtables.h"
#include "defs/d8windef.h"
#include "defs/d8winfinish.h"
#include "vm/m4exec.h"
#include "vm/m4execarea.h"
#include "vm/m4execqsl.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"
#include "winmgr/w4window.h"
#include "defs/d8lang.h"

std::string FindNameFromVc(const std::string& registerName) {
  // Called per row of lists: the tables are searched where they are kept.
  if (std::optional<std::string> title =
          RegisterFirstTitle(registerName, registerName == "IVCashVc" ? "NPTSIVCashVc" : nullptr))
    return *title;
  const std::string listClass =
      (registerName.size() >= 2 ? registerName.substr(0, registerName.size() - 2) : std::string()) + "LClass";
  if (std::optional<std::string> title = SettingTitleOfClass(listClass.substr(0, 255))) return *title;
  if (listClass == "IVCashLClass")
    if (std::optional<std::string> title = SettingTitleOfClass("NPTSIVCashLClass")) return *title;
  if (registerName == "MailVc") {
    hstring text;
    UIText(text, 27515, "Mail");
    return std::string(text.data() ? text.data() : "", size_t(text.length()));
  }
  return registerName;
}

namespace {

// Cuts text to max bytes before a split character.
std::string CutNames(const std::string& text, size_t max) {
  if (text.size() <= max) return text;
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
  return text.substr(0, n);
}

}  // namespace

std::string FindNameFromBln(const std::string& blockName) {
  if (blockName.size() < 5) return std::string();
  const std::string cls = blockName.substr(0, blockName.size() - 5) + "TClass";
  for (const RegisterEntry& e : GetRegsRecp())
    if (e.registerName == cls) return e.firstTitle;
  for (const StDesc& e : GetStRecp())
    if (e.windowClass == cls) return CutNames(e.title, 255);
  return std::string();
}

std::string FindBlnFromName2(const std::string& name) {
  for (const RegisterEntry& e : GetRegsRecp())
    if (e.firstTitle == name) return e.registerName;
  for (const StDesc& e : GetStRecp())
    if (e.title == name)
      return e.windowClass.size() >= 7 ? e.windowClass.substr(0, e.windowClass.size() - 6) + "Block" : std::string();
  return std::string();
}

std::string FindBlnFromName(const std::string& name) {
  std::string found = FindBlnFromName2(name);
  if (!found.empty()) return found;
  // Known only in another installed language: try each in turn, then
  // give the thread its own language back.
  LangStructType* own = GetThreadLangStruct();
  LangStructType* ownCur = GetThreadCurLangStruct();
  for (const std::string& code : LanguageTableCodes()) {
    if (code.size() != 3) continue;
    LangStructType* lang = FindLangTable(code.c_str(), false, true, false);
    if (!lang || lang == own) continue;
    SetThreadLangStruct(lang);
    SetThreadCurLangStruct(lang);
    found = FindBlnFromName2(name);
    if (!found.empty()) break;
  }
  SetThreadLangStruct(own);
  SetThreadCurLangStruct(ownCur);
  return found;
}

std::string GetDocName(const std::string& name) {
  for (const Rp2Desc& e : GetDocRecp()) {
    if (e.name.empty() || name.size() < e.name.size()) continue;
    if (name.compare(name.size() - e.name.size(), e.name.size(), e.name) == 0) {
      std::string title = e.title;
      if (title.size() > 100) {
        size_t n = 100;
        while (n > 0 && (static_cast<unsigned char>(title[n]) & 0xC0) == 0x80) n--;
        title.resize(n);
      }
      return title;
    }
  }
  return std::string();
}

int CheckifItemStatusExists(int item, bool flag) {
  if (item <= 0) return 0;
  VmRoutine routine{};
  if (!QslRoutine(hstring().copyc("OpenItemStatus"), &routine)) return 0;
  glExecType* exec = GetThreadExec();
  if (!exec) exec = NewExecp();
  const int32_t depth = exec->stackSz;
  Push_int(short(item), exec);
  Push_bool(flag ? 1 : 0, exec);
  Push_cstr("ItemStatus", exec);
  DoExecQsl(nullptr, &routine, kQslCallBudget);
  while (exec->stackSz > depth) Pop_nul(exec);
  return 0;
}

std::string FindNewFromWName(const std::string& listClass) {
  const size_t at = listClass.size() >= 6 ? listClass.size() - 6 : std::string::npos;
  if (at == std::string::npos || listClass.compare(at, 6, "LClass") != 0) return std::string();
  const std::string reg = listClass.substr(0, at) + "Vc";
  for (const RegisterEntry& e : GetRegsRecp())
    if (strcasecmp(e.registerName.c_str(), reg.c_str()) == 0) return e.windowTitle;
  for (const StDesc& e : GetStRecp())
    if (strcasecmp(e.windowClass.c_str(), listClass.c_str()) == 0) return CutNames(e.secondTitle, 60);
  return std::string();
}

void SplitWindowName(const std::string& name, std::string* base, std::string* kind) {
  *base = name;
  kind->clear();
  if (name.size() < 5 || name.compare(name.size() - 5, 5, "Class") != 0) return;
  base->resize(name.size() - 5);
  if (!base->empty() && base->back() >= 'A' && base->back() <= 'Z') {
    *kind = std::string(1, base->back()) + "Class";
    base->pop_back();
  } else {
    *kind = "Class";
  }
}

bool MenuExists(int wn, bool second, const char* entry) {
  const WindDesc* d = WindowDesc(wn);
  if (second || !d || !d->r4 || !d->wclass[0] || !entry) return false;
  const std::string want = entry;
  const int count = WdCnt(d->r4, kR4MenuItems);
  for (int i = 0; i < count; i++) {
    const SpecMenuItem* item = GetSpecMenuItemp(d->r4, i);
    if (!item) break;
    const std::string title(reinterpret_cast<const char*>(item->pTitle + 1), item->pTitle[0]);
    if (title.compare(0, want.size(), want) == 0 && title.size() >= want.size()) return true;
  }
  return false;
}
