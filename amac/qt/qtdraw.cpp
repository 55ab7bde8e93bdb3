// The drawing back end on Qt. The primitives give shapes in the view's
// own coordinates (origin bottom left unless the view is flipped); here
// they become Qt's (origin top left) with the view's height, and are
// painted with the QPainter of the innermost drawing context open for the
// view or one of its ancestors.
#include "amac/qt/qtdraw.h"

#include <QApplication>
#include <QCursor>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QStaticText>
#include <QTextLayout>
#include <QWidget>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/osg1.h"
#include "platform/osimages.h"
#include "platform/osmouse.h"
#include "platform/oswindraw.h"
#include "amac/qt/qtlists.h"
#include "amac/qt/qtprint.h"
#include "amac/qt/qtwindow.h"
#include "amac/shellviews.h"
#include "base/m4filelock.h"
#include "base/m4thread.h"
#include "controls/w4matrix.h"
#include "defs/d8controls.h"
#include "values/m4datenames.h"

namespace {

struct Context {
  QWidget* view;
  QPainter* painter;
};
std::vector<Context> g_contexts;

// The colour set last (pattern 111 keeps it).
QColor g_colour(Qt::black);

// The painter for drawing into view, translated to the view's place in
// the context's view; null (and the view marked for update) when no
// context covers the view.
QPainter* PainterFor(void* view) {
  auto* w = static_cast<QWidget*>(view);
  if (!w) return nullptr;
  for (auto it = g_contexts.rbegin(); it != g_contexts.rend(); ++it) {
    if (it->view == w || it->view->isAncestorOf(w)) {
      const QPoint at = it->view == w ? QPoint(0, 0) : w->mapTo(it->view, QPoint(0, 0));
      // Most shapes of a paint find the painter as the last one left it:
      // the transformation is set again only when it differs.
      QPainter* p = it->painter;
      const QTransform& t = p->worldTransform();
      const bool placed = t.m11() == 1 && t.m12() == 0 && t.m13() == 0 && t.m21() == 0 && t.m22() == 1 &&
                          t.m23() == 0 && t.m31() == at.x() && t.m32() == at.y() && t.m33() == 1;
      if (p->viewTransformEnabled() || !placed) {
        p->resetTransform();
        p->translate(at);
      }
      return p;
    }
  }
  w->update();
  return nullptr;
}

// The view's height and orientation (views of the core keep their frame).
double ViewHeight(void* view, bool* flipped) {
  double w = 0, h = 0;
  *flipped = true;
  if (gOSViewHooks.viewSize) gOSViewHooks.viewSize(view, &w, &h, flipped);
  return h;
}

QRectF ToQt(void* view, const OSRectF& r) {
  bool flipped = false;
  const double h = ViewHeight(view, &flipped);
  return QRectF(r.x, flipped ? r.y : h - r.y - r.height, r.width, r.height);
}

QPointF ToQt(void* view, double x, double y) {
  bool flipped = false;
  const double h = ViewHeight(view, &flipped);
  return QPointF(x, flipped ? y : h - y);
}

// ---- Shapes ----

bool CanDraw(void* view) {
  auto* w = static_cast<QWidget*>(view);
  if (!w) return false;
  for (auto it = g_contexts.rbegin(); it != g_contexts.rend(); ++it)
    if (it->view == w || it->view->isAncestorOf(w)) return true;
  w->update();
  return false;
}

void SetColor(const OSColor& c) { g_colour = QtColor(c); }

QPen Pen(const QColor& c, double width) {
  QPen pen(c);
  pen.setWidthF(width);  // 0: the thinnest line (cosmetic)
  pen.setCapStyle(Qt::SquareCap);
  pen.setJoinStyle(Qt::MiterJoin);
  return pen;
}

// Sets the pen of colour c and width on the painter. The pen made last is
// kept: the lines of a paint come in runs of the same colour, and the
// painter takes a pen it already has at no cost.
void UsePen(QPainter* p, const QColor& c, double width) {
  static QPen last = Pen(Qt::black, 0);
  if (last.color() != c || last.widthF() != width) last = Pen(c, width);
  p->setPen(last);
}

// Whether the painter puts a shape's pixels where its coordinates say:
// no smoothing, plain composition, a translation by whole pixels at most,
// a device of pixel ratio 1 (a pen's centre line falls elsewhere between
// device pixels at other ratios).
bool OnWholePixels(QPainter* p) {
  if (p->testRenderHint(QPainter::Antialiasing) || p->compositionMode() != QPainter::CompositionMode_SourceOver ||
      p->viewTransformEnabled() || !p->device() || p->device()->devicePixelRatio() != 1)
    return false;
  const QTransform& t = p->worldTransform();
  return t.type() <= QTransform::TxTranslate && t.dx() == std::floor(t.dx()) && t.dy() == std::floor(t.dy());
}

bool OnRaster(QPainter* p) { return p->paintEngine() && p->paintEngine()->type() == QPaintEngine::Raster; }

// The frame one pixel wide on the edge pixels of q, filled edge by edge:
// the pixels an aliased pen of width 1 strokes around q less its last row
// and column, without the stroker's set-up for each rectangle. Only on
// whole pixels (OnWholePixels); false otherwise.
bool FrameByFills(QPainter* p, const QRectF& q, const QColor& c) {
  if (!OnWholePixels(p)) return false;
  const QRect r(int(q.x()), int(q.y()), int(q.width()), int(q.height()));
  if (QRectF(r) != q || r.width() < 1 || r.height() < 1) return false;
  if (r.width() <= 2 || r.height() <= 2) {
    p->fillRect(r, c);
    return true;
  }
  p->fillRect(QRect(r.left(), r.top(), r.width(), 1), c);
  p->fillRect(QRect(r.left(), r.bottom(), r.width(), 1), c);
  p->fillRect(QRect(r.left(), r.top() + 1, 1, r.height() - 2), c);
  p->fillRect(QRect(r.right(), r.top() + 1, 1, r.height() - 2), c);
  return true;
}

// A level or upright hairline of some length on a raster device, filled:
// the aliased thinnest pen covers the pixels from the one under its first
// end to the one under its last (square caps), in the row or column under
// it. Other lines, and single points, are stroked.
bool LineByFill(QPainter* p, const QPointF& a, const QPointF& b, const QColor& c) {
  if ((a.x() != b.x()) == (a.y() != b.y())) return false;
  for (const double v : {a.x(), a.y(), b.x(), b.y()})
    if (!(std::abs(v) < 1e6)) return false;
  if (!OnRaster(p) || !OnWholePixels(p)) return false;
  const QPoint from(int(std::floor(std::min(a.x(), b.x()))), int(std::floor(std::min(a.y(), b.y()))));
  const QPoint to(int(std::floor(std::max(a.x(), b.x()))), int(std::floor(std::max(a.y(), b.y()))));
  p->fillRect(QRect(from, to), c);
  return true;
}

void StrokeLine(void* view, double x1, double y1, double x2, double y2, double width) {
  QPainter* p = PainterFor(view);
  if (!p) return;
  const QPointF a = ToQt(view, x1, y1), b = ToQt(view, x2, y2);
  if (width == 0 && LineByFill(p, a, b, g_colour)) return;
  UsePen(p, g_colour, width);
  p->drawLine(a, b);
}

void FrameRect(void* view, const OSRectF& r, double width, bool xorMode) {
  QPainter* p = PainterFor(view);
  if (!p) return;
  // The frame lies inside the rectangle: a line of width w is centred w / 2
  // inside each edge. The rectangle carries the half pixel already, which
  // puts a line of width 1 on the rectangle's first row and column.
  const double w = width < 1 ? 1 : width;
  const QRectF q = ToQt(view, r);
  // One pixel wide on whole pixels (the rectangle at the half pixel), the
  // frame is the edge pixels of the rectangle's pixels: filled edge by edge
  // on a raster device, without a save and a stroke of its own. Frames
  // under two pixels across are stroked: the pen leaves out or moves a
  // pixel of those.
  if (w == 1 && !xorMode && q.width() >= 2 && q.height() >= 2 && OnRaster(p) &&
      FrameByFills(p, QRectF(q.x() - 0.5, q.y() - 0.5, q.width(), q.height()), g_colour))
    return;
  const QRectF inner(q.x() + (w - 1) / 2, q.y() + (w - 1) / 2, std::max(0.0, q.width() - w),
                     std::max(0.0, q.height() - w));
  p->save();
  p->setRenderHint(QPainter::Antialiasing, false);
  if (xorMode) {
    p->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    p->setPen(Pen(Qt::white, w));
  } else {
    p->setPen(Pen(g_colour, w));
  }
  p->setBrush(Qt::NoBrush);
  if (inner.width() == 0 && inner.height() == 0) p->drawPoint(inner.topLeft());
  else p->drawRect(inner);
  p->restore();
}

void FillRect(void* view, const OSRectF& r, const OSColor* colour) {
  QPainter* p = PainterFor(view);
  if (!p) return;
  if (colour) g_colour = QtColor(*colour);
  p->fillRect(ToQt(view, r), g_colour);
}

void FillOval(void* view, const OSRectF& r, const OSColor& fill, const OSColor& stroke) {
  QPainter* p = PainterFor(view);
  if (!p) return;
  p->save();
  p->setRenderHint(QPainter::Antialiasing, true);
  QPainterPath path;
  path.addEllipse(ToQt(view, r));
  p->strokePath(path, Pen(QtColor(stroke), 1));
  p->fillPath(path, QtColor(fill));
  p->restore();
  g_colour = QtColor(fill);
}

// ---- Fonts and text ----

QString Qs(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// Measuring: a kept layout for one line (unbounded) and one whose width is
// set per call.
QTextLayout& LineLayout() {
  static QTextLayout layout;
  return layout;
}
QTextLayout& WrapLayout() {
  static QTextLayout layout;
  return layout;
}

// Widths of single lines by font and text: a text laid out in the same
// font always has the same width.
struct WidthKey {
  std::string family, text;
  double size;
  bool bold, italic;
  bool operator==(const WidthKey& o) const {
    return size == o.size && bold == o.bold && italic == o.italic && family == o.family && text == o.text;
  }
};
struct WidthHash {
  size_t operator()(const WidthKey& k) const {
    return std::hash<std::string>()(k.text) ^ (std::hash<std::string>()(k.family) << 1) ^
           std::hash<double>()(k.size) ^ (k.bold ? 0x9e3779b9u : 0) ^ (k.italic ? 0x7f4a7c15u : 0);
  }
};
// How many measured and laid-out texts are kept: a report window's pages
// of some ten thousand texts are scrolled through again without laying
// their texts out anew.
constexpr size_t kTextsKept = 16384;

std::unordered_map<WidthKey, OSSizeF, WidthHash>& Widths() {
  static std::unordered_map<WidthKey, OSSizeF, WidthHash> widths;
  return widths;
}

OSSizeF LayOut(const std::string& text, const OSFont& font, double width);

void FollowAppFont();
std::unordered_map<std::string, bool>& FontsThere();

OSSizeF Measure(const std::string& text, const OSFont& font, double width) {
  if (width > 0) return LayOut(text, font, width);
  FollowAppFont();
  WidthKey key{font.family, text, font.size, font.bold, font.italic};
  auto& widths = Widths();
  auto it = widths.find(key);
  if (it != widths.end()) return it->second;
  const OSSizeF s = LayOut(text, font, 0);
  if (widths.size() >= kTextsKept) widths.clear();
  widths.emplace(std::move(key), s);
  return s;
}

std::unordered_map<WidthKey, QStaticText, WidthHash>& StaticTexts() {
  static std::unordered_map<WidthKey, QStaticText, WidthHash> texts;
  return texts;
}

// The G1 layer's fonts by pixel size and its static texts (no family).
std::unordered_map<int, QFont>& G1Fonts() {
  static std::unordered_map<int, QFont> fonts;
  return fonts;
}
std::unordered_map<WidthKey, QStaticText, WidthHash>& G1StaticTexts() {
  static std::unordered_map<WidthKey, QStaticText, WidthHash> texts;
  return texts;
}

// The last fonts asked for (a paint asks for the same few again and
// again; building a QFont resolves its family each time).
struct FontKept {
  OSFont key;
  QFont font;
};

std::vector<FontKept>& KeptFonts() {
  static std::vector<FontKept> kept;
  return kept;
}

// The fonts start from the application's font: what was kept for the
// fonts (the fonts, widths and laid-out texts) goes when it changes.
void FollowAppFont() {
  static QFont base = QApplication::font();
  const QFont now = QApplication::font();
  if (now == base) return;
  base = now;
  KeptFonts().clear();
  Widths().clear();
  StaticTexts().clear();
  G1Fonts().clear();
  G1StaticTexts().clear();
  FontsThere().clear();
}

// The static text of key's text in texts, laid out in qfont the first time.
const QStaticText& KeptStaticText(std::unordered_map<WidthKey, QStaticText, WidthHash>& texts, WidthKey key,
                                  const QFont& qfont) {
  auto it = texts.find(key);
  if (it != texts.end()) return it->second;
  if (texts.size() >= kTextsKept) texts.clear();
  QStaticText st(Qs(key.text));
  st.setTextFormat(Qt::PlainText);
  st.prepare(QTransform(), qfont);
  return texts.emplace(std::move(key), std::move(st)).first->second;
}

// Static texts by font and text, laid out once.
const QStaticText& StaticTextOf(const std::string& text, const OSFont& font, const QFont& qfont) {
  FollowAppFont();
  return KeptStaticText(StaticTexts(), WidthKey{font.family, text, font.size, font.bold, font.italic}, qfont);
}

OSSizeF LayOut(const std::string& text, const OSFont& font, double width) {
  QTextLayout& layout = width > 0 ? WrapLayout() : LineLayout();
  layout.clearLayout();
  layout.setText(Qs(text));
  layout.setFont(QtFontOf(font));
  QTextOption option;
  option.setWrapMode(width > 0 ? QTextOption::WordWrap : QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  double height = 0, used = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width > 0 ? width : 3.4028234663852886e38);
    line.setPosition(QPointF(0, height));
    height += line.height();
    used = std::max(used, line.naturalTextWidth());
  }
  layout.endLayout();
  if (text.empty()) height = 0;
  return OSSizeF{used, height};
}

void Metrics(const OSFont& font, double* ascender, double* descender) {
  // Asked for once a drawn string, mostly of the same font as before. The
  // toolkit font the font stands for is the key: it alone sets the
  // metrics, and it follows the application's font.
  struct Last {
    QFont qfont;
    double ascender = 0, descender = 0;
    bool set = false;
  };
  static Last last;
  const QFont f = QtFontOf(font);
  if (!last.set || last.qfont != f) {
    const QFontMetricsF m(f);
    last = Last{f, m.ascent(), -m.descent(), true};
  }
  *ascender = last.ascender;
  *descender = last.descender;
}

void DrawText(void* view, const OSRectF& r, const std::string& text, const OSFont& font, int adjust,
              const OSColor& colour, const OSColor* background, int rotation, bool underline) {
  QPainter* p = PainterFor(view);
  if (!p) return;
  QRectF q = ToQt(view, r);
  QFont f = QtFontOf(font);
  f.setUnderline(underline);
  int flags = Qt::AlignTop | Qt::TextWordWrap;
  flags |= adjust == 1 ? Qt::AlignHCenter : adjust == 2 ? Qt::AlignRight : Qt::AlignLeft;
  if (rotation == 0 && !background && !underline && text.find('\n') == std::string::npos) {
    // One line that fits: drawn from a kept static text (shaped once per
    // font and text), placed as the rectangle's layout would place it.
    const OSSizeF size = Measure(text, font, 0);
    if (size.width <= q.width()) {
      double x = q.x();
      if (adjust == 1) x += (q.width() - size.width) / 2;
      else if (adjust == 2) x += q.width() - size.width;
      if (p->font() != f) p->setFont(f);
      p->setPen(QtColor(colour));
      p->drawStaticText(QPointF(x, q.y()), StaticTextOf(text, font, f));
      return;
    }
  }
  p->save();
  if (rotation != 0) {
    // Turned counter-clockwise by rotation degrees about the centre, laid
    // out in the bounding box of the turned rectangle.
    const QPointF c = q.center();
    QTransform t;
    t.rotate(-rotation);
    const QRectF box = t.mapRect(QRectF(-q.width() / 2, -q.height() / 2, q.width(), q.height()));
    p->translate(c);
    p->rotate(-rotation);
    q = box;
  }
  p->setFont(f);
  const QString s = Qs(text);
  if (background) {
    const QRectF used = p->boundingRect(q, flags, s);
    p->fillRect(used, QtColor(*background));
  }
  p->setPen(QtColor(colour));
  p->drawText(q, flags, s);
  p->restore();
}

std::vector<std::pair<std::string, std::vector<std::string>>> FontFamilies() {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  for (const QString& family : QFontDatabase::families()) {
    std::vector<std::string> faces;
    for (const QString& style : QFontDatabase::styles(family)) faces.push_back(style.toStdString());
    out.push_back({family.toStdString(), faces});
  }
  return out;
}

std::unordered_map<std::string, bool>& FontsThere() {
  static std::unordered_map<std::string, bool> there;
  return there;
}

// Asked for each text of a style: the answers are kept (the font
// database's list of families is built anew at each call).
bool HasFont(const std::string& family) {
  FollowAppFont();
  auto it = FontsThere().find(family);
  if (it != FontsThere().end()) return it->second;
  const QFont f = QtFontOf(OSFont{family, 12, false, false});
  const bool there = QFontDatabase::families().contains(f.family(), Qt::CaseInsensitive);
  if (FontsThere().size() >= 256) FontsThere().clear();
  FontsThere().emplace(family, there);
  return there;
}

// ---- Images ----

struct Image {
  QImage image;
};
std::vector<std::unique_ptr<Image>>& Images() {
  static std::vector<std::unique_ptr<Image>> images;
  return images;
}
void* Keep(QImage image) {
  if (image.isNull()) return nullptr;
  Images().push_back(std::make_unique<Image>(Image{std::move(image)}));
  return Images().back().get();
}

void* FromPixels(const uint8_t* px, int width, int height) {
  // Alpha, red, green, blue bytes: Qt keeps its 32-bit pixels in the
  // machine's order, so they are copied.
  QImage image(width, height, QImage::Format_ARGB32);
  for (int y = 0; y < height; y++) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; x++) {
      const uint8_t* p = px + (size_t(y) * size_t(width) + size_t(x)) * 4;
      line[x] = qRgba(p[1], p[2], p[3], p[0]);
    }
  }
  return Keep(std::move(image));
}

