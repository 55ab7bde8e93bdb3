#include "controls/w4toolw.h"

#include "platform/osdraw.h"
#include "commands/w4shell.h"
#include "compiler/q4windefs.h"
#include "controls/w4paint.h"
#include "controls/w4painthooks.h"
#include "records/m4progtype.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4find.h"
#include "winmgr/w4window.h"

namespace {

bool& SwitchSlot() {
  static bool on = false;
  return on;
}

}  // namespace

void SetToolWindowSwitch(bool on) { SwitchSlot() = on; }
bool ToolWindowSwitch() { return SwitchSlot() && ProgramType() != 17 && !PaintNoBackgroundOption(); }

int DisplayAbout() {
  const int wn = WNameFind("AboutClass", CurCompileType());
  if (wn > 0) return wn;
  return WNamedOpen("AboutClass", nullptr);
}

int About() { return DisplayAbout(); }

void SetupToolW() {
  const int ct = CurCompileType();
  if (ct == 1 || ct == 4 || ct == 5 || ct == 6 || ct == 7 || ct == 10 || ct == 11) return;
  const WindowBuildState& build = ThreadWindowBuildState();
  if (build.definingWindow || build.definingWindows) return;
  if (!WindowDefined("BGWClass", 0)) return;
  const int w = WNameFind("BGWClass", 0);
  const bool on = ToolWindowSwitch();
  if (w <= 0 && on && ct != 2 && ct != 8 && ct != 9) {
    const int opened = WNamedOpen("BGWClass", nullptr);
    if (opened > 0) {
      UpdateWholeWindow(short(opened));
      OSFlushDoubleBuf(opened);
    }
  } else if (w > 0 && !on) {
    WClose(short(w), 1);
  }
}
