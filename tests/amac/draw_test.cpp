// The drawing primitives on the headless layer: the bookkeeping (pen path,
// patterns, flush records, the G1 bracket), the view coordinates handed to
// a recording back end standing in for the desktop, the text rules with the
// fixed width table, the picture table walk and the icon caches, and the
// recording sink.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/osdraw.h"
#include "platform/osg1.h"
#include "platform/osimages.h"
#include "platform/oslists.h"
#include "platform/osmouse.h"
#include "platform/ostext.h"
#include "platform/oswindraw.h"
#include "amac/shellviews.h"
#include "amain/winmgr/winfixture.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "values/m4datenames.h"

namespace {

// What the stand-in back end was asked to paint.
struct Painted {
  std::string op;
  OSRectF r;
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0, width = 0;
  bool colour = false;
  OSColor c;
  std::string text;
  int adjust = 0;
};
std::vector<Painted> g_painted;
int g_view = 0;  // the one view: a 400 x 260 window's content, not flipped

bool view_size(void*, double* w, double* h, bool* flipped) {
  *w = 400;
  *h = 260;
  *flipped = false;
  return true;
}
void* view_for_tab(int wn, int) { return wn > 0 ? &g_view : nullptr; }

OSColor g_current;
void set_color(const OSColor& c) { g_current = c; }
bool can_draw(void*) { return true; }
void stroke_line(void*, double x1, double y1, double x2, double y2, double width) {
  Painted p;
  p.op = "line";
  p.x1 = x1, p.y1 = y1, p.x2 = x2, p.y2 = y2, p.width = width;
  p.c = g_current;
  g_painted.push_back(p);
}
void frame_rect(void*, const OSRectF& r, double width, bool xorMode) {
  Painted p;
  p.op = xorMode ? "xor" : "frame";
  p.r = r;
  p.width = width;
  p.c = g_current;
  g_painted.push_back(p);
}
void fill_rect(void*, const OSRectF& r, const OSColor* c) {
  Painted p;
  p.op = "fill";
  p.r = r;
  p.colour = c != nullptr;
  p.c = c ? *c : g_current;
  g_painted.push_back(p);
}
void draw_text(void*, const OSRectF& r, const std::string& text, const OSFont&, int adjust, const OSColor& c,
               const OSColor*, int, bool) {
  Painted p;
  p.op = "text";
  p.r = r;
  p.text = text;
  p.adjust = adjust;
  p.c = c;
  g_painted.push_back(p);
}

class Draw : public WinTest {
 protected:
  void SetUp() override {
    WinTest::SetUp();
    savedViews_ = gOSViewHooks;
    gOSViewHooks.viewForTab = view_for_tab;
    gOSViewHooks.viewSize = view_size;
    gOSDrawBackend = OSDrawBackend{};
    gOSDrawBackend.canDraw = can_draw;
    gOSDrawBackend.setColor = set_color;
    gOSDrawBackend.strokeLine = stroke_line;
    gOSDrawBackend.frameRect = frame_rect;
    gOSDrawBackend.fillRect = fill_rect;
    gOSTextBackend.draw = draw_text;
    g_painted.clear();
    calls_.clear();
    wn_ = Open("PlainWClass");
    ASSERT_GT(wn_, 0);
    SetThreadgWn(int16_t(wn_));
    SetThreadgTn(0);
    gPat = 2;
    gTextPatn = 2;
  }
  void TearDown() override {
    SetOSDrawSink(nullptr);
    gOSViewHooks = savedViews_;
    gOSDrawBackend = OSDrawBackend{};
    gOSTextBackend = OSTextBackend{};
    SetThreadgWn(0);
    WinTest::TearDown();
  }
  void Listen(bool inner = false) {
    SetOSDrawSink([this](const OSDrawCall& c) { calls_.push_back(c); }, inner);
  }
  OSViewHooks savedViews_{};
  std::vector<OSDrawCall> calls_;
  int wn_ = 0;
};

std::vector<unsigned char> P(const std::string& s) {
  std::vector<unsigned char> p(s.size() + 1);
  p[0] = uint8_t(s.size());
  std::memcpy(p.data() + 1, s.data(), s.size());
  return p;
}

// ---- Colours ----

TEST(DrawColours, PatternsAndTheClearCase) {
  struct Case {
    int pattern;
    bool clear110;
    OSColor want;
  } cases[] = {
      {1, true, {1, 1, 1, 1}},
      {2, true, {0, 0, 0, 1}},
      {19, true, {1, 0, 0, 1}},
      {15, true, {0, 4096 / 65535.0, 34952 / 65535.0, 1}},
      {16, true, {32768 / 65535.0, 49152 / 65535.0, 1, 1}},
      {112, true, {59047 / 65535.0, 60882 / 65535.0, 63438 / 65535.0, 1}},
      {110, true, {1, 1, 1, 0}},   // GUIMakeColor: clear
      {110, false, {0, 0, 0, 1}},  // pattern2nscolor: opaque black
  };
  for (const Case& c : cases) {
    const OSColor got = OSPatternColor(c.pattern, c.clear110);
    EXPECT_NEAR(got.red, c.want.red, 1e-6) << c.pattern;
    EXPECT_NEAR(got.green, c.want.green, 1e-6) << c.pattern;
    EXPECT_NEAR(got.blue, c.want.blue, 1e-6) << c.pattern;
    EXPECT_EQ(got.alpha, c.want.alpha) << c.pattern;
  }
  const OSColor rgb = OSRgbColor(M4Rgb{128, 64, 255, 0});
  EXPECT_DOUBLE_EQ(rgb.red, 0.5);
  EXPECT_DOUBLE_EQ(rgb.green, 0.25);
  // Darkening keeps the hue: pure red stays red at 70 % brightness.
  const OSColor dark = GetDarkenedColor(OSColor{1, 0, 0, 0.5});
  EXPECT_NEAR(dark.red, 0.7, 1e-9);
  EXPECT_NEAR(dark.green, 0.7 * 0.08, 1e-9);
  EXPECT_EQ(dark.alpha, 0.5);
}

// ---- Pen, lines, frames and fills ----

TEST_F(Draw, LinesNeedAMoveAndUseThePenPattern) {
  LineM4To(50, 60);
  EXPECT_TRUE(g_painted.empty());
  EXPECT_FALSE(OSPenPathOpen());

  PenM4Pat(19);
  MoveM4To(10, 20);
  EXPECT_TRUE(OSPenPathOpen());
  LineM4To(110, 20);
  EXPECT_FALSE(OSPenPathOpen());
  ASSERT_EQ(g_painted.size(), 1u);
  const Painted& l = g_painted[0];
  EXPECT_EQ(l.x1, 10.5);
  EXPECT_EQ(l.x2, 110.5);
  EXPECT_EQ(l.y1, l.y2);
  EXPECT_EQ(l.width, 0);  // the thinnest line
  EXPECT_EQ(l.c.red, 1);
  EXPECT_EQ(l.c.green, 0);

  // Red and blue lines, and the pen's RGB colour (pattern 111 keeps it).
  g_painted.clear();
  MoveM4To(0, 0);
  RedLineM4To2(5, 5, false);
  MoveM4To(0, 0);
  BlueLineM4To(5, 5);
  PenM4RGB(M4Rgb{255, 0, 0, 0});
  EXPECT_EQ(gPat, 111);
  MoveM4To(0, 0);
  LineM4To(5, 5);
  ASSERT_EQ(g_painted.size(), 3u);
  EXPECT_EQ(g_painted[0].c.red, 0);
  EXPECT_NEAR(g_painted[1].c.blue, 34952 / 65535.0, 1e-9);
  EXPECT_NEAR(g_painted[2].c.red, 255 * 256 / 65535.0, 1e-9);
}

// In a print view a line is its width in paper points (width / 1.45); on
// screen every width gives the thinnest line.
TEST_F(Draw, PrintViewLinesTakeTheirWidth) {
  for (bool print : {false, true}) {
    g_painted.clear();
    gOSDrawBackend.isPrintView = [](void*) { return true; };
    if (!print) gOSDrawBackend.isPrintView = nullptr;
    MoveM4To(0, 0);
    LineM4To2(10, 0, 3, 2);
    ASSERT_EQ(g_painted.size(), 1u);
    EXPECT_DOUBLE_EQ(g_painted[0].width, print ? 3 / 1.45 : 0) << print;
  }
}

TEST_F(Draw, FramesLieInsideAtAHalfPixelAndFillsDoNot) {
  FrameM4Rect(M4Rect{10, 10, 10, 10});
  FrameM4Rect(M4Rect{10, 20, 30, 60}, 2.0);
  FillM4Rect(M4Rect{10, 20, 30, 60}, 16);
  ASSERT_EQ(g_painted.size(), 3u);
  // The smallest frame: 1 x 1, at x + 0.5 and y - 0.5.
  EXPECT_EQ(g_painted[0].r.x, 10.5);
  EXPECT_EQ(g_painted[0].r.width, 1);
  EXPECT_EQ(g_painted[0].r.height, 1);
  // 40 x 20 inside the rectangle; the view is 260 high and not flipped.
  EXPECT_EQ(g_painted[1].r.x, 20.5);
  EXPECT_EQ(g_painted[1].r.width, 40);
  EXPECT_EQ(g_painted[1].r.height, 20);
  EXPECT_EQ(g_painted[1].r.y, 260 - 10 - 20 - 0.5);
  EXPECT_EQ(g_painted[1].width, 2.0);
  EXPECT_EQ(g_painted[2].r.x, 20);
  EXPECT_EQ(g_painted[2].r.y, 260 - 10 - 20);
  EXPECT_EQ(g_painted[2].r.width, 40);
  EXPECT_TRUE(g_painted[2].colour);
  // A document frame of a decimal width; none with a negative bottom.
  g_painted.clear();
  FrameM4WidthRect(M4Rect{10, 20, 30, 60}, 1.5);
  FrameM4WidthRect(M4Rect{10, 20, -1, 60}, 1.5);
  ASSERT_EQ(g_painted.size(), 1u);
  EXPECT_EQ(g_painted[0].width, 1.5);
  EXPECT_EQ(g_painted[0].r.width, 40);

  // 111 fills with the colour set last; erasing is white.
  g_painted.clear();
  GUISetPenColor(19);
  FillM4Rect(M4Rect{0, 0, 5, 5}, 111);
  EraseM4Rect(M4Rect{0, 0, 5, 5});
  ASSERT_EQ(g_painted.size(), 2u);
  EXPECT_FALSE(g_painted[0].colour);
  EXPECT_EQ(g_painted[0].c.red, 1);
  EXPECT_EQ(g_painted[1].c.green, 1);

  // A frame in a pattern leaves the pen as it was; the gray frame sets 5.
  PenM4Pat(19);
  FrameM4RectPat(M4Rect{0, 0, 5, 5}, 15);
  EXPECT_EQ(gPat, 19);
  EXPECT_NEAR(g_painted.back().c.blue, 34952 / 65535.0, 1e-9);
  GrayM4Rect(M4Rect{0, 0, 5, 5});
  EXPECT_EQ(gPat, 5);
  XorM4Rect(wn_, M4Rect{0, 0, 5, 5});
  EXPECT_EQ(g_painted.back().op, "xor");
}

TEST_F(Draw, FlushRecordsGrowAndEmpty) {
  int flushes = 0;
  static int* counter = nullptr;
  counter = &flushes;
  gOSDrawBackend.flushWindow = [](int) { ++*counter; };
  AddM4FlushRect(wn_, M4Rect{10, 10, 20, 20});
  AddM4FlushRect(wn_, M4Rect{5, 30, 15, 40});
  const OSFlushRecord* f = OSFlushRecordOf(wn_);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->top, 5);
  EXPECT_EQ(f->left, 10);
  EXPECT_EQ(f->bottom, 20);
  EXPECT_EQ(f->right, 40);
  EXPECT_TRUE(f->pending);
  OSFlushDoubleBuf(wn_);
  EXPECT_EQ(flushes, 1);
  EXPECT_EQ(f->top, -1);
  EXPECT_FALSE(f->pending);

