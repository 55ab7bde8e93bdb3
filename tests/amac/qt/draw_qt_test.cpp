// The drawing primitives painting on Qt (offscreen platform): a window's
// content view drawn into a QImage through its drawing context, compared
// pixel by pixel; fonts mapped to the installed families and measured as
// drawn; pictures from files, raw pixels and placeholders; the G1 bracket's
// offscreen image and gradients.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QPainterPath>
#include <QPainter>
#include <QWidget>

#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <tuple>
#include <vector>

#include "platform/osdraw.h"
#include "platform/osg1.h"
#include "platform/osgui.h"
#include "platform/osmouse.h"
#include "platform/osimages.h"
#include "platform/osrunloop.h"
#include "platform/ostext.h"
#include "platform/oswindraw.h"
#include "amac/qt/qtdraw.h"
#include "amac/qt/qtwindow.h"
#include "amac/shellviews.h"
#include "amac/shellwindows.h"
#include "amain/winmgr/winfixture.h"
#include "base/m4thread.h"
#include "values/m4datenames.h"
#include "startup/m4global.h"
#include "startup/m4palette.h"
#include "goldengrab.h"

namespace {

constexpr const char kUnits[] =
    "WINDOW PaintWClass BEGIN WINDOWBEGIN(\"Paint\", PaintWClass, 0, \"\"); SETWRECT(10, 20, 310, 220); "
    "EndWindow; END;\n";

class QtDraw : public WinTest {
 protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    OSAllowGUI(true);
    ASSERT_TRUE(OSInitGUI());
  }
  void SetUp() override {
    WinTest::SetUp();
    std::vector<unsigned char> code;
    ASSERT_EQ(CompileUnitText(exec, comp, kUnits, &code), "");
    LoadParts({{"qsl/qtdraw.qsl", std::string(code.begin(), code.end()), 0, 0}});
    wn_ = OSOpenM4Window(-1, 0, "PaintWClass", nullptr, 0, nullptr, nullptr, 0);
    ASSERT_GT(wn_, 0);
    SetThreadgWn(int16_t(wn_));
    SetThreadgTn(0);
    view_ = static_cast<QWidget*>(ViewForTab(wn_, 0));
    ASSERT_NE(view_, nullptr);
    gPat = 2;
    gTextPatn = 2;
  }
  void TearDown() override {
    SetThreadgWn(0);
    WinTest::TearDown();
    OSRunLoopRunOnce(kOSModeDefault, 0);
  }
  // The view painted into a white image by draw().
  template <class F>
  QImage Paint(F draw) {
    QImage image(view_->size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    {
      QtDrawContext context(view_, &painter);
      draw();
    }
    painter.end();
    return image;
  }
  static bool Dark(QRgb p) { return qGray(p) < 128; }
  int wn_ = 0;
  QWidget* view_ = nullptr;
};

QColor Palette8(int pattern) {
  int r = 0, g = 0, b = 0;
  SetM4RGB(pattern, &r, &g, &b);
  return QColor::fromRgbF(float(r / 65535.0), float(g / 65535.0), float(b / 65535.0));
}

TEST_F(QtDraw, ViewsFilledWithPatternsMatchThePalette) {
  for (int pattern : {19, 15, 16, 112}) {
    const QImage image = Paint([&] { FillM4Rect(M4Rect{0, 0, 200, 300}, pattern); });
    const QRgb want = Palette8(pattern).rgb();
    int wrong = 0;
    for (int y = 0; y < image.height(); y++)
      for (int x = 0; x < image.width(); x++) wrong += image.pixel(x, y) != want;
    EXPECT_EQ(wrong, 0) << "pattern " << pattern << " in a " << image.width() << " x " << image.height() << " view";
  }
  // Colours of the palette and the clear case.
  EXPECT_EQ(GUIMakeColor(110).alpha(), 0);
  EXPECT_EQ(pattern2nscolor(110), QColor(Qt::black));
  EXPECT_EQ(GUIMakeColor(19), QColor(Qt::red));
  EXPECT_NEAR(m4rgb2nscolor(M4Rgb{128, 0, 0, 0}).redF(), 0.5, 1e-4);
}

TEST_F(QtDraw, FramesLinesAndFillsLandOnTheCoresPixels) {
  const QImage image = Paint([] {
    PenM4Pat(2);
    FrameM4Rect(M4Rect{10, 20, 30, 60});
    FillM4Rect(M4Rect{100, 100, 110, 120}, 19);
    PenM4Pat(15);
    MoveM4To(150, 50);
    LineM4To(190, 50);
    LineM4To(190, 90);  // no move before it: nothing
  });
  // The frame covers columns 20 and 59 and rows 10 and 29, inside the
  // rectangle.
  struct Pixel {
    int x, y;
    bool dark;
  } frame[] = {{20, 10, true}, {59, 10, true}, {20, 29, true}, {59, 29, true}, {40, 10, true}, {40, 29, true},
               {20, 20, true}, {59, 20, true}, {19, 20, false}, {60, 20, false}, {21, 20, false},
               {40, 9, false}, {40, 30, false}, {40, 20, false}};
  for (const Pixel& p : frame) EXPECT_EQ(Dark(image.pixel(p.x, p.y)), p.dark) << p.x << "," << p.y;
  // The fill covers 100..119 x 100..109.
  EXPECT_EQ(image.pixel(100, 100), QColor(Qt::red).rgb());
  EXPECT_EQ(image.pixel(119, 109), QColor(Qt::red).rgb());
  EXPECT_EQ(image.pixel(120, 105), QColor(Qt::white).rgb());
  EXPECT_EQ(image.pixel(110, 110), QColor(Qt::white).rgb());
  // One blue line, one pixel thick, across 150..190.
  int rows = 0, row = -1;
  for (int y = 40; y < 60; y++)
    if (image.pixel(170, y) == Palette8(15).rgb()) rows++, row = y;
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(image.pixel(191, row), QColor(Qt::white).rgb());
  EXPECT_EQ(image.pixel(190, 70), QColor(Qt::white).rgb());

  // An exclusive-or frame drawn twice gives the pixels back.
  const QImage twice = Paint([] {
    FillM4Rect(M4Rect{0, 0, 50, 50}, 16);
    XorM4Rect(0, M4Rect{10, 10, 40, 40});
    XorM4Rect(0, M4Rect{10, 10, 40, 40});
  });
  const QImage once = Paint([] { FillM4Rect(M4Rect{0, 0, 50, 50}, 16); });
  EXPECT_EQ(twice, once);
}

// A frame one pixel wide is the pixels an aliased pen of that width
// strokes around the rectangle's pixels, thin and tiny ones too (the pen
// leaves out the first pixel of a line one pixel thin and draws a point a
// pixel down and right).
TEST_F(QtDraw, ThinFramesAreThePixelsTheirStrokeCovers) {
  const M4Rect rects[] = {{10, 20, 30, 60}, {40, 40, 41, 90}, {50, 100, 80, 101}, {60, 120, 61, 121},
                          {70, 140, 72, 142}, {90, 150, 93, 153}, {100, 10, 150, 250}};
  for (const M4Rect& r : rects) {
    QImage want(view_->size(), QImage::Format_ARGB32);
    want.fill(Qt::white);
    {
      QPainter p(&want);
      p.setPen(QPen(Palette8(15), 1, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
      const QRectF inner(r.left + 0.5, r.top + 0.5, r.right - r.left - 1, r.bottom - r.top - 1);
      if (inner.isNull()) p.drawPoint(inner.topLeft());
      else p.drawRect(inner);
    }
    const QImage image = Paint([&] {
      PenM4Pat(15);
      FrameM4Rect(r);
    });
    EXPECT_EQ(image, want) << r.top << " " << r.left << " " << r.bottom << " " << r.right;
  }
}

// The core's lines are the pixels the thinnest aliased pen strokes between
// their ends: level and upright ones either way round, one pixel long,
// single points, slanted ones, with the pen offsets the planners set.
TEST_F(QtDraw, LinesAreThePixelsTheThinnestPenStrokes) {
  struct Line {
    int h1, v1, h2, v2;
    float offH, offV;
  } lines[] = {{150, 50, 190, 50, 0.5f, -0.5f}, {190, 60, 150, 60, 0.5f, -0.5f}, {30, 10, 30, 80, 0.5f, -0.5f},
               {40, 80, 40, 10, 0.5f, -0.5f},   {60, 20, 61, 20, 0.5f, -0.5f},   {70, 20, 70, 21, 0.5f, -0.5f},
               {80, 30, 80, 30, 0.5f, -0.5f},   {90, 30, 120, 45, 0.5f, -0.5f},  {100, 90, 200, 90, 0.0f, -0.5f},
               {110, 95, 110, 150, 0.5f, 0.0f}, {5, 5, 5, 5, 0.0f, 0.0f}};
  for (const Line& l : lines) {
    QImage want(view_->size(), QImage::Format_ARGB32);
    want.fill(Qt::white);
    {
      QPainter p(&want);
      QPen pen(Palette8(15), 0);
      pen.setCapStyle(Qt::SquareCap);
      pen.setJoinStyle(Qt::MiterJoin);
      p.setPen(pen);
      p.drawLine(QPointF(l.h1 + l.offH, l.v1 - 1 - l.offV), QPointF(l.h2 + l.offH, l.v2 - 1 - l.offV));
    }
    const float keptH = gPenOffsetH, keptV = gPenOffsetV;
    const QImage image = Paint([&] {
      gPenOffsetH = l.offH;
      gPenOffsetV = l.offV;
      PenM4Pat(15);
      MoveM4To(l.h1, l.v1);
      LineM4To(l.h2, l.v2);
    });
    gPenOffsetH = keptH;
    gPenOffsetV = keptV;
    EXPECT_EQ(image, want) << l.h1 << "," << l.v1 << " to " << l.h2 << "," << l.v2 << " offsets " << l.offH << ","
                           << l.offV;
  }
}

// Shapes of a child view land at the child's place in the view whose
// context is open, and the view's own shapes between them at theirs.
TEST_F(QtDraw, AChildViewsShapesLandAtItsPlaceAndTheViewsAtTheirs) {
  auto* child = new TarnoView(view_, 0, true);
  child->setFrame(OSRectF{50, 40, 60, 30});
  child->show();
  const QPoint at = child->mapTo(view_, QPoint(0, 0));
  ASSERT_NE(at, QPoint(0, 0));
  const OSColor red{1, 0, 0, 1};
  const QImage image = Paint([&] {
    gOSDrawBackend.fillRect(child, OSRectF{0, 0, 10, 10}, &red);
    FillM4Rect(M4Rect{0, 0, 10, 10}, 15);
    gOSDrawBackend.fillRect(child, OSRectF{20, 0, 10, 10}, &red);
    FillM4Rect(M4Rect{0, 20, 10, 30}, 15);
  });
  delete child;
  const QRgb r = QColor(Qt::red).rgb(), blue = Palette8(15).rgb();
  EXPECT_EQ(image.pixel(at), r);
  EXPECT_EQ(image.pixel(at + QPoint(9, 9)), r);
  EXPECT_EQ(image.pixel(at + QPoint(20, 0)), r);
  EXPECT_NE(image.pixel(at + QPoint(10, 0)), r);
  EXPECT_EQ(image.pixel(0, 0), blue);
  EXPECT_EQ(image.pixel(20, 0), blue);
  EXPECT_NE(image.pixel(at + QPoint(0, 0)), blue);
}

// The drawing asks the view's size and orientation at every shape; the
// answer must follow what the widget at an address is now, also when a
// view takes the place of another widget there or the other way round.
TEST_F(QtDraw, AViewsSizeFollowsTheWidgetAtItsAddress) {
  const auto ask = [](void* widget) {
    double w = 0, h = 0;
    bool flipped = false;
    EXPECT_TRUE(gOSViewHooks.viewSize(widget, &w, &h, &flipped));
    return std::tuple{w, h, flipped};
  };
  alignas(std::max_align_t) static unsigned char place[std::max(sizeof(QWidget), sizeof(TarnoView))];
  auto* plain = new (place) QWidget;
  plain->resize(40, 30);
  EXPECT_EQ(ask(place), std::tuple(40.0, 30.0, true));
  plain->~QWidget();
  auto* view = new (place) TarnoView(nullptr, 0, false);
  view->setFrame(OSRectF{0, 0, 50, 60});
  EXPECT_EQ(ask(place), std::tuple(50.0, 60.0, false));
  view->~TarnoView();
  plain = new (place) QWidget;
  plain->resize(70, 80);
  EXPECT_EQ(ask(place), std::tuple(70.0, 80.0, true));
  plain->~QWidget();
  // The window's own view, asked between the others.
  double w = 0, h = 0;
  bool flipped = true;
  ASSERT_TRUE(gOSViewHooks.viewSize(view_, &w, &h, &flipped));
  EXPECT_EQ(h, static_cast<TarnoView*>(view_)->frame().height);
}

TEST_F(QtDraw, WithoutAContextNothingIsPainted) {
  QImage image(view_->size(), QImage::Format_ARGB32);
  image.fill(Qt::white);
  const QImage before = image;
  FillM4Rect(M4Rect{0, 0, 50, 50}, 19);
  DrawM4LabelString(wn_, 20, 20, "Nothing", 0);
  EXPECT_EQ(image, before);
}

TEST_F(QtDraw, FontsMapToInstalledFamiliesAndMeasureAsDrawn) {
  struct Case {
    const char* family;
    const char* installed;
    bool bold;
  } cases[] = {{"Times-Roman", "Liberation Serif", false},
               {"Times-Bold", "Liberation Serif", true},
               {"Helvetica", "Liberation Sans", false},
               {"Monaco", "DejaVu Sans Mono", false}};
  for (const Case& c : cases) {
    const QFont f = QtFontOf(OSFont{c.family, 12, false, false});
    EXPECT_EQ(QFontInfo(f).family().toStdString(), c.installed) << c.family;
    EXPECT_EQ(f.bold(), c.bold) << c.family;
    EXPECT_EQ(QFontInfo(f).pixelSize(), 12) << c.family;
  }
  // Widths come from the font the text is drawn in.
  const QFontMetricsF label(QtFontOf(OSFontOf(kFontLabel)));
  EXPECT_NEAR(StringM4LabelWidth(wn_, "Total amount"), label.horizontalAdvance("Total amount"), 1);
  const QFontMetricsF edit(QtFontOf(OSFontOf(kFontEdit)));
  const unsigned char text[] = "\x05Hello";
  EXPECT_NEAR(StringM4EditWidth(wn_, text), edit.horizontalAdvance("Hello"), 1);
  EXPECT_GT(CocoaTextM4Height("one two three four five six", OSFontOf(kFontEdit), 40),
            CocoaTextM4Height("one", OSFontOf(kFontEdit), 40));

  // A label centred on h: its ink lies within the measured width around h.
  const char* caption = "Centred";
  const int w = OldStringM4Width(caption);
  const QImage image = Paint([&] { DrawM4LabelString(wn_, 150, 100, caption, -1); });
  int left = 1000, right = -1, top = 1000, bottom = -1;
  for (int y = 0; y < image.height(); y++)
    for (int x = 0; x < image.width(); x++)
      if (Dark(image.pixel(x, y))) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
  ASSERT_GE(right, 0) << "nothing drawn";
  EXPECT_GE(left, 150 - 1 - w / 2 - 1);
  EXPECT_LE(right, 150 - 1 - w / 2 + w + 1);
  // The baseline is two rows under v: the ink ends near row 102.
  EXPECT_LE(bottom, 103);
  EXPECT_GE(bottom, 98);
}

TEST_F(QtDraw, ReportStringsAndRotation) {
  SetReportFont(wn_, 0, false);
  const unsigned char text[] = "\x04Sum.";
  const QImage selected = Paint([&] { DrawM4Report2String(wn_, 20, 50, text, 0, true, false, 19, false); });
  // Dark blue behind the text, white glyphs, no red.
  int blue = 0, red = 0;
  for (int y = 30; y < 60; y++)
    for (int x = 15; x < 60; x++) {
      blue += selected.pixel(x, y) == Palette8(15).rgb();
      red += selected.pixel(x, y) == QColor(Qt::red).rgb();
    }
  EXPECT_GT(blue, 20);
  EXPECT_EQ(red, 0);

  // Rotated 90 degrees in a rectangle standing upright: the text runs
  // upwards, its ink taller than wide.
  const QImage turned = Paint([&] {
    OSRectF r;
    r.x = 50, r.y = 50, r.width = 20, r.height = 120;
    DrawStringWithFontInRect(wn_, r, "Turned text", OSFontOf(kFontEdit), 1, OSColor{0, 0, 0, 1}, nullptr, 90);
  });
  int left = 1000, right = -1, top = 1000, bottom = -1;
  for (int y = 0; y < turned.height(); y++)
    for (int x = 0; x < turned.width(); x++)
      if (Dark(turned.pixel(x, y))) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
  ASSERT_GE(right, 0);
  EXPECT_GT(bottom - top, 2 * (right - left));
}

TEST_F(QtDraw, PicturesFromFilesPixelsAndPlaceholders) {
  // Raw alpha-first pixels: opaque red, half-transparent blue.
  const uint8_t px[8] = {255, 255, 0, 0, 128, 0, 0, 255};
  const QImage* raw = QtImageOf(DataToNSImage(px, sizeof px, 2, 1, kImageRaw));
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw->pixel(0, 0), qRgba(255, 0, 0, 255));
  EXPECT_EQ(qAlpha(raw->pixel(1, 0)), 128);
  EXPECT_EQ(qBlue(raw->pixel(1, 0)), 255);
  EXPECT_EQ(DataToNSImage(px, 7, 2, 1, kImageRaw), nullptr);
  // Kind 1 without a size is an attached BMP file.
  QImage bmp(3, 2, QImage::Format_RGB32);
  bmp.fill(qRgb(0, 128, 255));
  bmp.setPixel(2, 1, qRgb(255, 0, 0));
  QByteArray bmpFile;
  QBuffer buffer(&bmpFile);
  ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && bmp.save(&buffer, "BMP"));
  ASSERT_TRUE(bmpFile.startsWith("BM"));
  const QImage* attached = QtImageOf(
      DataToNSImage(reinterpret_cast<const uint8_t*>(bmpFile.constData()), size_t(bmpFile.size()), -1, -1, kImageRaw));
  ASSERT_NE(attached, nullptr);
  EXPECT_EQ(attached->size(), QSize(3, 2));
  EXPECT_EQ(attached->pixel(0, 0) & 0xFFFFFF, 0x0080FFu);
  EXPECT_EQ(attached->pixel(2, 1) & 0xFFFFFF, 0xFF0000u);

  // A PNG of the icons folder wins over the table; dimming does not
  // change it.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("w92icons" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "icons");
  QImage green(10, 8, QImage::Format_ARGB32);
  green.fill(Qt::green);
  ASSERT_TRUE(green.save(QString::fromStdString((dir / "icons" / "1200.png").string())));
  std::vector<uint8_t> table;
  const uint32_t length = 2 * 2 * 4;
  const uint8_t head[12] = {0x04, 0xB0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2};
  table.insert(table.end(), head, head + 12);
  std::memcpy(table.data() + 4, &length, 4);
  for (int i = 0; i < 4; i++) {
    const uint8_t blue[4] = {255, 0, 0, 255};
    table.insert(table.end(), blue, blue + 4);
  }
  // Picture 1300 in double resolution, 4 x 2: asked for so, it is halved.
  const size_t at = table.size();
  const uint32_t length2 = 4 * 2 * 4;
  const uint8_t head2[12] = {0x05, 0x14, 0, 1, 0, 0, 0, 0, 0, 4, 0, 2};
  table.insert(table.end(), head2, head2 + 12);
  std::memcpy(table.data() + at + 4, &length2, 4);
  table.insert(table.end(), length2, 255);
  table.push_back(0);
  table.push_back(0);
  OSSetPictureTable(table.data(), table.size());
  OSSetResourceFolder(dir.string());
  const QImage* halved = QtImageOf(GetNSImage(1300, false, true));
  ASSERT_NE(halved, nullptr);
  EXPECT_EQ(halved->size(), QSize(2, 1));
  const QImage* file = QtImageOf(GetNSImage(1200, false));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->width(), 10);
  const QImage* dimmed = QtImageOf(GetNSImage(1200, true));
  ASSERT_NE(dimmed, nullptr);
  EXPECT_EQ(dimmed->pixel(3, 3), file->pixel(3, 3));
  // A number that exists nowhere: 32 x 24 showing it in a reddish colour.
  const QImage* missing = QtImageOf(GetNSImage(4321, false));
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->size(), QSize(32, 24));
  int reddish = 0;
  for (int y = 0; y < 24; y++)
    for (int x = 0; x < 32; x++) {
      const QRgb p = missing->pixel(x, y);
      reddish += qAlpha(p) > 128 && qRed(p) > qGreen(p) + 60;
    }
  EXPECT_GT(reddish, 5);
  // An attachment row's page, missing from the set, is the program's own
  // black drawing, not a number.
  const QImage* page = QtImageOf(GetNSImage(492, false));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->size(), QSize(16, 16));
  int black = 0, red = 0;
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) {
      const QRgb p = page->pixel(x, y);
      black += qAlpha(p) > 128 && qRed(p) < 80 && qGreen(p) < 80;
      red += qAlpha(p) > 128 && qRed(p) > qGreen(p) + 60;
    }
  EXPECT_GT(black, 20);
  EXPECT_EQ(red, 0);

  // A table icon drawn into the view; the missing one as its number.
  const QImage icons = Paint([&] {
    R2PlotIcon(wn_, 1200, 50, 50, false);
    R2PlotIcon(wn_, 4321, 150, 50, false);
  });
  EXPECT_EQ(icons.pixel(34, 34), QColor(Qt::blue).rgb());
  EXPECT_EQ(icons.pixel(35, 35), QColor(Qt::blue).rgb());
  EXPECT_EQ(icons.pixel(36, 36), QColor(Qt::white).rgb());
  int ink = 0;
  for (int y = 40; y < 56; y++)
    for (int x = 130; x < 170; x++) ink += Dark(icons.pixel(x, y));
  EXPECT_GT(ink, 10);
  OSSetPictureTable(nullptr, 0);
  OSSetResourceFolder("");
  std::filesystem::remove_all(dir);
}

