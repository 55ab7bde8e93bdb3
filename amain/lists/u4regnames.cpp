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
