#include "commands/w4specialmenu.h"

#include "commands/w4critwin.h"

#include <string>

#include "base/m4thread.h"
#include "commands/w4cmdutil.h"
#include "commands/w4critwin.h"
#include "compiler/q4callin.h"
#include "defs/d8windef.h"
#include "defs/d8winfinish.h"
#include "winmgr/w4action.h"
#include "winmgr/w4window.h"
#include "devtools/t4devmode.h"

namespace {

// Entry item (1-based) among the menu items of the group; null when there
// is none.
const SpecMenuItem* FindItem(const uint8_t* block, int item, int group) {
  if (!block || item < 1) return nullptr;
  const int count = WdCnt(block, kR4MenuItems);
  int seen = 0;
  for (int i = 0; i < count; i++) {
    const SpecMenuItem* entry = GetSpecMenuItemp(block, i);
    if (!entry) return nullptr;
    if (group != -1 && entry->groupType != group) continue;
    if (++seen == item) return entry;
  }
  return nullptr;
}

}  // namespace

void DoSpecialMenu(short wn, short item, int group) {
  WindDesc* d = wn > 0 ? WindowDesc(wn) : nullptr;
  if (!d || GetThreadSendLevel() != 0) return;
  cmdutil::WindowCompany company(wn);
  int32_t code = -1;
  const SpecMenuItem* entry = FindItem(d->r4, item, group);
  if (MacroRecording()) {
    // The item by its routine name, else by its number.
    const std::string named = entry ? std::string(reinterpret_cast<const char*>(entry->pIcon + 1), entry->pIcon[0]) : "";
    RecordMacroOpsMenu(wn, named.empty() ? std::to_string(item) : named, group);
  }
  if (entry) {
    const std::string routine(reinterpret_cast<const char*>(entry->pIcon + 1), entry->pIcon[0]);
    code = entry->command;
    if (!routine.empty() && routine != "$repgenreport") {
      cmdutil::CurrentWindow current(wn);
      SetThreadRepCancel(0);
      CallQsl(routine.c_str());
      return;
    }
    // "$repgenreport" names a report-generator report (the entry's second
    // text): its criteria window opens, and the item code goes on as
    // for an item without a routine.
    if (routine == "$repgenreport") {
      hstring report;
      report.copy_data(reinterpret_cast<const char*>(entry->pText2 + 1), entry->pText2[0]);
      RsWOpenReport2(report);
    }
  }
  int16_t position = item;
  WnAction(wn, 15, nullptr, &position, &code);
}

void DoSpecialMenu(short wn, short item) { DoSpecialMenu(wn, item, -1); }
