#include "forms/g4repgenpaint.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/osdraw.h"
#include "platform/osscroll.h"
#include "platform/ostext.h"
#include "platform/oswindraw.h"
#include "base/m4thread.h"
#include "controls/w4control.h"
#include "controls/w4ctlstate.h"
#include "controls/w4openrec.h"
#include "controls/w4efframe.h"
#include "controls/w4g1draw.h"
#include "controls/w4paintframes.h"
#include "controls/w4painthooks.h"
#include "controls/w4repaint.h"
#include "controls/w4scroll.h"
#include "controls/w4tabs.h"
#include "defs/d8controls.h"
#include "forms/g4repdesc.h"
#include "forms/g4repgenhit.h"
#include "forms/g4repgenlayout.h"
#include "forms/g4repgenmarks.h"
#include "forms/g4style.h"
#include "output/r4jobarea.h"
#include "output/r4reppaint.h"
#include "values/m4val.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

namespace {

bool RgpListed(int type) {
  switch (type) {
    case 1: case 4: case 11: case 12: case 13: case 15: case 17: case 18: case 19: case 20: case 21:
      return false;
    default:
      return true;
  }
}

bool RgpMarked(const std::vector<RepGenMark>& marks, int row) {
  for (const RepGenMark& m : marks)
    if (m.row == row) return true;
  return false;
}

// A length-byte copy of at most 255 bytes of text.
struct RgpPStr {
  unsigned char bytes[256];
  explicit RgpPStr(const std::string& text) {
    const size_t n = std::min<size_t>(text.size(), 255);
    bytes[0] = static_cast<unsigned char>(n);
    std::memcpy(bytes + 1, text.data(), n);
  }
};

// Fills r with the pattern's colour lightened halfway to white.
void RgpFillLight(const M4Rect& r, int pattern) {
  OSColor c = OSPatternColor(pattern, false);
  c.red += (1 - c.red) / 2;
  c.green += (1 - c.green) / 2;
  c.blue += (1 - c.blue) / 2;
  FillM4Rect(r, &c, false);
}

int RgpHeight(const m4val& v) {
  if (M4ValBlankTest(&v)) return 0;
  const double d = ValAsDouble(&v);
  if (!(d > -32768.0)) return -32768;
  return d > 32767.0 ? 32767 : int(d);
}

// The thread's drawing window and tab for one pane, put back after.
class RgpPaneScope {
 public:
  RgpPaneScope(short wn, int tile) : wn_(wn), port_(PaintPortNoFlush(wn)), tab_(GetThreadgTn()) {
    SetThreadgTn(tile);
  }
  ~RgpPaneScope() {
    if (clipped_) PaintRestoreClip(wn_, clip_);
    SetThreadgTn(tab_);
    PaintResetPort(port_);
  }
  void Clip(const M4Rect& r) {
    if (clipped_) PaintRestoreClip(wn_, clip_);
    clip_ = PaintClip(wn_, r);
    clipped_ = true;
  }
  RgpPaneScope(const RgpPaneScope&) = delete;
  RgpPaneScope& operator=(const RgpPaneScope&) = delete;

