#include "planner/p4planner.h"

#include "controls/w4repaint.h"
#include "defs/d8windef.h"
#include "lists/u4lists.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

void IdleTrackActivity() {}

void WindowLoadGeneral(int window, int) {
  WindDesc* d = WindowDesc(window);
  if (!d) return;
  d->reload = 0;
  if (WdCnt(short(window), kR4RecordLists) > 0 || WindowType(window) == 1 || WindowType(window) == 2 ||
      WindowType(window) == 14)
    FillAllRLrows(window);
}

void LoadTodos() {}

namespace {

void DefinitionListRect(int wn, M4Rect* r) {
  const WcdType* wcd = WindowWcdp(wn, 1);
  if (!wcd) return;
  *r = wcd->listRect;
  CalcRect(wn, r);
}

}  // namespace

void GetResMonRect(short wn, M4Rect* r, bool) { DefinitionListRect(wn, r); }
void GetRTMonRect(short wn, M4Rect* r, bool) { DefinitionListRect(wn, r); }
void GetWeekWRect(int wn, M4Rect* r, bool) { DefinitionListRect(wn, r); }
void GetToDoRect(short wn, M4Rect* r, bool) { DefinitionListRect(wn, r); }