  // A union whose top is -1 reads as empty: not flushed, still emptied.
  AddM4FlushRect(wn_, M4Rect{10, 10, 20, 20});
  AddM4FlushRect(wn_, M4Rect{-1, 12, 15, 18});
  EXPECT_EQ(f->top, -1);
  OSFlushDoubleBuf(wn_);
  EXPECT_EQ(flushes, 1);
  EXPECT_FALSE(f->pending);
  EXPECT_EQ(f->left, -1);

  // Window 0 and windows without a record are left alone.
  AddM4FlushRect(0, M4Rect{1, 1, 2, 2});
  EXPECT_EQ(OSFlushRecordOf(99), nullptr);
  OSFlushDoubleBuf(99);
  EXPECT_EQ(flushes, 1);
}

TEST_F(Draw, TheSinkHearsTheCoresCallsOnce) {
  Listen();
  PenM4Pat(19);
  MoveM4To(1, 2);
  LineM4To(3, 4);
  EraseM4Rect(M4Rect{1, 2, 3, 4});
  FillM4Rect(wn_, M4Rect{1, 2, 3, 4}, 16);  // the list layer's form
  ASSERT_EQ(calls_.size(), 5u);
  EXPECT_EQ(calls_[0].kind, "PenM4Pat");
  EXPECT_EQ(calls_[2].kind, "LineM4To");
  EXPECT_EQ(calls_[2].points, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(calls_[2].pattern, 19);
  EXPECT_EQ(calls_[2].wn, wn_);
  EXPECT_EQ(calls_[3].kind, "EraseM4Rect");  // not also its fill
  EXPECT_EQ(calls_[4].kind, "FillM4Rect");
  EXPECT_EQ(calls_[4].pattern, 16);
  SetOSDrawSink(nullptr);
  EraseM4Rect(M4Rect{1, 2, 3, 4});
  EXPECT_EQ(calls_.size(), 5u);
}

// ---- Text ----

TEST(DrawText, NativeStringsRepairAndFallBack) {
  struct Case {
    std::string bytes;
    std::string want;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"caf\xC3", "caf"},       // a character cut off at the end
      {"a\xFF" "b", "a?b"},     // corrupt in the middle: repaired
      {"\xC3", "?"},            // one byte: repaired, not dropped
  };
  for (const Case& c : cases) EXPECT_EQ(getnsstr(c.bytes.data(), int(c.bytes.size())), c.want) << c.bytes;
  hstring h;
  h.copyc("caf\xC3");
  EXPECT_EQ(getnsstr(h), "caf");
  EXPECT_EQ(getnsstrp(P("ok").data()), "ok");
  EXPECT_EQ(getnsstrp(P("a\xFF").data()), "*** corrupt utf-8 data ***");
  EXPECT_EQ(getnsstrpbc(P("1234").data()), "1234");
  EXPECT_EQ(getnsstrpbc(P("12\xC3\xA9").data()), "*** corrupt utf-8 data ***");
  EXPECT_EQ(colno_to_colid(12), "col_12");
  EXPECT_EQ(id_to_colno(colno_to_colid(12)), 12);
  EXPECT_EQ(OSAdjustOfAlign(1), 2);
  EXPECT_EQ(OSAdjustOfAlign(-1), 1);
  EXPECT_EQ(OSAdjustOfAlign(255), 1);
  EXPECT_EQ(OSAdjustOfAlign(0), 0);
  EXPECT_EQ(OSAdjustOfAlign(2), 0);
}

