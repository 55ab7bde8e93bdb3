#include "commands/w4menukeys.h"

#include <cstring>
#include <memory>
#include <vector>

#include "platform/osmenus.h"
#include "base/m4thread.h"
#include "commands/w4menus.h"
#include "commands/w4shell.h"
#include "commands/w4specialmenu.h"
#include "controls/w4hooks.h"
#include "controls/w4openrec.h"
#include "defs/d8defsenv.h"
#include "defs/d8menus.h"
#include "defs/d8windef.h"
#include "defs/d8winfinish.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4window.h"

namespace {

int g_shownWindowMenu = 0;  // main thread only

// Core menu items and Operations-menu items both start with their size and
// their short-key character; a core item's id follows.
struct ItemStart {
  int16_t size, shortKey, id;
};

bool RunMenuItem(int wn, int menu, int id, int position, bool shift) {
  switch (menu) {
    case 2:
      if (gOSMenuCommands.DoFileMenu) gOSMenuCommands.DoFileMenu(wn, id);
      break;
    case 3:
      if (gOSMenuCommands.DoEditMenu) gOSMenuCommands.DoEditMenu(wn, id);
      break;
    case 4:
      if (gOSMenuCommands.DoCmdMenu) gOSMenuCommands.DoCmdMenu(wn, id, shift);
      break;
    case 5:
      if (gOSMenuCommands.DoWCMenu) gOSMenuCommands.DoWCMenu(wn, id);
      break;
    case 6:
      if (gOSMenuCommands.DoHelpMenu) gOSMenuCommands.DoHelpMenu(0, id);
      break;
    case 99:
      DoInvisbleMenu(wn, id);
      break;
    default:
      DoSpecialMenu(short(wn), short(position + 1));
      break;
  }
  return true;
}

}  // namespace

int ShownWindowMenu() { return g_shownWindowMenu; }
void SetShownWindowMenu(int id) { g_shownWindowMenu = id; }

int DoMenuShortcut2(int wn, int menu, int32_t key, bool command, bool shift, const void* items, int count) {
  if (command) {
    if (shift && key >= 'A' && key <= 'Z') key += 'a' - 'A';
    if (!shift && key >= 'a' && key <= 'z') key -= 'a' - 'A';
  }
  if (count <= 0 || !items) return 0;
  const bool shiftReturn = key == 13 && shift;
  if (!command && !shiftReturn) return 0;
  const auto* p = static_cast<const uint8_t*>(items);
  for (int i = 0; i < count; i++) {
    ItemStart item;
    std::memcpy(&item, p, sizeof item);
    if (item.size <= 0) return 0;
    bool match;
    if (!command)
      match = item.shortKey == '$';
    else if (shiftReturn)
      match = item.shortKey == 13 || item.shortKey == '$';
    else
      match = item.shortKey != 0 && item.shortKey == key;
    if (match) return RunMenuItem(wn, menu, item.id, i, shift) ? 1 : 0;
    p += item.size;
  }
  return 0;
}

int DoMenuShortcut(int wn, int menu, int32_t key, bool command, bool shift) {
  int menus = 0;
  std::shared_ptr<const std::vector<uint8_t>> shared = GetMenuHeadp(&menus);
  const std::vector<uint8_t>& data = *shared;
  size_t at = 0;
  while (at + sizeof(MenuHead) <= data.size()) {
    MenuHead head;
    std::memcpy(&head, data.data() + at, sizeof head);
    if (head.size <= 0 || head.itemCount <= 0) return 0;
    at += size_t(head.size);
    if (head.number == menu) return DoMenuShortcut2(wn, menu, key, command, shift, data.data() + at, head.itemCount);
    for (int i = 0; i < head.itemCount && at + sizeof(ItemStart) <= data.size(); i++) {
      ItemStart item;
      std::memcpy(&item, data.data() + at, sizeof item);
      if (item.size <= 0) return 0;
      at += size_t(item.size);
    }
  }
  return 0;
}

int DoSpecMenuShortcut(int wn, int menu, int32_t key, bool command, bool shift) {
  WindDesc* d = wn > 0 ? WindowDesc(short(wn)) : nullptr;
  if (!d || !d->r4) return 0;
  const int count = WdCnt(d->r4, kR4MenuItems);
  if (count <= 0) return 0;
  return DoMenuShortcut2(wn, menu, key, command, shift, GetSpecMenuItemp(d->r4, 0), count);
}

void DoZoomWindow(int wn, int step) {
  unsigned char result = 0;
  CallQslWA("ZoomWindow", wn, wn, step, &result);
}

int DoWindowKeyCommand(int wn, int32_t key) {
  if (wn == 0 || !WindowDesc(short(wn))) return 0;
  switch (key) {
    case '+': DoZoomWindow(wn, 1); return 1;
    case '-': DoZoomWindow(wn, -1); return 1;
    case 'C':
      if (!WindowIsNamedClass(short(wn), "HalfYearWClass")) return 0;
      ToggleDateFormat(short(wn));
      return 1;
    case 'G': OpenBrowseFromDClass(wn); return 1;
    case 'P': DoHCopy(wn, 1, 0, 0); return 1;
    case 'V': FindAndOpenRecord(wn); return 1;
    case 'X': ToggleMirror(short(wn), 1); return 1;
    case 'Y': ToggleLanguage(wn); return 1;
    case 0xF705:  // F2: the record the field refers to
      if (WindowHasQslFunctionKeyHandler(wn)) return 0;
      FindAndOpenRecord(wn);
      return 1;
    case 0xF706:  // F3: the register's list
      if (WindowHasQslFunctionKeyHandler(wn)) return 0;
      OpenBrowseFromDClass(wn);
      return 1;
    default: return 0;
  }
}

bool SpecialRowType(int wn, int rowType) {
  return rowType > 1 || WindowIsNamedClass(short(wn), "SLAccTClass");
}
