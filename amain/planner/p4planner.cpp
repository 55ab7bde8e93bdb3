#include "planner/p4planner.h"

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
