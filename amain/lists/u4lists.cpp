#include "lists/u4lists.h"

#include "defs/d8windef.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4idle.h"
#include "winmgr/w4window.h"

void FillAllRLrows(int window) {
  WindDesc* d = WindowDesc(window);
  if (!d) return;
  d->lastListLoad = WinClockMs();
  d->reload = 0;
}

void InitVcp(int window) {
  WindDesc* d = WindowDesc(window);
  if (!d || !d->r4 || WdCnt(d->r4, kR4RecordLists) <= 0) return;
  if (d->controls.empty()) d->controls.resize(size_t(WdCnt(d->r4, kR4Controls)) + 1);
  acdesc& c = d->controls[0];
  if (c.viscols) return;
  c.viscols = new std::vector<int32_t>();
  for (int i = 0; i < WdCnt(d->r4, kR4RecordListColumns); i++) c.viscols->push_back(i);
}

int RLDefSortorder(int, int) { return 0; }

int WindDefKeynr(const char*) { return 0; }

int DefaultVsp(int) { return 16; }