TEST_F(QtDraw, TintsHalfRoundedPathsAndTextImages) {
  QImage icon(4, 1, QImage::Format_ARGB32);
  icon.setPixel(0, 0, qRgba(0, 0, 0, 0));
  icon.setPixel(1, 0, qRgba(10, 20, 30, 255));
  icon.setPixel(2, 0, qRgba(200, 0, 0, 255));
  icon.setPixel(3, 0, qRgba(0, 0, 0, 0));
  const QColor blue(Qt::blue);
  const QImage tinted = ImageTintedWithColor(icon, &blue).convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(qAlpha(tinted.pixel(0, 0)), 0);
  EXPECT_EQ(tinted.pixel(1, 0), blue.rgb());
  EXPECT_EQ(tinted.pixel(2, 0), blue.rgb());
  EXPECT_EQ(qAlpha(tinted.pixel(3, 0)), 0);
  EXPECT_EQ(ImageTintedWithColor(icon, nullptr).convertToFormat(QImage::Format_ARGB32).pixel(2, 0),
            qRgba(200, 0, 0, 255));

  // Rounded at y, square at y + h; and the other way round.
  const QRectF r(10, 10, 40, 20);
  const QPainterPath top = CocoaHalfRoundRect(r, 8, true);
  EXPECT_FALSE(top.contains(QPointF(10.5, 10.5)));
  EXPECT_FALSE(top.contains(QPointF(49.5, 10.5)));
  EXPECT_TRUE(top.contains(QPointF(10.5, 29.5)));
  EXPECT_TRUE(top.contains(QPointF(30, 20)));
  const QPainterPath bottom = CocoaHalfRoundRect(r, 8, false);
  EXPECT_TRUE(bottom.contains(QPointF(10.5, 10.5)));
  EXPECT_FALSE(bottom.contains(QPointF(10.5, 29.5)));
  EXPECT_FALSE(bottom.contains(QPointF(49.5, 29.5)));

  const QImage text = ImageWithText("42", QSize(30, 20), QPointF(2, 15), Qt::black);
  EXPECT_EQ(text.size(), QSize(30, 20));
  int ink = 0;
  for (int y = 0; y < 20; y++)
    for (int x = 0; x < 30; x++) ink += qAlpha(text.pixel(x, y)) > 128;
  EXPECT_GT(ink, 5);
  EXPECT_NEAR(m4rgb2cgcolor(M4Rgb{64, 0, 0, 0}).redF(), 0.25, 1e-4);
}

