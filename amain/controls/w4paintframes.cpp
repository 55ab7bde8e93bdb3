#include "controls/w4paintframes.h"

#include <cstring>

#include "platform/osdraw.h"
#include "platform/osmouse.h"
#include "platform/ostext.h"
#include "platform/oswindows.h"
#include "base/m4thread.h"
#include "records/m4companies.h"
#include "controls/w4control.h"
#include "controls/w4labels.h"
#include "defs/d8regtables.h"
#include "controls/w4paintimg.h"
#include "controls/w4repaint.h"
#include "defs/d8windef.h"
#include "defs/d8winviews.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4window.h"

namespace {

std::string PStr(const unsigned char* p) { return p ? std::string(reinterpret_cast<const char*>(p + 1), p[0]) : ""; }

bool SelectedControl(short wn, short cn) {
  const WindDesc* d = WindowDesc(wn);
  return cn >= 0 && d && d->seltype == 1 && d->cs.selControl == cn;
}

void FillBox(short wn, int top, int left, int bottom, int right, int pattern, bool background) {
  const M4Rect box{int16_t(top), int16_t(left), int16_t(bottom), int16_t(right)};
  if (background)
    M4FillBgRect(wn, &box);
  else
    FillM4Rect(box, pattern);
}

void Mirror(short wn, M4Rect* r) {
  M4Rect o{};
  OSWindowRect(wn, &o);
  const int width = r->right - r->left;
  r->left = int16_t(o.left + o.right - r->right);
  r->right = int16_t(r->left + width);
}

}  // namespace

void M4FillBgRect(short wn, const M4Rect* rect) { OSM4FillBgRect(wn, *rect); }

void PaintM4CheckboxNoOS(short wn, short cn, M4Rect* rect, const unsigned char* label, short value,
                         unsigned char drawLabel, unsigned char drawBox) {
  M4Rect w{};
  OSWindowRect(wn, &w);
  if (rect->left > w.right - 16 || rect->top > w.bottom - 16) return;
  if (drawBox) {
    const bool repgen = WindowIsNamedClass(wn, "RepGenDClass");
    R2PlotIcon(wn, value ? 332 : 331, repgen ? rect->left + 36 : rect->left + 26,
               repgen ? rect->top - 23 : rect->top + 16, true);
  }
  if (!drawLabel) return;
  const int width = StringM4Width(label);
  const bool mirrored = WindowIsMirrored(wn);
  const int x = mirrored ? rect->right - 19 - width : rect->left + 30;
  rect->left = int16_t(x);
  const int left = mirrored ? x - 1 : x - 2, right = mirrored ? x + width + 2 : x + width + 1;
  if (!IsPainting(wn)) FillBox(wn, rect->top, left, rect->top + 16, right, 0, true);
  if (SelectedControl(wn, cn)) FillBox(wn, rect->top, left, rect->top + 16, right, 16, false);
  DrawM4String(wn, x, rect->top + 12, label);
}

void PaintM4RadiobuttonNoOS(short wn, short cn, M4Rect* rect, const unsigned char* label, int32_t value,
                            unsigned char drawLabel, unsigned char drawBox) {
  M4Rect w{};
  OSWindowRect(wn, &w);
  if (rect->top > w.bottom - 16) return;
  if (drawBox) {
    const bool repgen = WindowIsNamedClass(wn, "RepGenDClass");
    R2PlotIcon(wn, value ? 302 : 301, repgen ? rect->left + 26 : rect->left + 16,
               repgen ? rect->top - 22 : rect->top + 16, true);
  }
  if (!drawLabel) return;
  const int width = StringM4Width(label);
  const bool mirrored = WindowIsMirrored(wn);
  const int x = mirrored ? rect->right - 19 - width : rect->left + 19;
  rect->left = int16_t(x);
  const int left = mirrored ? x - 1 : x - 2, right = mirrored ? x + width + 2 : x + width + 1;
  if (SelectedControl(wn, cn))
    FillBox(wn, rect->top, left, rect->top + 16, right, 16, false);
  else if (!IsPainting(wn))
    FillBox(wn, rect->top, left, rect->top + 16, right, 0, true);
  DrawM4String(wn, x, rect->top + 13, label);
}

