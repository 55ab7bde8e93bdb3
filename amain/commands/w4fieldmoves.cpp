#include "commands/w4fieldmoves.h"

#include "controls/w4control.h"
#include "defs/d8controls.h"
#include "defs/d8windef.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

int FoToFn(int wn, int fo) {
  const int count = WdCnt(short(wn), kR4Controls);
  for (int cn = 0; cn < count; cn++) {
    const Cdesc* cd = GetCdescp(short(wn), short(cn));
    if (cd && cd->fieldOffset == fo && cd->kind != k4IconButton) return cn + 1;
  }
  return 0;
}

const Cdesc* GetFdesc(int wn, int fn) {
  const int count = WdCnt(short(wn), kR4Controls);
  if (fn < 1 || fn > count) return nullptr;
  const Cdesc* cd = GetCdescp(short(wn), short(fn - 1));
  return cd && cd->kind == k4EditField ? cd : nullptr;
}

int FindSearchField(int) { return -1; }

void CloseCmd(int wn, bool) {
  if (WindowDesc(wn)) WClose(short(wn), 1);
}

bool PushButAfterRunning() { return false; }

bool WindowIsClientOnly(int) { return false; }