TEST_F(QtDraw, TheDropMarkIsAFrameViewOverTheTarget) {
  auto marks = [&] {
    int n = 0;
    for (QWidget* c : NativeWindowOf(wn_)->findChildren<QWidget*>())
      if (auto* v = dynamic_cast<TarnoView*>(c)) n += v->tag() == -3;
    return n;
  };
  OsDropMark& m = DropMark();
  m = OsDropMark{};
  m.window = int16_t(wn_);
  m.tile = 0;
  m.top = 20, m.left = 30, m.bottom = 60, m.right = 130;
  MarkDropField(true);
  ASSERT_EQ(marks(), 1);
  TarnoView* frame = nullptr;
  for (QWidget* c : NativeWindowOf(wn_)->findChildren<QWidget*>())
    if (auto* v = dynamic_cast<TarnoView*>(c); v && v->tag() == -3) frame = v;
  EXPECT_EQ(frame->geometry(), QRect(30, 20, 101, 41));
  // Moved, not doubled.
  m.left = 40;
  MarkDropField(true);
  EXPECT_EQ(marks(), 1);
  RemoveDropBox(wn_);
  EXPECT_EQ(marks(), 0);
  // Nothing shown: removing again changes nothing.
  RemoveDropBox(wn_);
  MarkDropField(false);
  EXPECT_EQ(marks(), 0);
  HeadlessMouseReset();
}