TEST_F(Draw, LabelAndIconStringsArePlacedByTheirWidth) {
  // "Amount." is 41 pixels in the fixed table, "Amount" 38, "abcdefg" 40.
  ASSERT_EQ(OldStringM4Width("Amount."), 41);
  ASSERT_EQ(StringM4IconWidth(wn_, "abcdefg"), 40);
  Listen(true);
  struct Case {
    const char* text;
    int align;
    int x;
  } labels[] = {{"Amount.", -1, 79}, {"Amount.", 1, 58}, {"Amount.", 0, 99}};
  for (const Case& c : labels) {
    calls_.clear();
    DrawM4LabelString(wn_, 100, 50, c.text, c.align);
    ASSERT_GE(calls_.size(), 2u);
    EXPECT_EQ(calls_[1].kind, "DrawM4String");
    EXPECT_EQ(calls_[1].points, (std::vector<int>{c.x, 52})) << c.align;
  }
  calls_.clear();
  DrawM4IconString(wn_, 100, 50, "abcdefg", -1, 2);
  ASSERT_GE(calls_.size(), 2u);
  EXPECT_EQ(calls_[1].kind, "DrawStringWithFont");
  EXPECT_EQ(calls_[1].points, (std::vector<int>{77, 53}));
  EXPECT_EQ(calls_[1].flags, 1);

  // Right-aligned text ends at h: a 40-wide text at 100 covers 55 to 100.
  g_painted.clear();
  DrawStringWithFont(wn_, 100, 50, "abcdefg", OSFontOf(kFontSystemSmall), OSColor{}, nullptr, 2, false);
  ASSERT_EQ(g_painted.size(), 1u);
  EXPECT_EQ(g_painted[0].r.x, 55);
  EXPECT_EQ(g_painted[0].r.width, 46);  // the span and its inclusive edge
  EXPECT_EQ(g_painted[0].adjust, 2);
  // Ending at 20, it begins left of the view's edge: the box keeps its
  // width (one line), it is not taken from the far edge.
  g_painted.clear();
  DrawStringWithFont(wn_, 20, 50, "abcdefg", OSFontOf(kFontSystemSmall), OSColor{}, nullptr, 2, false);
  ASSERT_EQ(g_painted.size(), 1u);
  EXPECT_EQ(g_painted[0].r.x, -25);
  EXPECT_EQ(g_painted[0].r.width, 46);

  // Selected report text is white on dark blue whatever the pattern.
  g_painted.clear();
  DrawM4Report2String(wn_, 10, 50, P("Sum").data(), 0, true, false, 19, false);
  ASSERT_EQ(g_painted.size(), 1u);
  EXPECT_EQ(g_painted[0].c.red, 1);
  EXPECT_EQ(g_painted[0].c.green, 1);
}

