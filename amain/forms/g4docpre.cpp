#include "forms/g4docpre.h"

#include "controls/w4control.h"
#include "controls/w4repaint.h"
#include "winmgr/w4window.h"

void DocPreWSetScr(short wn, int value) {
  if (!WindowDesc(wn)) return;
  acdesc* bar = WindowAcd(wn, FirstScrollbar(wn));
  if (!bar) return;
  bar->scroll = value < 0 ? 0 : value > bar->rows ? bar->rows : value;
  SetUpdate(wn);
}