// What the core paints from a window's paint, as the golden picture shows
// it under the golden pictures' fixed look.
TEST_F(QtDraw, TheWindowsPaintDrawsTheCoresPicture) {
  static int painted = 0;
  painted = 0;
  // The core's own paint (registered at start) comes back after the grab.
  void (*const corePaint)(int) = gOSPaintWindow;
  gOSPaintWindow = [](int wn) {
    painted++;
    FillM4Rect(M4Rect{0, 0, 200, 300}, 112);
    PenM4Pat(19);
    MoveM4To(10, 100);
    LineM4To(290, 100);
    PenM4Pat(2);
    FrameM4Rect(M4Rect{20, 20, 60, 140});
    FillM4Rect(M4Rect{21, 21, 59, 139}, 16);
    BlackM4Text();
    DrawM4LabelString(wn, 80, 45, "Invoices", -1);
    TimeM4Rect(wn, M4Rect{120, 20, 150, 120}, 7, true, true);
    TimeM4ArrowUp(wn, M4Rect{120, 140, 150, 150}, 7);
    SetReportFont(wn, 0, false);
    DrawM4Report2String(wn, 160, 140, reinterpret_cast<const unsigned char*>("\x05Total"), 0, true, false, 2,
                        false);
    OSG1_StartDrawing(int16_t(wn), false, nullptr);
    OSG1_SetRGBColor(kG1GradStart, 0xFFFFFFFF);
    OSG1_SetRGBColor(kG1GradEnd, 0xFF3060C0);
    OSG1_GradFillRect(int16_t(wn), M4Rect{160, 200, 190, 290}, -1, -1, 1);
    OSG1_EndDrawing(int16_t(wn));
  };
  GoldenLook look;
  QWidget* content = NativeWindowOf(wn_)->contentView();
  const QImage grab = GoldenGrab(content);
  gOSPaintWindow = corePaint;
  EXPECT_GE(painted, 1);
  EXPECT_TRUE(MatchesGolden(grab, "draw"));
  // The red line crosses the pale background.
  EXPECT_EQ(grab.pixel(150, 99), QColor(Qt::red).rgb());
}