TEST(DrawText, ReportFontSettings) {
  SetupProgramFonts();
  // The company's name and size; the local machine's size wins.
  OSSetFontSettings("", "", "", "Liberation Serif", 10, 14);
  SetupDBFonts();
  EXPECT_EQ(gReportFont, "Liberation Serif");
  EXPECT_EQ(gReportFontSize, 10);
  EXPECT_EQ(OSFontOf(kFontScreenReport).size, 10);
  // No name: the last family rebuilt, paper fonts at size / 1.45.
  OSSetFontSettings("", "", "", "", 0, 0);
  SetupDBFonts();
  EXPECT_EQ(gReportFont, "Liberation Serif");
  EXPECT_EQ(OSFontOf(kFontScreenReport).size, 12);
  EXPECT_NEAR(OSFontOf(kFontPaperReport).size, 12 / 1.45, 1e-9);
  SetReportFont(0, 1, true);
  EXPECT_TRUE(gCurrentFont.bold);
  EXPECT_NEAR(gCurrentFont.size, 12 / 1.45, 1e-9);
  OSSetFontSettings("", "", "", "", 0, 0);
  SetupProgramFonts();
  EXPECT_EQ(gReportFont, "Times");
}

// ---- Pictures ----

// A table entry: number, resolution, width x height pixels of one value.
void AddEntry(std::vector<uint8_t>* t, int number, int resolution, int w, int h, uint8_t value,
              int lengthDelta = 0) {
  const uint32_t length = uint32_t(w * h * 4 + lengthDelta);
  const uint8_t head[4] = {uint8_t(number >> 8), uint8_t(number), 0, uint8_t(resolution)};
  t->insert(t->end(), head, head + 4);
  const uint8_t* l = reinterpret_cast<const uint8_t*>(&length);
  t->insert(t->end(), l, l + 4);
  const uint8_t size[4] = {uint8_t(w >> 8), uint8_t(w), uint8_t(h >> 8), uint8_t(h)};
  t->insert(t->end(), size, size + 4);
  t->insert(t->end(), size_t(w * h * 4), value);
}

