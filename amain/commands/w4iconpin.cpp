#include "commands/w4iconpin.h"

#include "controls/w4control.h"
#include "lists/u4iconlist.h"
#include "winmgr/w4window.h"

void IconListPinScr(int wn, int n) {
  const acdesc* a = WindowDesc(wn) ? WindowAcd(wn, 0) : nullptr;
  if (!a || n < 0) return;
  if (n >= a->scroll && n < a->scroll + a->page) return;
  ConfWSetScr(wn, 0, n);
}