// A PDF picture shown on screen: its first page at 72 dpi (one pixel a
// point, the document unit). Windows repaint often and the page comes from
// a renderer process, so the last pages rendered (and the bytes that did
// not render) are kept by their content.
QImage PdfPictureOnScreen(const uint8_t* data, size_t size) {
  struct Rendered {
    std::string bytes;
    QImage image;
  };
  static std::vector<Rendered> rendered;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const Rendered& r : rendered)
    if (r.bytes == bytes) return r.image;
  QImage image = QtPdfFirstPage(data, size, 72, 5, "Screen");
  if (rendered.size() >= 8) rendered.erase(rendered.begin());
  rendered.push_back(Rendered{std::string(bytes), image});
  return image;
}

void* FromData(const uint8_t* data, size_t size) {
  QImage image;
  if (size > size_t(INT32_MAX)) return nullptr;
  if (!image.loadFromData(data, int(size))) {
    if (size <= 5 || std::memcmp(data, "%PDF-", 5) != 0) return nullptr;
    image = PdfPictureOnScreen(data, size);
  }
  return Keep(std::move(image));
}

void* Halved(void* image) {
  const QImage* i = QtImageOf(image);
  if (!i) return nullptr;
  return Keep(i->scaled(i->width() / 2, i->height() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

void* Placeholder(int number) {
  // A picture the program draws itself: its strokes in black.
  if (const OSStandInPicture* own = OSStandInPictureOf(number)) {
    QImage image(own->width, own->height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setPen(QPen(Qt::black, 1));
    for (int i = 0; i < own->count; i++) {
      const OSPictureStroke& s = own->strokes[i];
      if (s.fill)
        p.fillRect(QRect(QPoint(s.x1, s.y1), QPoint(s.x2 - 1, s.y2 - 1)), Qt::black);
      else
        p.drawLine(s.x1, s.y1, s.x2, s.y2);
    }
    p.end();
    return Keep(std::move(image));
  }
  QImage image(32, 24, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setFont(QtFontOf(OSFontOf(kFontSystemSmallBold)));
  p.setPen(QColor::fromRgbF(0.85f, 0.35f, 0.35f, 1));
  // At (4, 4) from the bottom left: the baseline 4 above the bottom edge.
  p.drawText(QPointF(4, 24 - 4), QString::number(number));
  p.end();
  return Keep(std::move(image));
}

void* Empty() { return Keep(QImage(0, 0, QImage::Format_ARGB32)) ; }

void Size(void* image, double* width, double* height) {
  const QImage* i = QtImageOf(image);
  *width = i ? i->width() : 0;
  *height = i ? i->height() : 0;
}

void DrawImage(void* view, void* image, const OSRectF& r, double fraction) {
  const QImage* i = QtImageOf(image);
  QPainter* p = PainterFor(view);
  if (!i || !p) return;
  p->save();
  p->setOpacity(fraction);
  p->setRenderHint(QPainter::SmoothPixmapTransform, true);
  p->drawImage(ToQt(view, r), *i);
  p->restore();
}

void* ApplicationIcon() {
  const QIcon icon = QApplication::windowIcon();
  if (icon.isNull()) return nullptr;
  return Keep(icon.pixmap(32, 32).toImage());
}

// ---- G1 ----

// The G1 texts' font: the application's at a pixel size.
const QFont& G1FontOf(int pixels) {
  FollowAppFont();
  auto& fonts = G1Fonts();
  auto it = fonts.find(pixels);
  if (it != fonts.end()) return it->second;
  QFont f = QApplication::font();
  f.setPixelSize(pixels);
  return fonts.emplace(pixels, f).first->second;
}

// G1 texts laid out once by pixel size and text.
const QStaticText& G1StaticTextOf(const std::string& text, int pixels, const QFont& font) {
  return KeptStaticText(G1StaticTexts(), WidthKey{std::string(), text, double(pixels), false, false}, font);
}

// The offscreen image of the open bracket and its painter.
struct Offscreen {
  QImage image;
  std::unique_ptr<QPainter> painter;
};
std::unique_ptr<Offscreen> g_off;
bool g_smooth = false;
// The image the last bracket drew.
QImage g_lastOffscreen;

// The painter of a G1 shape: the offscreen image's, or the view's. The
// rectangle in Qt's coordinates.
QPainter* G1Painter(void* view, const OSRectF& r, QRectF* q) {
  if (!view) {
    if (!g_off) return nullptr;
    *q = QRectF(r.x, r.y, r.width, r.height);
    return g_off->painter.get();
  }
  QPainter* p = PainterFor(view);
  *q = ToQt(view, r);
  return p;
}

void G1BeginOffscreen(int width, int height) {
  g_off = std::make_unique<Offscreen>();
  const QSize size(std::max(width, 0), std::max(height, 0));
  // The last image is drawn into again when it has the size (controls of
  // a kind come one after another): its memory and paint engine are kept.
  if (g_lastOffscreen.size() == size && g_lastOffscreen.format() == QImage::Format_ARGB32_Premultiplied)
    g_off->image = std::move(g_lastOffscreen);
  else
    g_off->image = QImage(size, QImage::Format_ARGB32_Premultiplied);
  g_lastOffscreen = QImage();
  g_off->image.fill(Qt::transparent);
  if (!g_off->image.isNull()) g_off->painter = std::make_unique<QPainter>(&g_off->image);
}

void G1EndOffscreen(int wn, const OSRectF& r) {
  if (!g_off) return;
  if (g_off->painter) g_off->painter->end();
  g_lastOffscreen = g_off->image;
  void* view = ViewForTab(wn, 0);
  if (QPainter* p = PainterFor(view)) {
    // The core rectangle's values as they are: the control's place.
    p->drawImage(QRectF(r.x, r.y, r.width, r.height), g_off->image);
  }
  g_off.reset();
}

void G1Smoothing(bool on) {
  g_smooth = on;
  if (g_off && g_off->painter) g_off->painter->setRenderHint(QPainter::Antialiasing, on);
}

void Prepare(QPainter* p) {
  if (p->testRenderHint(QPainter::Antialiasing) != g_smooth) p->setRenderHint(QPainter::Antialiasing, g_smooth);
  if (p->brush().style() != Qt::NoBrush) p->setBrush(Qt::NoBrush);
}

void G1StrokeRect(void* view, const OSRectF& r, const OSColor& c) {
  QRectF q;
  QPainter* p = G1Painter(view, r, &q);
  if (!p) return;
  Prepare(p);
  const QColor colour = QtColor(c);
  if (FrameByFills(p, q, colour)) return;
  UsePen(p, colour, 1);
  p->drawRect(q.adjusted(0, 0, -1, -1));
}

void G1FillRectangle(void* view, const OSRectF& r, const OSColor& c) {
  QRectF q;
  QPainter* p = G1Painter(view, r, &q);
  if (!p) return;
  p->fillRect(q, QtColor(c));
}

void G1RoundRect(void* view, const OSRectF& r, double radius, const OSColor& fill, const OSColor& frame) {
  QRectF q;
  QPainter* p = G1Painter(view, r, &q);
  if (!p) return;
  Prepare(p);
  QPainterPath path;
  path.addRoundedRect(q.adjusted(0, 0, -1, -1), radius, radius);
  p->fillPath(path, QtColor(fill));
  p->strokePath(path, Pen(QtColor(frame), 1));
}

void G1Gradient(void* view, const OSRectF& r, const OSColor& start, const OSColor& end, double degrees) {
  QRectF q;
  QPainter* p = G1Painter(view, r, &q);
  if (!p) return;
  // The angle counts counter-clockwise from the x axis with y up; Qt's y
  // grows downwards.
  const double a = degrees * M_PI / 180;
  const QPointF d(std::cos(a), -std::sin(a));
  const double half = (std::abs(d.x()) * q.width() + std::abs(d.y()) * q.height()) / 2;
  QLinearGradient g(q.center() - d * half, q.center() + d * half);
  g.setColorAt(0, QtColor(start));
  g.setColorAt(1, QtColor(end));
  p->fillRect(q, g);
}

void G1Line(void* view, double x1, double y1, double x2, double y2, const OSColor& c) {
  QPainter* p = nullptr;
  QPointF a, b;
  if (!view) {
    if (!g_off) return;
    p = g_off->painter.get();
    a = QPointF(x1, y1);
    b = QPointF(x2, y2);
  } else {
    p = PainterFor(view);
    a = ToQt(view, x1, y1);
    b = ToQt(view, x2, y2);
  }
  if (!p) return;
  Prepare(p);
  UsePen(p, QtColor(c), 1);
  p->drawLine(a, b);
}

void G1Text(void* view, const OSRectF& r, const std::string& text, const OSColor& c, double size) {
  QRectF q;
  QPainter* p = G1Painter(view, r, &q);
  if (!p) return;
  const int pixels = std::max(1, int(std::lround(size)));
  const QFont& f = G1FontOf(pixels);
  if (text.find('\n') == std::string::npos) {
    // One line that fits: drawn from a kept static text at the place the
    // rectangle's layout gives its first line.
    const QStaticText& st = G1StaticTextOf(text, pixels, f);
    const QSizeF size = st.size();
    if (size.width() <= q.width() && size.height() <= q.height()) {
      const QFont kept = p->font();
      const QPen keptPen = p->pen();
      if (kept != f) p->setFont(f);
      UsePen(p, QtColor(c), 1);
      p->drawStaticText(q.topLeft(), st);
      p->setPen(keptPen);
      if (kept != f) p->setFont(kept);
      return;
    }
  }
  p->save();
  p->setFont(f);
  p->setPen(QtColor(c));
  p->drawText(q, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, Qs(text));
  p->restore();
}

// ---- The drop mark ----

// The frame shown over a drop target: tag -3 in the window's content.
class TarnoDropFrame : public TarnoView {
 public:
  explicit TarnoDropFrame(QWidget* parent) : TarnoView(parent, -3) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(QPen(QColor(56, 117, 215), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(1, 1, width() - 2, height() - 2));
  }
};

TarnoDropFrame* FindDropFrame(QWidget* content) {
  for (QWidget* child : content->findChildren<QWidget*>())
    if (auto* f = dynamic_cast<TarnoDropFrame*>(child)) return f;
  return nullptr;
}

// A matrix cell's frame in its table view: the cell's row across the
// table's column + 1 (the table's column 0 holds the row numbers); zero
// when the matrix has no table view or the row or column is not laid out.
// Null when the field is no matrix cell.
TarnoMatrixTableView* MatrixCellFrame(int wn, int field, OSRectF* f) {
  int first = 0, columns = 0;
  MatSize(wn, &first, &columns);
  if (field < 1 || columns <= 0 || field < first) return nullptr;
  *f = OSRectF{};
  int row = -1, column = -1;
  MatRowCol(wn, field, &row, &column);
  auto* table = dynamic_cast<TarnoMatrixTableView*>(WindowTableViewOfType(wn, k4Matrix));
  if (!table || row < 0 || column < 0) return table;
  const int x = table->columnViewportPosition(column + 1), y = table->rowViewportPosition(row);
  if (x < 0 || y < 0 || table->isColumnHidden(column + 1)) return table;
  *f = OSRectF{double(x), double(y), double(table->columnWidth(column + 1)), double(table->rowHeight(row))};
  return table;
}

void ShowDropMark(const OsDropMark& m) {
  TarnoWindow* w = NativeWindowOf(m.window);
  if (!w) return;
  // The parent: a matrix cell's mark sits in the matrix's table view over
  // the cell's column and row; any other mark in the view of the target's
  // tile, else in the content.
  OSRectF f;
  QWidget* parent = nullptr;
  if (TarnoMatrixTableView* table = MatrixCellFrame(m.window, m.field, &f)) {
    parent = table->viewport();
  } else {
    parent = static_cast<QWidget*>(ViewForTab(m.window, m.tile));
    if (!parent) parent = w->contentView();
    const int16_t keptWn = GetThreadgWn(), keptTn = GetThreadgTn();
    SetThreadgWn(m.window);
    SetThreadgTn(m.tile);
    M4WindowRectToNSRect(m.window, M4Rect{m.top, m.left, m.bottom, m.right}, &f, false);
    SetThreadgWn(keptWn);
    SetThreadgTn(keptTn);
  }
  TarnoDropFrame* frame = FindDropFrame(w->contentView());
  if (!frame) frame = new TarnoDropFrame(parent);
  if (frame->parentWidget() != parent) frame->setParent(parent);
  frame->setFrame(f);
  frame->show();
  frame->raise();
}

void RemoveDropMark(int wn) {
  TarnoWindow* w = NativeWindowOf(wn);
  if (!w) return;
  delete FindDropFrame(w->contentView());
}

// ---- The cursor ----

bool CursorAt(int* h, int* v) {
  const QPoint p = QCursor::pos();
  *h = p.x();
  *v = p.y();
  return true;
}

void SetCursorOf(int wn, int kind) {
  TarnoWindow* w = NativeWindowOf(wn);
  if (!w) return;
  const Qt::CursorShape shape =
      kind == kCursorHand ? Qt::PointingHandCursor : kind == kCursorIBeam ? Qt::IBeamCursor : Qt::ArrowCursor;
  w->contentView()->setCursor(shape);
}

void G1Save() {
  if (g_off && g_off->painter) g_off->painter->save();
}
void G1Restore() {
  if (g_off && g_off->painter) g_off->painter->restore();
}

}  // namespace

// ---- Public ----

QtDrawContext::QtDrawContext(QWidget* view, QPainter* painter) {
  g_contexts.push_back(Context{view, painter});
  OSBeginPaintGeometry();
}

bool QtDrawing() { return !g_contexts.empty(); }

QtDrawContext::~QtDrawContext() {
  OSEndPaintGeometry();
  if (!g_contexts.empty()) {
    g_contexts.back().painter->resetTransform();
    g_contexts.pop_back();
  }
}

QColor QtColor(const OSColor& c) {
  return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}

QColor pattern2nscolor(int pattern) { return QtColor(OSPatternColor(pattern, false)); }

QColor m4rgb2nscolor(const M4Rgb& rgb) { return QtColor(OSRgbColor(rgb)); }

QColor m4rgb2cgcolor(const M4Rgb& rgb) {
  return QColor::fromRgbF(float(rgb.red / 256.0f), float(rgb.green / 256.0f), float(rgb.blue / 256.0f), 1.0f);
}

QImage ImageWithText(const std::string& text, QSize size, QPointF point, const QColor& colour) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setFont(QtFontOf(OSFontOf(kFontSystemSmallBold)));
  p.setPen(colour);
  p.drawText(point, Qs(text));
  return image;
}

QImage ImageTintedWithColor(const QImage& image, const QColor* colour) {
  QImage copy = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (!colour) return copy;
  QPainter p(&copy);
  p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
  p.fillRect(copy.rect(), *colour);
  return copy;
}

QPainterPath CocoaHalfRoundRect(const QRectF& q, double r, bool originSide) {
  // Tangent arcs from a corner towards the next side: a quarter circle of
  // radius r inside the corner.
  const double x = q.x(), y = q.y(), w = q.width(), h = q.height();
  QPainterPath path;
  if (originSide) {
    path.moveTo(x + r, y);
    path.lineTo(x + w - r, y);
    path.arcTo(QRectF(x + w - 2 * r, y, 2 * r, 2 * r), 90, -90);
    path.lineTo(x + w, y + h);
    path.lineTo(x, y + h);
    path.lineTo(x, y + r);
    path.arcTo(QRectF(x, y, 2 * r, 2 * r), 180, -90);
  } else {
    path.moveTo(x + r, y);
    path.lineTo(x + w, y);
    path.lineTo(x + w, y + h - r);
    path.arcTo(QRectF(x + w - 2 * r, y + h - 2 * r, 2 * r, 2 * r), 0, -90);
    path.lineTo(x + r, y + h);
    path.arcTo(QRectF(x, y + h - 2 * r, 2 * r, 2 * r), 270, -90);
    path.lineTo(x, y);
  }
  return path;
}

QFont QtFontOf(const OSFont& font) {
  FollowAppFont();
  std::vector<FontKept>& kept = KeptFonts();
  for (const FontKept& k : kept)
    if (k.key == font) return k.font;
  QFont f = QApplication::font();
  std::string family = font.family;
  bool bold = font.bold;
  if (family == "Times" || family == "Times-Roman" || family == "Times-Bold") {
    bold = bold || family == "Times-Bold";
    family = "Liberation Serif";
  } else if (family == "Helvetica" || family == "Helvetica-Bold") {
    bold = bold || family == "Helvetica-Bold";
    family = "Liberation Sans";
  } else if (family == "Monaco") {
    family = "DejaVu Sans Mono";
  }
  if (!family.empty()) f.setFamily(Qs(family));
  f.setPixelSize(std::max(1, int(std::lround(font.size > 0 ? font.size : 11))));
  f.setBold(bold);
  f.setItalic(font.italic);
  if (kept.size() >= 32) kept.erase(kept.begin());
  kept.push_back(FontKept{font, f});
  return f;
}

const QImage* QtImageOf(void* image) { return image ? &static_cast<Image*>(image)->image : nullptr; }

// The last offscreen image a G1 bracket drew (tests).
QImage QtLastG1Offscreen() { return g_lastOffscreen; }

void QtDrawInstall() {
  gOSDrawBackend.canDraw = CanDraw;
  gOSDrawBackend.setColor = SetColor;
  gOSDrawBackend.strokeLine = StrokeLine;
  gOSDrawBackend.frameRect = FrameRect;
  gOSDrawBackend.fillRect = FillRect;
  gOSDrawBackend.fillOval = FillOval;
  gOSTextBackend.measure = Measure;
  gOSTextBackend.metrics = Metrics;
  gOSTextBackend.draw = DrawText;
  gOSTextBackend.hasFont = HasFont;
  gOSTextBackend.fontFamilies = FontFamilies;
  gOSImageBackend.fromPixels = FromPixels;
  gOSImageBackend.fromData = FromData;
  gOSImageBackend.halved = Halved;
  gOSImageBackend.placeholder = Placeholder;
  gOSImageBackend.empty = Empty;
  gOSImageBackend.size = Size;
  gOSImageBackend.draw = DrawImage;
  gOSImageBackend.applicationIcon = ApplicationIcon;
  gOSCursorHooks.mouse = CursorAt;
  gOSCursorHooks.set = SetCursorOf;
  gOSDropMarkShell.show = ShowDropMark;
  gOSDropMarkShell.remove = RemoveDropMark;
  // Lines of a print view take their width in paper points: wired when
  // TarnoPrintView exists (gOSDrawBackend.isPrintView).
  gOSG1Backend.beginOffscreen = G1BeginOffscreen;
  gOSG1Backend.endOffscreen = G1EndOffscreen;
  gOSG1Backend.saveState = G1Save;
  gOSG1Backend.restoreState = G1Restore;
  gOSG1Backend.smoothing = G1Smoothing;
  gOSG1Backend.strokeRect = G1StrokeRect;
  gOSG1Backend.fillRect = G1FillRectangle;
  gOSG1Backend.roundRect = G1RoundRect;
  gOSG1Backend.gradient = G1Gradient;
  gOSG1Backend.line = G1Line;
  gOSG1Backend.text = G1Text;
}