TEST(DrawPictures, TheTableWalkStopsAtDamagedEntries) {
  std::vector<uint8_t> t;
  AddEntry(&t, 10, 0, 2, 2, 0xFF);
  AddEntry(&t, 11, 0, 2, 2, 0x80);
  t.push_back(0);
  t.push_back(0);
  EXPECT_EQ(OSWalkPictureTable(t.data(), t.size()), 2);
  // A table cut inside its second entry's pixels.
  EXPECT_EQ(OSWalkPictureTable(t.data(), t.size() - 10), 1);
  // A length that is not width x height x 4.
  std::vector<uint8_t> bad;
  AddEntry(&bad, 10, 0, 2, 2, 0xFF, 4);
  AddEntry(&bad, 11, 0, 2, 2, 0xFF);
  EXPECT_EQ(OSWalkPictureTable(bad.data(), bad.size()), 0);
  // A sound length of nearly 4 GB in a 64-byte table.
  std::vector<uint8_t> huge(64, 0);
  const uint32_t length = uint32_t(0xFFFF) * 0x3FFF * 4;
  const uint8_t head[12] = {0, 10, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0x3F, 0xFF};
  std::memcpy(huge.data(), head, 12);
  std::memcpy(huge.data() + 4, &length, 4);
  EXPECT_EQ(OSWalkPictureTable(huge.data(), huge.size()), 0);

  OSSetPictureTable(t.data(), t.size());
  OSPictureEntry e;
  ASSERT_TRUE(OSFindPicture(11, 0, &e));
  EXPECT_EQ(e.width, 2);
  EXPECT_EQ(e.pixels[0], 0x80);
  EXPECT_FALSE(OSFindPicture(11, 1, &e));
  OSSetPictureTable(nullptr, 0);

  const uint8_t px[8] = {200, 255, 100, 3, 9, 9, 9, 9};
  uint8_t out[8];
  OSDimPixels(px, out, 8);
  EXPECT_EQ(out[0], 200);  // alpha kept
  EXPECT_EQ(out[1], 127 + 63);
  EXPECT_EQ(out[2], 50 + 25);
  EXPECT_EQ(out[3], 1 + 0);

  // Raw image data must hold every pixel it claims.
  std::vector<uint8_t> raw(15);
  EXPECT_EQ(DataToNSImage(raw.data(), raw.size(), 2, 2, kImageRaw), nullptr);
  EXPECT_EQ(DataToNSImage(raw.data(), raw.size(), 0, 2, kImageRaw), nullptr);
  EXPECT_EQ(DataToNSImage(raw.data(), raw.size(), 1, 1, 9), nullptr);
}

