#include "forms/g4docdraw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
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
#include "forms/g4picrender.h"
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

// Resolutions of rendered pictures: the PDF media keep print quality, the
// preview twice the screen's points, HTML pages the browser's.
constexpr int kPdfPictureDpi = 300;
constexpr int kScreenPictureDpi = 144;
constexpr int kHtmlPictureDpi = 96;
constexpr int kRenderSeconds = 30;

// A decoded picture in the preview window: the origin taken off, on the
// page the preview shows.
void ScreenPng(const std::string& png, const ValRect& rect, bool centre, int mode) {
  if (!OnPreviewPage()) return;
  PreviewPort port;
  const M4Rect r = PreviewRect(rect);
  OSDisplayImageInRect2(port.window(), reinterpret_cast<const uint8_t*>(png.data()), png.size(), r, centre, mode);
  AddM4FlushRect(port.window(), r);
}

// The placeholder (a frame and its diagonals) of a picture that does not
// draw, in the preview.
void ScreenPlaceholder(const ValRect& rect) {
  if (!OnPreviewPage()) return;
  PreviewPort port;
  const M4Rect r = PreviewRect(rect);
  ImagePlaceHolder(DocIntRect(r.top, r.left, r.bottom, r.right));
  AddM4FlushRect(port.window(), r);
}

}  // namespace

void HtmlDocPicture(const std::string& image, const ValRect& rect) {
  double sides[4];
  DocSides(rect, sides);
  DoOutImage(Saturated(sides[1]), Saturated(std::fabs(sides[3] - sides[1])), Saturated(std::fabs(sides[2] - sides[0])),
             image);
}

ValRect EpsBoundsRect(const unsigned char* data, int32_t size) {
  EpsBox box;
  ValRect rect{};
  if (!data || size <= 0 || !EpsBoundingBox(data, size_t(size), &box)) return rect;
  SetM4Val(&rect.t, box.ury);
  SetM4Val(&rect.l, box.llx);
  SetM4Val(&rect.b, box.lly);
  SetM4Val(&rect.r, box.urx);
  return rect;
}

ValRect EpsPlacement(const ValRect& target, const ValRect& bounds, int16_t fit) {
  double t[4], b[4];
  DocSides(target, t);
  DocSides(bounds, b);
  ValRect placed{};
  if (fit == 1) {
    SetM4Val(&placed.t, std::min(t[0], t[2]));
    SetM4Val(&placed.b, std::max(t[0], t[2]));
    SetM4Val(&placed.l, std::min(t[1], t[3]));
    SetM4Val(&placed.r, std::max(t[1], t[3]));
  } else {
    // Unscaled and upright: the bounding box's lower-left corner on the
    // target's bottom-left.
    SetM4Val(&placed.l, t[1]);
    SetM4Val(&placed.r, t[1] + std::fabs(b[3] - b[1]));
    SetM4Val(&placed.b, t[2]);
    SetM4Val(&placed.t, t[2] - std::fabs(b[0] - b[2]));
  }
  return placed;
}

void DrawDocEps(const unsigned char* data, int32_t size, const ValRect& target, const ValRect& bounds, int16_t fit,
                int16_t medium) {
  const short current = CurrentMedia();
  const size_t bytes = data && size > 0 ? size_t(size) : 0;
  const ValRect placed = EpsPlacement(target, bounds, fit);
  std::string png;
  if (medium == 6 || current == 6) {
    if (!OnPreviewPage()) return;
    if (RenderPicturePng(PictureSource::kEps, data, bytes, kScreenPictureDpi, kRenderSeconds, "Preview", &png))
      ScreenPng(png, placed, false, kScaleFill);
    else
      ScreenPlaceholder(target);
    return;
  }
  if (current == 1) {
    // On paper the print layer renders the EPS into the target rectangle.
    double sides[4];
    DocSides(target, sides);
    PrDocImage(data, bytes, sides, fit != 0);
    return;
  }
  if (PdfMedium(current)) {
    if (RenderPicturePng(PictureSource::kEps, data, bytes, kPdfPictureDpi, kRenderSeconds, "PDF", &png))
      PrintImageToPdf(reinterpret_cast<const unsigned char*>(png.data()), int32_t(png.size()), placed, 1);
    return;
  }
  if (HtmlMedium(current) &&
      RenderPicturePng(PictureSource::kEps, data, bytes, kHtmlPictureDpi, kRenderSeconds, "HTML", &png))
    HtmlDocPicture(png, placed);
}

bool DecodedDocPicture(int16_t kind, const unsigned char* data, int32_t size, int dpi, const char* what,
                       std::string* png) {
  const size_t bytes = data && size > 0 ? size_t(size) : 0;
  const auto* b = data;
  // Data an image reader already takes (PNG, JPEG, GIF, BMP) stay as
  // they are whatever their kind says.
  const bool image = bytes >= 4 && ((b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G') ||
                                    (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) || std::memcmp(b, "GIF8", 4) == 0 ||
                                    (b[0] == 'B' && b[1] == 'M'));
  if (image) kind = kDocBmpKind;
  if (kind == kDocPictKind) return RenderPicturePng(PictureSource::kPict, data, bytes, dpi, kRenderSeconds, what, png);
  if (kind == kDocPdfKind) return RenderPicturePng(PictureSource::kPdf, data, bytes, dpi, kRenderSeconds, what, png);
  if (kind == kDocEpsKind) return RenderPicturePng(PictureSource::kEps, data, bytes, dpi, kRenderSeconds, what, png);
  png->assign(reinterpret_cast<const char*>(data), bytes);
  return bytes > 0;
}

void ScreenDocPicture(int16_t kind, const unsigned char* data, int32_t size, const ValRect& rect, int16_t flag) {
  if (kind == kDocEpsKind) {
    DrawDocEps(data, size, rect, EpsBoundsRect(data, size), flag, 6);
    return;
  }
  if (!OnPreviewPage()) return;
  std::string png;
  if (kind == kDocPictKind) {
    // PICT pictures are decoded here; the desktop reads the rest itself.
    if (DecodedDocPicture(kind, data, size, kScreenPictureDpi, "Preview", &png)) ScreenPng(png, rect, flag == 1, kScaleFit);
    else ScreenPlaceholder(rect);
    return;
  }
  if (!data || size <= 0) {
    ScreenPlaceholder(rect);
    return;
  }
  png.assign(reinterpret_cast<const char*>(data), size_t(size));
  ScreenPng(png, rect, flag == 1, kScaleFit);
}

void DoPrintEPSF(handle_dummy_struct* eps, handle_dummy_struct*, const ValRect& target, const ValRect& epsBounds,
                 int16_t fit, int16_t medium) {
  const unsigned char* data = reinterpret_cast<const unsigned char*>(eps);
  DrawDocEps(data, eps ? m4blocksize(eps) : 0, target, epsBounds, fit, medium);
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
      // The character printers: the area moved by the origin only (a side
      // beyond the 16-bit range, from a damaged stream, is held at it).
      const PrintJobArea& job = ThreadPrintJob();
      const int top = Saturated(DrawDbl(area.t)) - job.OriginY;
      const int left = Saturated(DrawDbl(area.l)) - job.OriginX;
      const int right = Saturated(DrawDbl(area.r)) - job.OriginX;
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