 private:
  short wn_;
  int port_;
  int16_t tab_;
  long long clip_ = 0;
  bool clipped_ = false;
};

void RgpSetScroll(short wn, int cn, int maximum, int page) {
  acdesc* a = cn >= 0 ? WindowAcd(wn, cn) : nullptr;
  if (!a) return;
  a->scrollMax = maximum;
  a->rows = maximum;
  if (page >= 0) a->page = page;
}

void RgpDefRow(short wn, const RepGenView& view, int row, const M4Rect& rect, bool marked) {
  if (row < 0 || row >= int(view.rows.size())) return;
  const RepGenRowType& r = view.rows[size_t(row)];
  M4Rect R = rect;
  R.bottom = int16_t(R.bottom + 1);
  int pattern = 1;
  if (RepGenIsSetRow(r.type)) pattern = 4;
  if (r.type == kRgSection) {
    pattern = 4;
    const int base = view.baseWidth > 0 ? view.baseWidth : 600;
    R.right = int16_t(std::min<int>(R.right, R.left + base) + 1);
  }
  if (marked) pattern = 18;
  RgpFillLight(R, pattern);
  int level = 0;
  std::string text;
  RepGenRowDesc(view, r, &level, &text);
  SetEditFont(wn);
  const RgpPStr p(text);
  DrawM4EditString(wn, R.left + 20 * level + 15, R.top + 12, p.bytes, 0);
}

// The field rectangle of a preview row placed in pane.
M4Rect RgpPreviewRect(short wn, const RepGenRowType& r, const M4Rect& pane, bool inputWidth) {
  int width = r.width;
  if (inputWidth && (width == 0 || width == -1)) width = -40;
  M4Rect f = SetFieldRect(r.posH, r.posV, width);
  AdjustFieldRect(wn, pane, &f);
  return f;
}

void RgpInput(short wn, const RepGenView& view, int row, const M4Rect& pane, bool marked) {
  if (row < 0 || row >= int(view.rows.size())) return;
  const RepGenRowType& r = view.rows[size_t(row)];
  const M4Rect f = RgpPreviewRect(wn, r, pane, true);
  const int h = CalcRelH(pane, r.posH), v = CalcRelV(pane, r.posV);
  const std::string label = r.type == kRgInput ? r.cond1 : r.type == kRgSelection ? r.s3 : std::string();
  if (!label.empty()) {
    SetEditFont(wn);
    const RgpPStr p(label);
    DrawM4EditString(wn, h - 6, v + 12, p.bytes, -1);
  }
  DrawOneEFFrame(wn, &f, false, marked, nullptr);
}

void RgpCheckBox(short wn, const RepGenView& view, int row, const M4Rect& pane, bool marked) {
  if (row < 0 || row >= int(view.rows.size())) return;
  const RepGenRowType& r = view.rows[size_t(row)];
  M4Rect f = RgpPreviewRect(wn, r, pane, false);
  const int specRight = pane.left + int16_t(view.specWidth);
  if (specRight < f.right) f.right = int16_t(specRight - 2);
  if (marked) {
    M4Rect m = f;
    m.top = int16_t(m.top - 2);
    m.bottom = int16_t(m.bottom + 2);
    G1PaintSelectionMark(wn, &m);
    AddM4FlushRect(wn, m);
  }
  if (f.top > pane.bottom - ScrollBarWidthWn(wn)) return;
  const RgpPStr label(r.cond1);
  if (r.type == kRgCheckbox) {
    PaintM4CheckboxNoOS(wn, -1, &f, label.bytes, short(r.option != 0), 1, 1);
  } else if (r.type == kRgRadiobutton) {
    PaintM4RadiobuttonNoOS(wn, -1, &f, label.bytes, r.option != 0, 1, 1);
  } else if (r.type == kRgSelectionText) {
    f.top = int16_t(f.top - 1);
    SetFontBackgroundTransparent(wn);
    SetEditFont(wn);
    DrawM4EditString(wn, f.left + 19, f.top + 13, label.bytes, 0);
    f.top = int16_t(f.top + 2);
    f.left = int16_t(f.left + StringM4EditWidth(wn, label.bytes) + 23);
    f.right = int16_t(f.right - 4);
    DrawOneEFFrame(wn, &f, false, false, nullptr);
  }
}

bool RgpDrawsRows(const RepGenView& view) { return !view.rows.empty() && GetThreadSendLevel() == 0; }

}  // namespace

namespace {

// A section item's frame within a clip already set to the sections pane.
void RgpItemFrame(short type, const M4Rect& rect, bool marked) {
  M4Rect r = rect;
  r.right = int16_t(r.right + 1);
  if (marked)
    FrameM4RectPat(r, 19);
  else if (type == kRgRow || type == kRgDivider)
    FrameM4RectPat(r, 1);
  else
    FrameM4Rect(r);
  PenM4Pat(2);
}

}  // namespace

void MarkRepGenSectField(short wn, short type, const M4Rect* rect, bool marked) {
  if (!rect) return;
  M4Rect pane{};
  RepGenSectionsRect(wn, 2, &pane);
  const long long clip = PaintClip(wn, pane);
  RgpItemFrame(type, *rect, marked);
  PaintRestoreClip(wn, clip);
}

