#include "forms/g4docdraw.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/osdraw.h"
#include "platform/osheadless.h"  // M4Rect
#include "platform/osimages.h"
#include "platform/osprint.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "files/f4log.h"

#include "forms/g4barcodes.h"
#include "forms/g4formpict.h"
#include "forms/g4pdf.h"
#include "forms/g4pixnum.h"
#include "forms/g4style.h"
#include "forms/g4textprint.h"
#include "output/r4jobarea.h"
#include "output/r4media.h"
#include "output/r4outops.h"
#include "output/r4repobj.h"
#include "output/r4reppaint.h"
#include "output/r4html.h"
#include "output/r4replaystate.h"
#include "values/m4val.h"

namespace {

// The rectangle as document points (top, left, bottom, right).
void DocSides(const ValRect& rect, double out[4]) {
  const m4val* sides[4] = {&rect.t, &rect.l, &rect.b, &rect.r};
  for (int i = 0; i < 4; i++) ValToDouble(sides[i], &out[i]);
}

double DocWidth(const m4val& width) {
  double w = 0;
  ValToDouble(&width, &w);
  return w;
}

// ---- The screen preview ----

// A screen job draws only the page its preview window shows.
bool OnPreviewPage() {
  const DocReplayJob& replay = ThreadDocReplayJob();
  return PageCounter(replay) == PreviewPage(replay);
}

int16_t Saturated(double d) { return int16_t(std::clamp(d, -32768.0, 32767.0)); }

// A document rectangle in the preview window's coordinates: the origin
// taken off (the scroll position and the window's header strip).
M4Rect PreviewRect(const ValRect& rect) {
  double sides[4];
  DocSides(rect, sides);
  const PrintJobArea& job = ThreadPrintJob();
  return M4Rect{Saturated(sides[0] - job.OriginY), Saturated(sides[1] - job.OriginX),
                Saturated(sides[2] - job.OriginY), Saturated(sides[3] - job.OriginX)};
}

// The preview window is the drawing window while a screen item draws.
class PreviewPort {
 public:
  PreviewPort() : saved_(GetThreadgWn()) {
    const int16_t wn = ThreadPrintJob().PreviewWindow;
    if (wn > 0) SetThreadgWn(wn);
  }
  ~PreviewPort() { SetThreadgWn(saved_); }
  PreviewPort(const PreviewPort&) = delete;
  PreviewPort& operator=(const PreviewPort&) = delete;
  int16_t window() const { return GetThreadgWn(); }

 private:
  int16_t saved_;
};

// A line's or frame's flush area: its rectangle grown by half the pen and
// a pixel on every side.
M4Rect Grown(const M4Rect& r, const m4val& width) {
  const int w = int(DocWidth(width));
  const int g = w / 2 + 1;
  return M4Rect{Saturated(r.top - g), Saturated(r.left - g), Saturated(r.bottom + g), Saturated(r.right + g)};
}

enum class ScreenShape { kLine, kFrame, kBox };

// Draws on the page the preview shows, into the preview window, through
// the screen's document operations.
void ScreenDocShape(ScreenShape shape, const ValRect& rect, const m4val& width) {
  if (!OnPreviewPage()) return;
  PreviewPort port;
  const M4Rect r = PreviewRect(rect);
  PenM4Pat(2);
  switch (shape) {
    case ScreenShape::kLine:
      DoScreenDrawLine(width, rect);
      AddM4FlushRect(port.window(), Grown(r, width));
      break;
    case ScreenShape::kFrame:
      DoScreenDrawFrame(width, rect);
      AddM4FlushRect(port.window(), Grown(r, width));
      break;
    case ScreenShape::kBox:
      DoScreenFillBox(rect);
      AddM4FlushRect(port.window(), r);
      break;
  }
}

}  // namespace

ValRect DocIntRect(int top, int left, int bottom, int right) {
  ValRect rect{};
  SetM4IntVal(&rect.t, top);
  SetM4IntVal(&rect.l, left);
  SetM4IntVal(&rect.b, bottom);
  SetM4IntVal(&rect.r, right);
  return rect;
}

void m4DrawLine(const ValRect& rect, const m4val& width, uint8_t flag) {
  if (PdfMedium(CurrentMedia())) DoPdfDrawLine(rect, width, flag);
  if (CurrentMedia() == 6) ScreenDocShape(ScreenShape::kLine, rect, width);
  if (CurrentMedia() == 1) {
    double sides[4];
    DocSides(rect, sides);
    PrDocLine(sides, DocWidth(width));
  }
}

