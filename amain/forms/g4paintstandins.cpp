#include "forms/g4paintstandins.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/osdraw.h"
#include "platform/osimages.h"
#include "platform/osheadless.h"  // M4Rect
#include "platform/oswindows.h"
#include "platform/ostext.h"
#include "base/hstring.h"
#include "base/m4log.h"
#include "base/m4thread.h"
#include "controls/w4control.h"
#include "controls/w4ctlstate.h"
#include "controls/w4labels.h"
#include "controls/w4painthooks.h"
#include "controls/w4repaint.h"
#include "controls/w4track.h"
#include "files/f4tools.h"
#include "forms/g4docmarks.h"
#include "forms/g4formpict.h"
#include "forms/g4style.h"
#include "output/r4media.h"
#include "output/r4reppaint.h"
#include "output/r4styles.h"
#include "records/m4fields.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "records/m4setvalues.h"
#include "values/m4val.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

namespace {

constexpr int kDocPageWidth = 600, kDocPageHeight = 910;

// A row's text field as the length-byte string's worth (255 bytes).
std::string DocPaintText(const row& r, const char* name) {
  if (RowFieldOffset(r.get_fnr(), name) < 0) return std::string();
  hstring h;
  r.get_string(name, h);
  std::string t(h.data() ? h.data() : "", size_t(h.length()));
  if (t.size() > 255) t.resize(255);
  return t;
}

int DocPaintInt(const row& r, const char* name) {
  return RowFieldOffset(r.get_fnr(), name) >= 0 ? r.get_integer(name) : 0;
}

bool DocPaintMeets(const M4Rect& a, const M4Rect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// The scale from the form's zoom choice.
double DocPaintScale(int zoom) { return zoom == 1 ? 1.5 : zoom == 2 ? 2.0 : zoom == 3 ? 3.0 : 1.0; }

// A text, field or page-sum object's text in its style, cut to the width.
void DocPaintText(short wn, const M4Rect& r, const std::string& text, const std::string& styleCode, int just) {
  if (text.empty()) return;
  hstring code;
  code.copy_data(styleCode.data(), int(styleCode.size()));
  const m4style* style = RegisterStyleCode(code);
  if (!style) return;
  ValRect R{};
  SetM4IntVal(&R.l, r.left);
  SetM4IntVal(&R.t, r.top);
  SetM4IntVal(&R.r, r.right);
  SetM4IntVal(&R.b, r.bottom);
  ScreenStylText(wn, text, R, *style, int16_t(just), 1, 0, 0);
}

// A picture object: the picture file it names (inside the data folder's
// "Pictures/" or "Attach/"), fitted to the rectangle when justified.
void DocPaintPicture(short wn, const M4Rect& r, const std::string& name, int just) {
  if (name.empty()) return;
  if (!FormPictureNameAllowed(name)) {
    LogCText(("Layout picture refused: " + name).c_str(), kVerbVerbose, nullptr);
    return;
  }
  std::string bytes;
  if (!ReadFileBytes(name, &bytes, true) || bytes.empty()) {
    LogCText(("Layout picture not found: " + name).c_str(), kVerbVerbose, nullptr);
    return;
  }
  OSDisplayImageInRect(wn, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), r, just != 0 ? 2 : 0);
}

}  // namespace