void ScreenIntRepGen2(short wn, const RepGenView& view, M4Rect* pos, short set, short kind) {
  const std::vector<RepGenMark> marks = RepGenMarks(wn);
  // Field texts: the default style at size 9 (the edit font's family).
  m4style style;
  style.MacSize = style.WinSize = style.LinuxSize = 9;
  const bool heading = RgpDrawsRows(view);
  // The items' frames are clipped to the sections pane, set once here.
  M4Rect pane{};
  RepGenSectionsRect(wn, 2, &pane);
  const long long clip = PaintClip(wn, pane);
  int start = 0;
  for (;;) {
    int rowType = -1;
    const int s = RepGenSectionDef(view, set, kind, &rowType, start);
    if (s < 0) break;
    if (heading) {
      const M4Rect h{pos->top, pos->left, int16_t(pos->top + 16), pos->right};
      RgpDefRow(wn, view, s, h, RgpMarked(marks, s));
    }
    start = s + 1;
    int y = 21;
    for (size_t i = size_t(s) + 1; i < view.rows.size(); i++) {
      const RepGenRowType& r = view.rows[i];
      if (!RepGenIsSectionItem(r.type) || r.setNo != set || r.sectNo != kind || r.sectRowType != rowType) break;
      const bool marked = RgpMarked(marks, int(i));
      if (RepGenIsFieldRow(r.type)) {
        M4Rect R{int16_t(pos->top + y - 18), int16_t(pos->left + r.left), int16_t(pos->top + y - 3),
                 int16_t(pos->left + r.right)};
        if (R.left + 5 >= R.right) R.right = int16_t(R.left + 5);
        RgpItemFrame(r.type, R, marked);
        ValRect V{};
        SetM4IntVal(&V.t, R.top);
        SetM4IntVal(&V.l, pos->left + r.left);
        SetM4IntVal(&V.b, R.bottom);
        SetM4IntVal(&V.r, pos->left + r.right);
        ScreenStylText(wn, r.cond1.substr(0, 255), V, style, int16_t(r.rightJust == 1 ? -1 : 0), 1, 0, 1);
      } else if (r.type == kRgDivider) {
        const M4Rect R{int16_t(pos->top + y - 2), int16_t(pos->left + r.left), int16_t(pos->top + y + 3),
                       int16_t(pos->left + r.right)};
        ScreenDrawDivider(wn, R.left, R.top + 2, R.right, R.top + 2, r.kind == 1 ? 2 : 4);
        if (marked) RgpItemFrame(r.type, R, true);
        y += 6;
      } else {
        const int h = RgpHeight(r.height);
        const M4Rect R{int16_t(pos->top + y - 2), pos->left, int16_t(pos->top + y + h - 2), pos->right};
        if (marked) RgpItemFrame(r.type, R, true);
        y += h + 1;
      }
    }
    pos->top = int16_t(pos->top + y);
  }
  PaintRestoreClip(wn, clip);
}

void DisplayRepGenDefRow(short wn, short row, M4Rect* rect, bool marked) {
  RepGenView view;
  if (!rect || !RepGenWindowView(wn, &view)) return;
  const RgpPaneScope scope(wn, GetThreadgTn());
  RgpDefRow(wn, view, row, *rect, marked);
}

bool RepGenDefDispRowRect(short wn, short row, M4Rect* rect) {
  RepGenView view;
  if (!RepGenWindowView(wn, &view) || row < 0 || row >= int(view.rows.size())) return false;
  auto hidden = [](int t) {
    return t == 1 || t == 4 || t == 11 || t == 12 || t == 15 || t == 17 || t == 18 || t == 19 || t == 20 ||
           t == 21;
  };
  const int type = view.rows[size_t(row)].type;
  if (hidden(type)) return false;
  int count = 0;
  for (int i = 0; i < row; i++)
    if (!hidden(view.rows[size_t(i)].type)) count++;
  if (!GUITileActuallyVisible(wn, type == kRgSection ? 2 : 1)) return false;
  M4Rect pane{};
  RepGenDefsRect(wn, 1, &pane);
  if (rect) RepGenDefRowRect(wn, pane, short(count), rect);
  return true;
}

void DisplayRepGenInput(short wn, short row, M4Rect* pane, bool marked) {
  RepGenView view;
  if (!pane || !RepGenWindowView(wn, &view)) return;
  const RgpPaneScope scope(wn, GetThreadgTn());
  RgpInput(wn, view, row, *pane, marked);
}

void DisplayRepGenCheckBox(short wn, short row, M4Rect* pane, bool marked) {
  RepGenView view;
  if (!pane || !RepGenWindowView(wn, &view)) return;
  const RgpPaneScope scope(wn, GetThreadgTn());
  RgpCheckBox(wn, view, row, *pane, marked);
}