void m4DrawFrame(const ValRect& rect, const m4val& width, int16_t pattern) {
  if (PdfMedium(CurrentMedia())) DoPdfDrawFrame(rect, width, 0, pattern);
  if (CurrentMedia() == 6) ScreenDocShape(ScreenShape::kFrame, rect, width);
  if (CurrentMedia() == 1) {
    double sides[4];
    DocSides(rect, sides);
    PrDocFrame(sides, DocWidth(width));
  }
}

void m4FillBox(const ValRect& rect) {
  if (PdfMedium(CurrentMedia())) DoPdfFillBox(rect);
  if (CurrentMedia() == 6) {
    m4val none{};
    ScreenDocShape(ScreenShape::kBox, rect, none);
  }
  if (CurrentMedia() == 1) {
    double sides[4];
    DocSides(rect, sides);
    PrDocFill(sides);
  }
}

void DoDocGrayText(int textNo) {
  if (PdfMedium(CurrentMedia())) PdfDocGrayText(textNo);
  if (CurrentMedia() == 1) PrintDocGrayText(textNo);
}

void DoDocPictAtOffSet(int16_t picture, int16_t x, int16_t y) {
  const short m = CurrentMedia();
  // On the screen a report being written takes it into its window, else
  // the document preview draws it.
  const bool page = m == 1 || PdfMedium(m) || (m == 6 && ReportScreenWindow() <= 0);
  if (!page && !HtmlMedium(m) && m != 6) return;
  std::string png;
  int width = 0, height = 0;
  if (!NumberedPicturePng(picture, &png, &width, &height)) return;
  // A report's screen window and HTML have no pages: the picture goes
  // into the current row, at x as a column is placed.
  if (!page) {
    DoOutImage(x, int16_t(width), int16_t(height), png);
    return;
  }
  const ValRect rect = DocIntRect(y, x, y + height, x + width);
  DrawDocPicture(kDocBmpKind, reinterpret_cast<const unsigned char*>(png.data()), int32_t(png.size()), rect, 1, m);
}

namespace {

// The integer part of a document value, saturated to 16 bits.
int EpsInt16(const m4val& v) {
  double d = 0;
  ValToDouble(&v, &d);
  if (!std::isfinite(d)) return 0;
  d = std::trunc(d);
  return d < -32768 ? -32768 : d > 32767 ? 32767 : int(d);
}

double EpsDouble(const m4val& v) {
  double d = 0;
  ValToDouble(&v, &d);
  return std::isfinite(d) ? d : 0;
}

// " x.00 y.00 translate " appended to the PostScript.
void EpsTranslate(std::string& ps, int x, int y) {
  char move[64];
  std::snprintf(move, sizeof move, " %d.00 %d.00 translate ", x, y);
  ps += move;
}

// The PostScript of an EPS picture in the order the stream takes it.
std::string EpsPostScriptText(const unsigned char* data, int32_t size, const ValRect& target,
                              const ValRect& bounds, int16_t fit) {
  std::string ps;
  for (const char* line :
       {" /BeginEPSF {%def ", " /b4_Inc_state save def ", " /dict_count countdictstack def ",
        " /op_count count 1 sub def ", " userdict begin ", " /showpage {} def ", " 0 setgray 0 setlinecap ",
        " 1 setlinewidth 0 setlinejoin ", " 10 setmiterlimit [] 0 setdash newpath ", " /languagelevel where ",
        " {pop languagelevel ", " 1 ne ", " {false setstrokeadjust false setoverprint ", " } if ", " } if ",
        " } bind def ", " /EndEPSF {%def ", " count op_count sub {pop} repeat ",
        " countdictstack dict_count sub {end} repeat ", " b4_Inc_state restore ", " } bind def ", " BeginEPSF "})
    ps += line;
  // Numbers with a point whatever the language's separator.
  EpsTranslate(ps, EpsInt16(target.l), EpsInt16(target.b));
  if (fit == 1) {
    const double w = EpsDouble(bounds.r) - EpsDouble(bounds.l);
    const double h = EpsDouble(bounds.t) - EpsDouble(bounds.b);
    const double sx = w != 0 ? (EpsDouble(target.r) - EpsDouble(target.l)) / w : 0;
    const double sy = h != 0 ? (EpsDouble(target.t) - EpsDouble(target.b)) / h : 0;
    char scale[96];
    std::snprintf(scale, sizeof scale, "%.5f %.5f scale ", sx, sy);
    ps += scale;
  } else {
    ps += "1 -1 scale ";
  }
  EpsTranslate(ps, -EpsInt16(bounds.l), -EpsInt16(bounds.b));
  ps += "\n%%BeginDocument: Korvelheim\n";
  if (data && size > 0) ps.append(reinterpret_cast<const char*>(data), size_t(size));
  ps += "\n%%EndDocument \n";
  ps += "EndEPSF\n";
  return ps;
}

// The PostScript stream: appended to the file next to the open PDF job's.
void EpsStreamWrite(const std::string& ps) {
  const std::string pdf = PdfJobFileName();
  if (!PdfJobOpenHere() || pdf.empty()) {
    static std::once_flag once;
    std::call_once(once, [] {
      LogCText("EPS pictures go to the PostScript stream of a PDF job: none is open, not drawn", kVerbSilent, nullptr);
    });
    return;
  }
  const std::string path = pdf + ".ps";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool written = fd >= 0;
  for (size_t at = 0; written && at < ps.size();) {
    const ssize_t n = ::write(fd, ps.data() + at, ps.size() - at);
    if (n <= 0) written = false;
    else at += size_t(n);
  }
  if (fd >= 0) ::close(fd);
  if (!written) LogCText(("EPS picture not written to " + path).c_str(), kVerbSilent, nullptr);
}

}  // namespace