// A stand-in image back end: images are numbered sizes.
struct FakeImage {
  int w, h;
};
std::vector<FakeImage*> g_images;
void* fake_pixels(const uint8_t*, int w, int h) {
  g_images.push_back(new FakeImage{w, h});
  return g_images.back();
}
void* fake_placeholder(int) { return fake_pixels(nullptr, 32, 24); }
void fake_release(void* image) { delete static_cast<FakeImage*>(image); }
void fake_draw(void*, void* image, const OSRectF& r, double) {
  Painted p;
  p.op = "image";
  p.r = r;
  p.width = static_cast<FakeImage*>(image)->w;
  g_painted.push_back(p);
}

TEST_F(Draw, IconsKeepTheirFirstSizeAndMissingOnesShowTheirNumber) {
  gOSImageBackend.fromPixels = fake_pixels;
  gOSImageBackend.placeholder = fake_placeholder;
  gOSImageBackend.release = fake_release;
  gOSImageBackend.draw = fake_draw;
  std::vector<uint8_t> t;
  AddEntry(&t, 701, 0, 4, 4, 1);
  AddEntry(&t, 4040, 0, 40, 40, 1);
  t.push_back(0);
  t.push_back(0);
  OSSetPictureTable(t.data(), t.size());

  EXPECT_EQ(GetNSImage(705, false), GetNSImage(701, false));
  EXPECT_NE(GetNSImage(701, true), GetNSImage(701, false));
  // A double-resolution request of a normal picture answers it at size.
  EXPECT_EQ(static_cast<FakeImage*>(GetNSImage(4040, false, true))->w, 40);

  R2PlotIcon(wn_, 4040, 100, 100, false);
  ASSERT_EQ(g_painted.size(), 1u);
  EXPECT_EQ(g_painted[0].r.width, 36);
  EXPECT_EQ(g_painted[0].r.x, 84);  // the 32 x 32 box centred on 100
  g_painted.clear();
  DrawM4Pix(wn_, 4040, 10, 10);
  ASSERT_EQ(g_painted.size(), 1u);
  EXPECT_EQ(g_painted[0].r.width, 36);
  EXPECT_EQ(g_painted[0].r.height, 36);

  // No such picture: its number is written under the point instead.
  g_painted.clear();
  Listen(true);
  R2PlotIcon(wn_, 4321, 100, 100, false);
  ASSERT_EQ(g_painted.size(), 1u);
  EXPECT_EQ(g_painted[0].op, "text");
  EXPECT_EQ(g_painted[0].text, "4321");
  bool wrote = false;
  for (const OSDrawCall& c : calls_)
    if (c.kind == "DrawM4String") {
      wrote = true;
      EXPECT_EQ(c.points, (std::vector<int>{100 - 24 / 2 - 1, 102}));
    }
  EXPECT_TRUE(wrote);
  // A missing picture by number is a placeholder image.
  EXPECT_EQ(static_cast<FakeImage*>(GetNSImage(4321, false))->h, 24);

  // The caption box is highlighted in pattern 16 behind the icon.
  g_painted.clear();
  R3PlotIcon(wn_, 4040, 100, 100, "Cap", true);
  ASSERT_GE(g_painted.size(), 3u);
  EXPECT_EQ(g_painted[0].op, "fill");
  EXPECT_EQ(g_painted[0].r.width, 78);
  EXPECT_EQ(g_painted[1].op, "image");
  EXPECT_EQ(g_painted[2].text, "Cap");
  g_painted.clear();
  R3PlotIcon(wn_, 4040, 100, 100, "", true);
  EXPECT_EQ(g_painted.size(), 1u);
  // The caption label draws nothing but is heard.
  calls_.clear();
  g_painted.clear();
  R3PlotIconLabel(wn_, 100, 100, "Cap", true);
  EXPECT_TRUE(g_painted.empty());
  ASSERT_FALSE(calls_.empty());
  EXPECT_EQ(calls_.back().kind, "R3PlotIconLabel");
  EXPECT_EQ(calls_.back().text, "Cap");

  OSSetPictureTable(nullptr, 0);
  gOSImageBackend = OSImageBackend{};
}