void UpdateRepGenD(short wn) {
  if (!WindowDesc(wn)) return;
  const int32_t reportWindow = ThreadReportWindow();
  SetThreadReportWindow(wn);
  RepGenView view;
  const bool loaded = RepGenWindowView(wn, &view);
  const bool rows = loaded && RgpDrawsRows(view);
  const std::vector<RepGenMark> marks = RepGenMarks(wn);
  const int S = ScrollBarWidthWn(wn);

  if (GUITileActuallyVisible(wn, 1)) {
    RgpPaneScope scope(wn, 1);
    SetReportFont(wn, 1, false);
    PenM4Pat(5);
    M4Rect P{};
    RepGenDefsRect(wn, 1, &P);
    GrayM4Rect(M4Rect{int16_t(P.top - 1), int16_t(P.left - 1), int16_t(P.bottom + 1), int16_t(P.right + 1 + S)});
    FillM4Rect(P, 1);
    scope.Clip(P);
    int k = 0;
    if (rows) {
      for (size_t i = 0; i < view.rows.size(); i++) {
        if (!RgpListed(view.rows[i].type)) continue;
        M4Rect R{};
        RepGenDefRowRect(wn, P, short(k), &R);
        if (R.bottom > P.top && R.top < P.bottom) RgpDefRow(wn, view, int(i), R, RgpMarked(marks, int(i)));
        k++;
      }
    }
    RgpSetScroll(wn, GetTileVScrollCn(wn, 1), k, (P.bottom - P.top) / 16);
  }

  if (GUITileActuallyVisible(wn, 2)) {
    RgpPaneScope scope(wn, 2);
    SetReportFont(wn, 1, false);
    PenM4Pat(2);
    M4Rect P{};
    RepGenSectionsRect(wn, 2, &P);
    GrayM4Rect(
        M4Rect{int16_t(P.top - 1), int16_t(P.left - 1), int16_t(P.bottom + 1 + S), int16_t(P.right + 1 + S)});
    FillM4Rect(P, 1);
    P.left = int16_t(P.left + 1);
    scope.Clip(P);
    const int vBar = GetTileVScrollCn(wn, 2), hBar = GetTileHScrollCn(wn, 2);
    const acdesc* va = vBar >= 0 ? WindowAcd(wn, vBar) : nullptr;
    const acdesc* ha = hBar >= 0 ? WindowAcd(wn, hBar) : nullptr;
    RgpSetScroll(wn, vBar, 910, P.bottom - P.top);
    RgpSetScroll(wn, hBar, 910, P.right - P.left);
    P.top = int16_t(P.top + 2 - (va ? va->scroll : 0));
    P.left = int16_t(P.left + 1 - (ha ? ha->scroll : 0));
    if (rows) {
      int lowest = -1, highest = -1;
      RepGenMaxSet(view, &lowest, &highest);
      ScreenIntRepGen2(wn, view, &P, -1, kRgReportStart);
      ScreenIntRepGen2(wn, view, &P, -1, kRgReportEnd);
      for (int set = lowest; set <= highest && set >= 0; set++) {
        if (RepGenSetDefined(view, set)) ScreenIntRepGen2(wn, view, &P, short(set), 0);
        for (short kind = 1; kind <= 3; kind++) ScreenIntRepGen2(wn, view, &P, short(set), kind);
      }
      const int base = view.baseWidth > 0 ? view.baseWidth : 600;
      RgpFillLight(M4Rect{P.top, P.left, int16_t(P.top + 8), int16_t(std::min<int>(P.right, P.left + base) + 1)},
                   13);
    }
  }

  if (GUITileActuallyVisible(wn, 3)) {
    RgpPaneScope scope(wn, 3);
    SetReportFont(wn, 1, false);
    PenM4Pat(5);
    M4Rect P{};
    RepGenInputRect(wn, 3, &P);
    GrayM4Rect(
        M4Rect{int16_t(P.top - 1), int16_t(P.left - 1), int16_t(P.bottom + 1 + S), int16_t(P.right + 1 + S)});
    P.right = int16_t(P.left + int16_t(view.specWidth));
    FillM4Rect(P, 1);
    scope.Clip(P);
    if (rows) {
      for (size_t i = 0; i < view.rows.size(); i++) {
        const RepGenRowType& r = view.rows[i];
        const bool marked = RgpMarked(marks, int(i));
        if (r.type == kRgCheckbox || r.type == kRgRadiobutton || r.type == kRgSelectionText)
          RgpCheckBox(wn, view, int(i), P, marked);
        else if (r.type == kRgInput || (r.type == kRgSelection && !r.s3.empty()))
          RgpInput(wn, view, int(i), P, marked);
      }
    }
    RgpSetScroll(wn, GetTileVScrollCn(wn, 3), 0, -1);
  }
  SetThreadReportWindow(reportWindow);
}