void ScreenDocPicture(int16_t kind, const unsigned char* data, int32_t size, const ValRect& rect, int16_t flag) {
  if (!OnPreviewPage()) return;
  PreviewPort port;
  const M4Rect r = PreviewRect(rect);
  // EPS and PICT pictures are not decoded for the screen: their
  // placeholder stands in their place.
  if (kind == kDocEpsKind || kind == kDocPictKind || !data || size <= 0) {
    ImagePlaceHolder(DocIntRect(r.top, r.left, r.bottom, r.right));
  } else {
    OSDisplayImageInRect2(port.window(), data, size_t(size), r, flag == 1, kScaleFit);
  }
  AddM4FlushRect(port.window(), r);
}

void DoPrintEPSF(handle_dummy_struct* eps, handle_dummy_struct*, const ValRect& target, const ValRect& epsBounds,
                 int16_t fit, int16_t medium) {
  if (medium == 6) {
    ScreenDocPicture(kDocEpsKind, nullptr, 0, target, fit);
    return;
  }
  const short current = CurrentMedia();
  if (current != 1 && !PdfMedium(current)) return;
  const unsigned char* data = reinterpret_cast<const unsigned char*>(eps);
  const int32_t size = eps ? m4blocksize(eps) : 0;
  // On paper the print layer renders the EPS into the target rectangle.
  if (current == 1) {
    DrawDocPicture(kDocEpsKind, data, size, target, fit, medium);
    return;
  }
  EpsStreamWrite(EpsPostScriptText(data, size, target, epsBounds, fit));
}

int16_t CalcLinePixelsDown(int16_t count, const unsigned char* heights, int32_t heightsLength) {
  if (!heights || count <= 0) return 0;
  int sum = 0;
  for (int i = 0; i < count && 2 * i + 1 < heightsLength; i++)
    sum += int16_t(uint16_t(heights[2 * i] << 8 | heights[2 * i + 1]));
  return int16_t(sum);
}

namespace {

double DrawDbl(const m4val& v) {
  double d = 0;
  ValToDouble(&v, &d);
  return d;
}

// Bars as filled boxes across the area (below the distance down), with a
// quiet zone of ten modules on the left inside the area.
void DrawBars(const std::vector<uint8_t>& runs, const ValRect& area, double down) {
  int modules = 0;
  for (uint8_t r : runs) modules += r;
  if (modules == 0) return;
  const double left = DrawDbl(area.l), right = DrawDbl(area.r);
  double s = (right - left) / double(modules + 20);
  if (s <= 0) return;
  // On the screen a module is a whole number of pixels, so that every bar
  // of one width is drawn as wide as the others.
  if (CurrentMedia() == 6) s = std::max(1.0, std::floor(s));
  double x = left + 10 * s;
  const double top = DrawDbl(area.t) + down, bottom = DrawDbl(area.b);
  if (bottom <= top) return;
  for (size_t i = 0; i < runs.size(); i++) {
    const double w = runs[i] * s;
    if (i % 2 == 0) {
      ValRect box;
      SetM4Val(&box.t, top);
      SetM4Val(&box.b, bottom);
      SetM4Val(&box.l, x);
      SetM4Val(&box.r, x + w);
      m4FillBox(box);
    }
    x += w;
  }
}

}  // namespace