// The wait window's icon and the day list's boxes, missing from the set,
// are the program's own drawings, black lines inside the icon's box
// centred on the point, and no number is written; a picture without a
// drawing still shows its number.
TEST_F(Draw, PicturesTheSetLacksAreDrawnByTheProgram) {
  std::vector<uint8_t> t;
  AddEntry(&t, 4040, 0, 4, 4, 1);
  t.push_back(0);
  t.push_back(0);
  OSSetPictureTable(t.data(), t.size());
  R2PlotIcon(wn_, 326, 100, 100, false);
  int lines = 0;
  for (const Painted& p : g_painted) {
    EXPECT_NE(p.op, "text") << p.text;
    if (p.op != "line") continue;
    lines++;
    for (double x : {p.x1, p.x2}) {
      EXPECT_GE(x, 84);
      EXPECT_LE(x, 116);
    }
  }
  EXPECT_GE(lines, 6);
  ASSERT_NE(OSStandInPictureOf(492), nullptr);
  EXPECT_EQ(OSStandInPictureOf(4321), nullptr);
  g_painted.clear();
  R2PlotIcon(wn_, 4321, 100, 100, false);
  ASSERT_EQ(g_painted.size(), 1u);
  EXPECT_EQ(g_painted[0].text, "4321");
  OSSetPictureTable(nullptr, 0);
}

TEST(DrawPictures, ScalingModes) {
  // A 100 x 100 core rectangle at the top of a 260-high view.
  const M4Rect c{0, 0, 99, 99};
  const OSRectF r{0, 160, 100, 100};
  OSRectF fit = OSScaledImageRect(c, r, 200, 100, false, kScaleFit);
  EXPECT_EQ(fit.width, 100);
  EXPECT_EQ(fit.height, 50);
  EXPECT_EQ(fit.y + fit.height, 260);  // hanging from the top edge
  OSRectF natural = OSScaledImageRect(c, r, 30, 20, true, kScaleNatural);
  EXPECT_EQ(natural.width, 30);
  EXPECT_EQ(natural.y + natural.height, 260);
  EXPECT_EQ(natural.x, 49 - 15);
  OSRectF fill = OSScaledImageRect(c, r, 30, 20, false, kScaleFill);
  EXPECT_EQ(fill.width, 100);
  EXPECT_EQ(fill.y, 160);
}

// ---- Time boxes ----

TEST_F(Draw, TimeArrowsFillRowsByWidthAndColour1001IsColour3) {
  struct Case {
    int width;
    bool up;
    size_t lines;
  } cases[] = {{3, true, 3}, {10, true, 3 + 4}, {3, false, 4}, {10, false, 4 + 3}};
  for (const Case& c : cases) {
    g_painted.clear();
    const M4Rect r{10, 10, 20, int16_t(10 + c.width)};
    if (c.up) TimeM4ArrowUp(wn_, r, 5);
    else TimeM4ArrowDown(wn_, r, 5);
    EXPECT_EQ(g_painted.size(), c.lines) << c.width << c.up;
    EXPECT_EQ(gPat, 2);
  }
  g_painted.clear();
  TimeM4Rect(wn_, M4Rect{10, 10, 30, 60}, 1001, true, false);
  const std::vector<Painted> as1001 = g_painted;
  g_painted.clear();
  TimeM4Rect(wn_, M4Rect{10, 10, 30, 60}, 3, true, false);
  ASSERT_EQ(as1001.size(), g_painted.size());
  for (size_t i = 0; i < as1001.size(); i++) EXPECT_EQ(as1001[i].c.red, g_painted[i].c.red);
}

