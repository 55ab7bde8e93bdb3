#include "winmgr/w4focusafter.h"

#include "commands/w4fieldmoves.h"
#include "controls/w4control.h"
#include "defs/d8windef.h"
#include "controls/w4fields.h"
#include "engine/d4desc.h"
#include "winmgr/w4window.h"

namespace {

void FocusFirst(int wn) {
  if (!WindowDesc(wn)) return;
  const int fn = FirstEditFieldNo(wn);
  if (fn > 0) EFGoto(short(wn), short(fn), 1);
}

}  // namespace

// The field bound to the definition's field offset for the moment, else
// the first edit field.
static void FocusOffset(int wn, int fo) {
  const int fn = fo >= 0 ? FoToFn(wn, fo) : -1;
  if (fn > 0)
    EFGoto(short(wn), short(fn), 1);
  else
    FocusFirst(wn);
}

void OnNewGotoField(int wn, const char*) {
  const WcdType* wcd = WindowWcdp(wn, 1);
  if (wcd) FocusOffset(wn, wcd->activeFieldOnNew);
}

void OnOKGotoField(int wn) {
  const WcdType* wcd = WindowWcdp(wn, 1);
  if (wcd) FocusOffset(wn, wcd->activeFieldOnOK);
}

bool WindowShouldLoadHtml(const char*, FileDesc2* reg) { return reg && reg->htmlFlagFo >= 0; }