TEST_F(QtDraw, TheCursorIsTheArrowOutsideReportsAndLeftAloneWithHtmlReports) {
  QWidget* content = NativeWindowOf(wn_)->contentView();
  ASSERT_NE(ggp, nullptr);
  const uint8_t kept = ggp->sw.htmlReports;
  ggp->sw.htmlReports = 1;
  content->setCursor(Qt::WaitCursor);
  CursMaintain(wn_);
  EXPECT_EQ(content->cursor().shape(), Qt::WaitCursor);
  ggp->sw.htmlReports = 0;
  CursMaintain(wn_);
  EXPECT_EQ(content->cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(OSCurrentCursor(), kCursorArrow);
  ggp->sw.htmlReports = kept;
}

TEST_F(QtDraw, G1OffscreenImagesAndGradients) {
  const QImage image = Paint([&] {
    const M4Rect control{10, 20, 29, 59};
    OSG1_StartDrawing(int16_t(wn_), true, &control);
    OSG1_SetRGBColor(kG1Fill, 0xFF00FF00);
    OSG1_SetRGBColor(kG1Frame, 0xFF00FF00);
    OSG1_FillRect(int16_t(wn_), M4Rect{10, 20, 29, 59}, -1, -1);
    OSG1_EndDrawing(int16_t(wn_));
  });
  const QImage off = QtLastG1Offscreen();
  EXPECT_EQ(off.size(), QSize(40, 20));
  // Placed at (20, 10) in the window.
  EXPECT_GT(qGreen(image.pixel(25, 15)), 200);
  EXPECT_LT(qRed(image.pixel(25, 15)), 50);
  EXPECT_EQ(image.pixel(19, 15), QColor(Qt::white).rgb());
  EXPECT_EQ(image.pixel(25, 9), QColor(Qt::white).rgb());

  // Kind 1: 270 degrees, from the start colour at the top to the end
  // colour at the bottom; kind 4: 0 degrees, left to right.
  const QImage grad = Paint([&] {
    OSG1_StartDrawing(int16_t(wn_), false, nullptr);
    OSG1_SetRGBColor(kG1GradStart, 0xFFFF0000);
    OSG1_SetRGBColor(kG1GradEnd, 0xFF0000FF);
    OSG1_GradFillRect(int16_t(wn_), M4Rect{0, 0, 99, 99}, -1, -1, 1);
    OSG1_GradFillRect(int16_t(wn_), M4Rect{100, 0, 199, 99}, -1, -1, 4);
    OSG1_EndDrawing(int16_t(wn_));
  });
  EXPECT_GT(qRed(grad.pixel(50, 1)), 200);
  EXPECT_GT(qBlue(grad.pixel(50, 98)), 200);
  EXPECT_GT(qRed(grad.pixel(1, 150)), 200);
  EXPECT_GT(qBlue(grad.pixel(98, 150)), 200);
}

// A one-pixel G1 frame covers the pixels an aliased pen of width 1
// strokes around its rectangle less the last row and column: in the window
// the rectangle's edge pixels; in an offscreen bracket (whose shapes are
// a pixel narrower and lower) within the control's image. The bracket's
// painter ends without a warning.
int gQtWarnings = 0;
TEST_F(QtDraw, G1FramesCoverTheEdgePixelsOfTheirRectangle) {
  gQtWarnings = 0;
  const QtMessageHandler kept = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString&) {
    if (type == QtWarningMsg) gQtWarnings++;
  });
  const auto painted = [](const QImage& a, const QImage& b) {
    int differ = 0;
    for (int y = 0; y < a.height(); y++)
      for (int x = 0; x < a.width(); x++)
        differ += (a.pixel(x, y) != QColor(Qt::white).rgb()) != (b.pixel(x, y) != QColor(Qt::white).rgb());
    return differ;
  };
  for (const M4Rect r : {M4Rect{10, 20, 29, 59}, M4Rect{40, 40, 41, 90}, M4Rect{50, 100, 80, 101},
                         M4Rect{60, 120, 60, 130}, M4Rect{70, 140, 72, 142}}) {
    for (const bool offscreen : {false, true}) {
      QImage want(view_->size(), QImage::Format_ARGB32);
      want.fill(Qt::white);
      {
        QPainter p(&want);
        const int extra = offscreen ? 0 : 1;
        if (offscreen) p.setClipRect(QRect(r.left, r.top, r.right - r.left + 1, r.bottom - r.top + 1));
        p.setPen(QPen(Qt::blue, 1, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        p.drawRect(QRectF(r.left, r.top, r.right - r.left + extra, r.bottom - r.top + extra).adjusted(0, 0, -1, -1));
      }
      const QImage image = Paint([&] {
        OSG1_StartDrawing(int16_t(wn_), offscreen, &r);
        OSG1_SetRGBColor(kG1Frame, 0xFF0000FF);
        OSG1_DrawRect(int16_t(wn_), r, -1);
        OSG1_EndDrawing(int16_t(wn_));
      });
      EXPECT_EQ(painted(image, want), 0) << r.top << " " << r.left << " " << r.bottom << " " << r.right
                                         << (offscreen ? " offscreen" : "");
    }
  }
  qInstallMessageHandler(kept);
  EXPECT_EQ(gQtWarnings, 0);
}

}  // namespace
