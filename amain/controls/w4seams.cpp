#include "controls/w4seams.h"

#include "platform/osdraw.h"
#include "platform/osg1.h"
#include "platform/osmouse.h"
#include "platform/oswindraw.h"
#include "controls/w4fieldaccess.h"
#include "controls/w4g1draw.h"
#include "controls/w4paint.h"
#include "controls/w4track.h"
#include "output/r4reppaint.h"
#include "output/r4reptrack.h"
#include "planner/p4drophilite.h"
#include "defs/d8fieldaccess.h"

void InitControlsSeams() {
  SetAccessGroupWindowFieldFn(AccessGroupWindowField);
  // The themed drawing back end resolves every pattern through the
  // window's theme.
  gG1ColorFromPat = [](int wn, int pattern) { return G1ColorFromPat(short(wn), pattern); };
  // The native windows paint their content through the core's guarded
  // paint entry.
  gOSPaintWindow = [](int wn) { UpdateWholeWindow(short(wn)); };
  // The drag feedback highlights the drop target under the pointer; the
  // cursor over a report window is the pointing hand on a link.
  gOSHiliteDropTarget = HiliteDropUnderDrag;
  gOSCursorHooks.overLink = [](int wn, int h, int v) {
    return PtInRepLink(short(wn), MakeM4Point(v, h), nullptr, nullptr);
  };
}
