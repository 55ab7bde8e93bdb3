#include "controls/w4paintctl.h"

#include <cstring>
#include <string>

#include "platform/osimages.h"
#include "platform/ostext.h"
#include "base/m4alloc.h"
#include "controls/w4control.h"
#include "controls/w4painthooks.h"
#include "controls/w4repaint.h"
#include "defs/d8controls.h"
#include "defs/d8windef.h"
#include "lists/u4listhead.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

namespace {

// The caption of an icon button: its own, or for a register icon (tool
// action 10) without one the name of its register.
std::string IconCaption(const Cdesc* cd) {
  std::string caption = cd->label ? cd->label : "";
  if (caption.size() > 255) caption.resize(255);
  if (caption.empty() && cd->extra[1] == 10) {
    unsigned char text[256] = {0};
    GetRegisterText(cd->extra[0] - 1, text);
    caption.assign(reinterpret_cast<const char*>(text + 1), text[0]);
  }
  return caption;
}

}  // namespace

void PaintControls(short wn, unsigned char) {
  WindDesc* d = WindowDesc(wn);
  if (wn > 100 || !d || !d->r4) return;
  if (PaintStartingUp() && WindowIsNamedClass(wn, "AboutClass")) return;
  const bool painting = IsPainting(wn);
  const int count = WdCnt(wn, kR4Controls);
  for (int cn = 0; cn < count; cn++) {
    const Cdesc* cd = GetCdescp(wn, short(cn));
    if (!cd || !TileVis(wn, cd->tile)) continue;
    if (cd->kind != k4IconButton && PaintUseOSControls(wn, cd->kind, cd)) continue;
    const int previous = PaintPortNoFlush(wn);
    if (painting) SetLabelFont(wn);
    if (cd->kind == k4IconButton) {
      const bool selected = d->seltype == 1 && d->cs.selControl == cn;
      acdesc* a = WindowAcd(wn, cn);
      if (painting || a->selectedMark != uint8_t(selected)) {
        int x = 0, y = 0;
        GetBicPos(wn, cd, &x, &y);
        R3PlotIconLabel(wn, x, y, IconCaption(cd).c_str(), selected);
      }
      a->selectedMark = uint8_t(selected);
    }
    // The restaurant table view (kind 83) is drawn by its class painter.
    PaintResetPort(previous);
  }
}

void PaintNewControls(short wn, unsigned char) {
  WindDesc* d = WindowDesc(wn);
  if (!d || !d->newcontrols) return;
  for (int32_t i = 0; i < d->newcontrols->count; i++) {
    pctx ctx;
    ctx.wn = wn;
    if (d->newcontrols->array[i]) d->newcontrols->array[i]->paint(ctx);
  }
}
