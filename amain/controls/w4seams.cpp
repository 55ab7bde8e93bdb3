#include "controls/w4seams.h"

#include "amac/osdraw.h"
#include "amac/osg1.h"
#include "controls/w4fieldaccess.h"
#include "controls/w4g1draw.h"
#include "controls/w4paint.h"
#include "defs/d8fieldaccess.h"

void InitControlsSeams() {
  SetAccessGroupWindowFieldFn(AccessGroupWindowField);
  // The themed drawing back end resolves every pattern through the
  // window's theme.
  gG1ColorFromPat = [](int wn, int pattern) { return G1ColorFromPat(short(wn), pattern); };
  // The native windows paint their content through the core's guarded
  // paint entry.
  gOSPaintWindow = [](int wn) { UpdateWholeWindow(short(wn)); };
}