// ---- G1 ----

std::vector<std::string> g_g1;
void g1_fill(void*, const OSRectF& r, const OSColor& c) {
  g_g1.push_back("fill " + std::to_string(int(r.x)) + "," + std::to_string(int(r.y)) + " " +
                 std::to_string(int(r.width)) + "x" + std::to_string(int(r.height)) + " " +
                 std::to_string(int(c.red * 255 + 0.5)));
}
void g1_stroke(void*, const OSRectF&, const OSColor& c) { g_g1.push_back("stroke " + std::to_string(int(c.red * 255 + 0.5))); }
void g1_gradient(void*, const OSRectF&, const OSColor&, const OSColor&, double degrees) {
  g_g1.push_back("gradient " + std::to_string(int(degrees)));
}
void g1_begin(int w, int h) { g_g1.push_back("image " + std::to_string(w) + "x" + std::to_string(h)); }
void g1_end(int, const OSRectF& r) {
  g_g1.push_back("place " + std::to_string(int(r.x)) + "," + std::to_string(int(r.y)));
}

TEST_F(Draw, G1BracketsSlotsAndOffscreenImages) {
  gOSG1Backend = OSG1Backend{};
  gOSG1Backend.fillRect = g1_fill;
  gOSG1Backend.strokeRect = g1_stroke;
  gOSG1Backend.gradient = g1_gradient;
  gOSG1Backend.beginOffscreen = g1_begin;
  gOSG1Backend.endOffscreen = g1_end;
  g_g1.clear();

  OSG1_StartDrawing(5, false, nullptr);
  OSG1_StartDrawing(5, false, nullptr);
  OSG1_EndDrawing(5);
  EXPECT_EQ(OSG1CurrentContext().depth, 1);
  OSG1_EndDrawing(5);
  EXPECT_EQ(OSG1CurrentContext().wn, 0);

  // Slots: 255 gives 0.99611, slot 7 is ignored, -1 takes the role's slot.
  const M4Rect control{10, 20, 29, 59};
  OSG1_StartDrawing(int16_t(wn_), true, &control);
  OSG1_SetRGBColor(kG1Frame, 0xFF0A0000);
  OSG1_SetRGBColor(kG1Fill, 0xFF140000);
  OSG1_SetRGBColor(7, 0xFFFFFFFF);
  EXPECT_NEAR(OSG1CurrentContext().slot[0].alpha, 255 * 256 / 65535.0, 1e-12);
  OSG1_FillRect(int16_t(wn_), M4Rect{12, 22, 21, 41}, -1, -1);
  OSG1_GradFillRect(int16_t(wn_), M4Rect{12, 22, 21, 41}, 19, 2, 4);
  OSG1_GradFillRect(int16_t(wn_), M4Rect{12, 22, 21, 41}, 19, 2, 1);
  OSG1_EndDrawing(int16_t(wn_));
  const std::vector<std::string> want = {"image 40x20", "fill 2,2 19x9 20", "stroke 10", "gradient 0",
                                         "gradient 270", "place 20,10"};
  EXPECT_EQ(g_g1, want);
  // The slots are empty at the next outermost start.
  OSG1_StartDrawing(int16_t(wn_), false, nullptr);
  EXPECT_FALSE(OSG1CurrentContext().slotSet[0]);
  OSG1_EndDrawing(int16_t(wn_));
  gOSG1Backend = OSG1Backend{};
}

TEST(DrawG1Death, ProgrammingErrorsStopWithTheirTexts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        OSG1_StartDrawing(5, false, nullptr);
        OSG1_StartDrawing(6, false, nullptr);
      },
      "Attempt to draw in two windows at once");
  EXPECT_DEATH(OSG1_StartDrawing(5, true, nullptr), "Attempt to draw in control without a rect");
  EXPECT_DEATH(OSG1_EndDrawing(5), "Attempt to release drawing context before allocation");
  EXPECT_DEATH(
      {
        OSG1_StartDrawing(5, false, nullptr);
        OSG1_EndDrawing(6);
      },
      "Attempt to release other window's drawing context");
  EXPECT_DEATH(
      {
        OSG1_StartDrawing(5, false, nullptr);
        OSG1_DrawRect(5, M4Rect{0, 0, 5, 5}, -1);
      },
      "Attempt to draw without setting color");
}

}  // namespace
