#include "forms/g4paintstandins.h"

#include "amac/osdraw.h"
#include "amac/osheadless.h"  // M4Rect
#include "amac/oswindows.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

void UpSDoc(glExecType*, short wn) {
  const WindDesc* d = WindowDesc(wn);
  if (!d) return;
  M4Rect w{};
  OSWindowRect(wn, &w);
  FillM4Rect(w, 4);
  const M4Rect& r = d->contentRect;
  PenM4Pat(2);
  MoveM4To(r.left, r.top - 1);
  LineM4To(r.right + ScrollBarWidthWn(wn), r.top - 1);
  // The form's objects and the drag outline: wired when ScreenIntDoc exists.
}

// The definitions and sections panes: wired when DisplayRepGenDefRow and
// ScreenIntRepGen2 exist.
void UpdateRepGenD(short) {}