void FrameRTitle2(short wn, M4Rect* rect, const unsigned char* title) {
  const std::string text = PStr(title);
  const int width = StringM4LabelWidth(wn, text.c_str());
  const bool mirrored = WindowIsMirrored(wn);
  int x = rect->left + 8;
  if (mirrored) {
    const int right = rect->right;
    rect->left = int16_t(rect->left - 3);
    rect->right = int16_t(rect->right - 3);
    x = right - width - 7;
  }
  if (!IsPainting(wn)) FillBox(wn, rect->top - 7, x - 3, rect->top + 8, x + width + 1, 0, true);
  if (rect->bottom >= 2) {
    PenM4Pat(3);
    const int y = rect->top + 3;
    if (mirrored) {
      MoveM4To(x - 6, y);
      LineM4To(rect->left, y);
    } else {
      MoveM4To(x + width + 4, y);
      LineM4To(rect->right, y);
    }
  }
  DrawM4LabelString(wn, x, rect->top + 4, text.c_str(), 0);
}

std::string HeadingText(const std::string& label, const std::string& moduleName) {
  std::string text = label;
  if (!text.empty() && text.back() == '$') {
    text.back() = ' ';
    text += moduleName;
  }
  return CutNames(text, kLabelTextMax);
}

void PaintFrames(short wn) {
  const WindDesc* d = WindowDesc(wn);
  if (!d || !d->r4) return;
  const int count = WdCnt(wn, kR4Frames);
  const bool mirrored = WindowIsMirrored(wn);
  for (int i = 0; i < count; i++) {
    const FrameEntry* f = GetFrameEntryp(d->r4, i);
    if (!f || !TileVis(wn, f->tile)) continue;
    const int savedTn = GetThreadgTn(), savedWn = GetThreadgWn();
    SetThreadgTn(f->tile);
    SetThreadgWn(wn);
    M4Rect r = f->rect;
    CalcTileRect(wn, &r, f->tile);
    if (mirrored) Mirror(wn, &r);
    switch (f->style) {
      case 0:
        FrameRTitle2(wn, &r, f->pText);
        break;
      case 1:
        if (WindowIsNamedClass(wn, "NPTSIVCashDClass"))
          DoPaintPOSItem(wn, &r, 1, 0);
        else if (WindowIsNamedClass(wn, "NPTSIVCashCUDisplayDClass") ||
                 WindowIsNamedClass(wn, "RestAccCUDisplayDClass"))
          DoPaintPOSItem(wn, &r, 0, 1);
        else
          DoPaintAttachDisplay(wn, &r, 1, 1);
        break;
      case 2: {
        char module[256] = {0};
        gModuleName(module);
        const std::string text = HeadingText(PStr(f->pText), PStr(reinterpret_cast<unsigned char*>(module)));
        unsigned char ptext[256];
        ptext[0] = uint8_t(text.size());
        std::memcpy(ptext + 1, text.data(), text.size());
        const int width = FrameLabelStringM4Width(ptext);
        int x = mirrored ? r.right - 3 - width : r.left + 2;
        int y = r.top + 3;
        if (f->shade == 1 || f->shade == 2) {
          x = mirrored ? r.right - 21 - width : r.left + 20;
          y = r.top + 16;
        }
        if (f->shade == 2) {
          FillM4Rect(r, 115);
          PenM4Pat(114);
          MoveM4To(r.left, r.top - 1);
          LineM4To(r.right, r.top - 1);
          MoveM4To(r.left, r.bottom - 1);
          LineM4To(r.right, r.bottom - 1);
        } else if (f->shade == 0 && r.bottom > r.top) {
          PenM4Pat(3);
          const int shift = mirrored ? -1 : 0;
          MoveM4To(r.left + shift, r.bottom);
          LineM4To(r.right + shift, r.bottom);
        }
        DrawM4FrameLabelString(wn, x, y + 1, text.c_str());
        break;
      }
      case 3:
        if (f->rect.bottom == -1) r.bottom = int16_t(r.bottom + 2);
        FillM4Rect(r, 116);
        break;
      default:
        break;
    }
    SetThreadgTn(savedTn);
    SetThreadgWn(savedWn);
  }
}