void DoFFA2(const std::string* lines, int count, const ValRect& area, const m4style& style, int16_t firstLineIndex,
            const unsigned char* heights, int32_t heightsLength, int16_t align, int16_t clipToArea,
            int16_t wrapInArea, int16_t rowPage, int16_t rowKind, const std::string& before,
            const std::string& after) {
  if (!lines || count < 1) return;
  const short m = CurrentMedia();
  const bool fontFile = !style.PdfFontFile.empty();
  for (int n = 0; n < count; n++) {
    std::string text = lines[n].size() > 255 ? lines[n].substr(0, 255) : lines[n];
    // Cut on a character boundary.
    while (!text.empty() && text.size() == 255 && (static_cast<unsigned char>(text.back()) & 0x80)) {
      size_t i = text.size();
      while (i > 0 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80) i--;
      if (i > 0 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0xC0) i--;
      text.resize(i);
      break;
    }
    std::vector<uint8_t> bars;
    if (style.BarcodeType == 1 || style.BarcodeType == 2) {
      const std::string plain = BarcodeText(text);
      char out[2000];
      std::memset(out, 0, sizeof out);
      const int rc = style.BarcodeType == 1 ? IDAutomation_Code128(plain.c_str(), 0, out, 255)
                                            : IDAutomation_Code39(plain.c_str(), out, 255);
      text = rc == 0 ? std::string(out, strnlen(out, 255)) : std::string();
      if (!fontFile) bars = style.BarcodeType == 1 ? Code128Bars(text) : Code39Bars(text);
    } else if (style.BarcodeType == 3) {
      text = Ean13FontString(BarcodeText(text));
      if (!fontFile) bars = Ean13Bars(text);
    } else if (style.BarcodeType == 4) {
      PrintQRCode(text, area, style);
      continue;
    }
    const int16_t L = int16_t(firstLineIndex + n);
    const int16_t D = CalcLinePixelsDown(L, heights, heightsLength);
    if (m == 10 || m == 13) {
      // The character printers: the area moved by the origin only.
      const PrintJobArea& job = ThreadPrintJob();
      const int top = int(DrawDbl(area.t)) - job.OriginY;
      const int left = int(DrawDbl(area.l)) - job.OriginX;
      const int right = int(DrawDbl(area.r)) - job.OriginX;
      if (m == 10) {
        const int y = top - 18;
        if (align == 1) pcdrawstring((left + right) / 2, y, L, text, -1);
        else if (align == -1) pcdrawstring(right - 2, y, L, text, 1);
        else pcdrawstring(left + 2, y, L, text, 0);
      } else {
        if (align == 0) receiptprinterdrawstring(left, top, L, text, 0, before, after);
        else if (align == 1) receiptprinterdrawstring((left + right) / 2, top, L, text, -1, before, after);
        else if (align == -1) receiptprinterdrawstring(right - 2, top, L, text, 1, before, after);
        else receiptprinterdrawstring(left + 2, top, L, text, 0, before, after);
      }
      continue;
    }
    if (m == 1 && !(style.BarcodeType >= 1 && style.BarcodeType <= 3)) {
      double sides[4];
      DocSides(area, sides);
      const std::string family(style.MacFont.data() ? style.MacFont.data() : "", size_t(style.MacFont.length()));
      PrDocText(text, sides, family, style.MacSize, style.MacFace, D, align, clipToArea > 0);
      continue;
    }
    if (m == 6) {
      // The preview: the page it shows; a page-sum row only on its page.
      const DocReplayJob& replay = ThreadDocReplayJob();
      if (!OnPreviewPage() || (rowKind == 6 && rowPage != PageCounter(replay))) continue;
      if (style.BarcodeType >= 1 && style.BarcodeType <= 3 && !fontFile) {
        DrawBars(bars, area, D);
        continue;
      }
      const PrintJobArea& job = ThreadPrintJob();
      ValRect moved;
      SetM4Val(&moved.t, DrawDbl(area.t) + D - job.OriginY);
      SetM4Val(&moved.b, DrawDbl(area.b) + D - job.OriginY);
      SetM4Val(&moved.l, DrawDbl(area.l) - job.OriginX);
      SetM4Val(&moved.r, DrawDbl(area.r) - job.OriginX);
      PreviewPort port;
      ScreenStylText(port.window(), text, moved, style, align, int16_t(clipToArea > 0 ? 1 : 0),
                     int16_t(clipToArea < 0 || wrapInArea != 0 ? 1 : 0), int16_t(clipToArea > 0 ? 1 : 0));
      continue;
    }
    if (!PdfMedium(m) && m != 1) continue;
    if (style.BarcodeType >= 1 && style.BarcodeType <= 3 && !fontFile) {
      DrawBars(bars, area, D);
      continue;
    }
    PdfFFA2(text, area, &style, D, align, clipToArea, wrapInArea);
  }
}