void ScreenIntDoc(short wn, const M4Rect& area) {
  if (GetThreadSendLevel() != 0) {
    SetUpdate(wn);
    return;
  }
  FileDesc2* reg = WindowFile(wn);
  void* image = GetRa(wn);
  if (!reg || !image || reg->matrixOff < 0) return;
  const record form(reg, image, nullptr);
  // The page, at the scale the last paint left.
  M4Rect page{int16_t(-DocOriginY() * DocLayoutScale()), int16_t(-DocOriginX() * DocLayoutScale()),
              int16_t((kDocPageHeight - DocOriginY()) * DocLayoutScale()),
              int16_t((kDocPageWidth - DocOriginX()) * DocLayoutScale())};
  M4Rect visible{std::max(page.top, area.top), std::max(page.left, area.left), std::min(page.bottom, area.bottom),
                 std::min(page.right, area.right)};
  if (visible.top < visible.bottom && visible.left < visible.right) FillM4Rect(visible, 1);
  if (WindowIsNamedClass(wn, "DocWClass")) {
    DocLayoutScale() = DocPaintScale(form.field_offset("Zoom") >= 0 ? form.get_integer("Zoom") : 0);
    if (form.field_offset("ShowGrid") >= 0 && form.get_integer("ShowGrid") != 0 && visible.top < visible.bottom)
      PaintGridWithSpacingAndColor(wn, visible, int32_t(DocLayoutScale() * 10), 16);
    PenM4Pat(2);
  }
  const std::vector<int16_t> marks = DocMarks(wn);
  for (int n = DocRowCount(wn) - 1; n >= 0; n--) {
    if (DocRowHidden(wn, short(n))) continue;
    M4Rect r{};
    DocGetLocalRect(wn, short(n), &r);
    const M4Rect wide{int16_t(r.top - 2), int16_t(r.left - 2), int16_t(r.bottom + 3), int16_t(r.right + 3)};
    if (!DocPaintMeets(wide, area)) continue;
    row rw(reg);
    MatRowGet(reg, 0, image, n, rw.get_dpr());
    const std::string style = DocPaintText(rw, "unitStyle");
    const int just = DocPaintInt(rw, "unitJust");
    const M4Rect framed{r.top, r.left, int16_t(r.bottom + 1), int16_t(r.right + 1)};
    switch (rw.get_integer("unitType")) {
      case 1:
        DocPaintText(wn, r, DocPaintText(rw, "unitText"), style, just);
        break;
      case 2:
        PenM4Pat(2);
        MoveM4To(r.left, r.top);
        LineM4To(r.right, r.bottom);
        M4PenSize(1, 1);
        break;
      case 3: {
        int width = std::atoi(style.c_str());
        if (width < 1 || width > 10) width = 1;
        FrameM4Rect(framed, double(width));
        M4PenSize(1, 1);
        break;
      }
      case 4:
      case 6: {
        FrameM4Rect(framed, 1.0);
        M4PenSize(1, 1);
        std::string label = DocPaintText(rw, "unitText");
        if (const int field = DocPaintInt(rw, "unitField")) {
          int index = 0;
          hstring text;
          GetSetFromID(102, field, &index, text);
          label.assign(text.data() ? text.data() : "", size_t(text.length()));
        }
        DocPaintText(wn, r, label, style, just);
        break;
      }
      case 5:
        DocPaintPicture(wn, r, style, just);
        break;
      default:
        break;
    }
    if (DocWasMarked(wn, short(n), marks)) DocDrawHandles(wn, r);
  }
  const_cast<record&>(form).abandon();
}

void UpSDoc(glExecType*, short wn) {
  const WindDesc* d = WindowDesc(wn);
  if (!d) return;
  M4Rect w{};
  OSWindowRect(wn, &w);
  FillM4Rect(w, 4);
  SetReportFont(wn, 0, false);
  if (record* rc = ThreadReportCriteria(); rc && rc->field_offset("Media") >= 0) rc->set_integer("Media", 6);
  acdesc* bar = WindowAcd(wn, FirstScrollbar(wn));
  if (bar) bar->scrollMax = int32_t(kDocPageHeight * DocLayoutScale()) + 10;
  M4Rect r = d->contentRect;
  CalcRect(wn, &r);
  PenM4Pat(2);
  MoveM4To(r.left, r.top - 1);
  LineM4To(r.right + ScrollBarWidthWn(wn), r.top - 1);
  DocOriginX() = 0;
  DocOriginY() = int16_t((bar ? bar->scroll : 0) - r.top);
  const long long clip = PaintClip(wn, r);
  ScreenIntDoc(wn, r);
  PaintRestoreClip(wn, clip);
  // The outline that follows the mouse.
  const TrackState& t = Track();
  if (t.window != wn) return;
  PenM4Pat(19);
  if (t.mode == 8 || t.mode == 9 || t.mode == 10) {
    FrameM4Rect(t.rect);
  } else if (t.mode == 7) {
    const std::vector<int16_t> marks = DocMarks(wn);
    if (marks.empty()) return;
    M4Rect m{};
    DocGetLocalRect(wn, marks[0], &m);
    const int dv = t.lastV - t.startV, dh = t.lastH - t.startH;
    FrameM4Rect(M4Rect{int16_t(m.top + dv), int16_t(m.left + dh), int16_t(m.bottom + dv), int16_t(m.right + dh)});
  }
}

void DocRedraw(short wn, const M4Rect& area) {
  if (!WindowDesc(wn)) return;
  acdesc* bar = WindowAcd(wn, FirstScrollbar(wn));
  if (bar) bar->scrollMax = int32_t(kDocPageHeight * DocLayoutScale()) + 10;
  DocOriginX() = 0;
  DocOriginY() = int16_t((bar ? bar->scroll : 0) - WindowDesc(wn)->contentRect.top);
  const long long clip = PaintClip(wn, area);
  EraseM4Rect(area);
  ScreenIntDoc(wn, area);
  PaintRestoreClip(wn, clip);
}
