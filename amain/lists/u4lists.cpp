#include "lists/u4lists.h"

#include <algorithm>

#include "controls/w4repaint.h"
#include "defs/d8matrix.h"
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

namespace {

std::vector<int32_t>* VisibleColumns(int window) {
  InitVcp(window);
  WindDesc* d = WindowDesc(window);
  return d && !d->controls.empty() ? d->controls[0].viscols : nullptr;
}

}  // namespace

bool LogicalColVisible(int window, int col) {
  const std::vector<int32_t>* v = VisibleColumns(window);
  return v && std::find(v->begin(), v->end(), col) != v->end();
}

void SetLogicalColVisible(int window, int col, bool visible) {
  std::vector<int32_t>* v = VisibleColumns(window);
  if (!v || col < 0 || col >= WdCnt(WindowDesc(window)->r4, kR4RecordListColumns)) return;
  auto it = std::find(v->begin(), v->end(), col);
  if (visible && it == v->end()) v->push_back(col);
  if (!visible && it != v->end()) v->erase(it);
}

int VisibleColLabelStartPos(int window, int col) {
  const std::vector<int32_t>* v = VisibleColumns(window);
  if (!v) return 0;
  const uint8_t* block = WindowDesc(window)->r4;
  int x = 0;
  for (int i = 0; i < col && i < int(v->size()); i++)
    if (const Rlcdesc* c = GetRlcdescp(block, (*v)[size_t(i)])) x += c->width;
  return x;
}

void RLDesel(int window, int) {
  if (WindDesc* d = WindowDesc(window)) {
    d->selrow = -1;
    SetUpdate(short(window), 0, 0);
  }
}
