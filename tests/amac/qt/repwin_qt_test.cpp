// Report windows on Qt (offscreen platform): a report window's rows are
// drawn where their lines put them (the header row above the body, the
// link in the link colour), and a click on a linked row drills down; a
// form layout window's object follows a drag of the mouse, and its PDF
// picture objects show the picture's first page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/osdraw.h"
#include "platform/osgui.h"
#include "platform/osrunloop.h"
#include "platform/oswindows.h"
#include "amac/qt/qtwindow.h"
#include "amain/lists/rlfixture.h"
#include "controls/w4track.h"
#include "forms/g4docmarks.h"
#include "output/r4jobarea.h"
#include "output/r4screenlines.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "values/m4val.h"
#include "startup/m4palette.h"
#include "winmgr/w4contentrect.h"
#include "winmgr/w4window.h"
#include "goldengrab.h"

namespace {

constexpr const char kRepWinUnits[] =
    "WINDOW RepWClass BEGIN WINDOWBEGIN(\"Report\", RepWClass, 4, \"\"); SETWRECT(10, 20, 410, 520); "
    "USEVIEW(RcVc); EndWindow; END;\n"
    "WINDOW SalRClass BEGIN WINDOWBEGIN(\"Sales\", SalRClass, 0, \"\"); SETWRECT(10, 20, 210, 220); "
    "EndWindow; END;\n"
    "WINDOW DocWClass BEGIN WINDOWBEGIN(\"Layout\", DocWClass, 11, \"\"); SETWRECT(10, 20, 510, 720); "
    "USEVIEW(DocVc); EndWindow; END;\n";

class QtRepWin : public RlTest {
 protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    OSAllowGUI(true);
    ASSERT_TRUE(OSInitGUI());
  }
  void DeclareMoreRegisters() override {
    using namespace dictdecl;
    Declare({{RecordBegin, "RcVc"}, {RecordField, "repname", M4Str, 20}, {RecordField, "Media", M4Int},
             {RecordField, "searchstr", M4Str, 60}, {MainKeyBegin, "repname"}, {KeySegment, "repname"},
             {EndRecord}});
    Declare({{RecordBegin, "DocVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "Zoom", M4Int},
             {RecordField, "Math", M4Matrix}, {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "unitType", M4Int},
             {ArrayField, "unitH1", M4Val}, {ArrayField, "unitV1", M4Val}, {ArrayField, "unitH2", M4Val},
             {ArrayField, "unitV2", M4Val}, {ArrayField, "unitStyle", M4Str, 60}, {ArrayField, "unitText", M4Str, 60},
             {EndArray}, {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
  }
  void SetUp() override {
    RlTest::SetUp();
    LoadUnits(kRepWinUnits);
  }
  void TearDown() override {
    RlTest::TearDown();
    OSRunLoopRunOnce(kOSModeDefault, 0);
  }
  static int OpenShown(const char* cls) {
    const int w = OSOpenM4Window(-1, 0, cls, nullptr, 0, nullptr, nullptr, 0);
    if (TarnoWindow* n = NativeWindowOf(w)) {
      n->show();
      QApplication::processEvents();
    }
    return w;
  }
  static QRgb Pattern(int pattern) {
    int r = 0, g = 0, b = 0;
    SetM4RGB(pattern, &r, &g, &b);
    return QColor::fromRgbF(float(r / 65535.0), float(g / 65535.0), float(b / 65535.0)).rgb();
  }
  // Whether some pixel in the box is of the colour (within a little) /
  // dark.
  static bool DarkIn(const QImage& image, int x1, int x2, int y1, int y2) {
    for (int y = y1; y <= y2; y++)
      for (int x = x1; x <= x2; x++)
        if (qGray(image.pixel(x, y)) < 100) return true;
    return false;
  }
  static bool ColourIn(const QImage& image, QRgb colour, int x1, int x2, int y1, int y2) {
    for (int y = y1; y <= y2; y++)
      for (int x = x1; x <= x2; x++) {
        const QRgb p = image.pixel(x, y);
        if (std::abs(qRed(p) - qRed(colour)) < 40 && std::abs(qGreen(p) - qGreen(colour)) < 40 &&
            std::abs(qBlue(p) - qBlue(colour)) < 40)
          return true;
      }
    return false;
  }
  static int WindowsOf(const char* cls) {
    int n = 0;
    for (int w = 1; w <= 100; w++)
      if (WindowOpen(w) && std::strcmp(WindowDesc(w)->wclass, cls) == 0) n++;
    return n;
  }
  // A press and release on the window's content at the core's point.
  static void Click(int wn, int v, int h, int toV = -1, int toH = -1) {
    TarnoWindow* n = NativeWindowOf(wn);
    QWindow* handle = n->windowHandle();
    const QPoint at = n->contentView()->mapTo(n, QPoint(h, v));
    QTest::mousePress(handle, Qt::LeftButton, {}, at);
    QPoint end = at;
    if (toV >= 0) {
      end = n->contentView()->mapTo(n, QPoint(toH, toV));
      QMouseEvent move(QEvent::MouseMove, end, n->mapToGlobal(end), Qt::NoButton, Qt::LeftButton, {});
      QApplication::sendEvent(handle, &move);
    }
    QTest::mouseRelease(handle, Qt::LeftButton, {}, end);
    QApplication::processEvents();
  }
};

TEST_F(QtRepWin, AReportWindowDrawsItsRowsAndFollowsALink) {
  GoldenLook look;
  const int w = OpenShown("RepWClass");
  ASSERT_GT(w, 0);
  ThreadPrintJob().rowHeight = 15;
  ScreenRowArgs head;
  head.line = -485;
  head.text = "Sales listing";
  ScreenWrite(w, head);
  ScreenRowArgs link;
  link.line = 0;
  link.text = "SalRClass";
  link.action = "OpenAnyWindow";
  ScreenWrite(w, link);
  ScreenRowArgs plain;
  plain.line = 20;
  plain.text = "Plain row";
  ScreenWrite(w, plain);
  // The body below a header of one line, as the header's end sets it.
  WindowDesc(w)->contentTop = 15 + 7;
  SetRpRt(short(w));
  RedoRowbreak(w);
  const M4Rect body = WindowDesc(w)->contentRect;
  ASSERT_GT(body.top, 20);
  const QImage grab = GoldenGrab(NativeWindowOf(w)->contentView());
  // The header row 3 pixels above its line, the link in its colour on the
  // body's first line, the plain row 20 lower, in black.
  EXPECT_TRUE(DarkIn(grab, 10, 80, 12 - 10, 12 + 2));
  EXPECT_TRUE(ColourIn(grab, Pattern(15), 10, 60, body.top + 20 - 10, body.top + 20 + 2));
  EXPECT_TRUE(DarkIn(grab, 10, 60, body.top + 40 - 10, body.top + 40 + 2));
  EXPECT_FALSE(DarkIn(grab, 200, 300, body.top + 40 - 10, body.top + 40 + 2));

  const int before = WindowsOf("SalRClass");
  Click(w, body.top + 12, 14);
  EXPECT_EQ(WindowsOf("SalRClass"), before + 1);
  EXPECT_EQ(WindowDesc(w)->selrow, 1);
}

// A frame on a layout window at zoom 2: dragged 40 pixels right and 20
// down, it moves 20 and 10 units; the grab shows it at its new place.
TEST_F(QtRepWin, ALayoutWindowObjectFollowsADrag) {
  Track() = TrackState{};
  const int w = OpenShown("DocWClass");
  ASSERT_GT(w, 0);
  SetRpRt(short(w));
  FileDesc2* reg = WindowFile(w);
  ASSERT_TRUE(reg && GetRa(w));
  record form(reg, GetRa(w), nullptr);
  form.set_integer("Zoom", 2);
  form.abandon();
  row frame(reg);
  frame.set_integer("unitType", 3);
  const int edges[4] = {50, 40, 110, 80};
  const char* names[4] = {"unitH1", "unitV1", "unitH2", "unitV2"};
  for (int i = 0; i < 4; i++) {
    m4val v{};
    SetM4IntVal(&v, edges[i]);
    frame.set_val(names[i], v);
  }
  MatRowPut(reg, 0, GetRa(w), 0, frame.get_dpr());
  WindowDesc(w)->rs = 1;  // a new form, in editing
  // Two paints: the first takes the form's zoom for the next.
  for (int i = 0; i < 2; i++) (void)GoldenGrab(NativeWindowOf(w)->contentView());
  M4Rect r{};
  DocGetLocalRect(short(w), 0, &r);
  ASSERT_EQ(r.right - r.left, 120) << "60 units at zoom 2";
  Click(w, (r.top + r.bottom) / 2, r.left + 10, (r.top + r.bottom) / 2 + 20, r.left + 50);
  row moved(reg);
  MatRowGet(reg, 0, GetRa(w), 0, moved.get_dpr());
  int now[4];
  for (int i = 0; i < 4; i++) {
    m4val v{};
    moved.get_val(names[i], v);
    now[i] = int(ValAsDouble(&v));
  }
  EXPECT_EQ(now[0], 70);
  EXPECT_EQ(now[1], 50);
  EXPECT_EQ(now[2], 130);
  EXPECT_EQ(now[3], 90);
  DocGetLocalRect(short(w), 0, &r);
  const QImage grab = GoldenGrab(NativeWindowOf(w)->contentView());
  EXPECT_TRUE(DarkIn(grab, r.left - 1, r.left + 1, (r.top + r.bottom) / 2 - 2, (r.top + r.bottom) / 2 + 2));
}

// A picture object naming a PDF file shows the file's first page (here a
// red page) inside the object's rectangle; the same bytes again come from
// the kept page, and a file that is not a PDF shows nothing.
TEST_F(QtRepWin, ALayoutWindowShowsAPdfPicture) {
  std::filesystem::create_directories("Pictures");
  {
    QPdfWriter pdf(QStringLiteral("Pictures/red_page.pdf"));
    pdf.setPageSize(QPageSize(QSizeF(60, 40), QPageSize::Point));
    pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&pdf);
    painter.fillRect(QRect(0, 0, pdf.width(), pdf.height()), Qt::red);
  }
  {
    FILE* bad = std::fopen("Pictures/not_a.pdf", "wb");
    ASSERT_TRUE(bad);
    std::fputs("%PDF-1.4 broken", bad);
    std::fclose(bad);
  }
  const int w = OpenShown("DocWClass");
  ASSERT_GT(w, 0);
  FileDesc2* reg = WindowFile(w);
  ASSERT_TRUE(reg && GetRa(w));
  const char* names[4] = {"unitH1", "unitV1", "unitH2", "unitV2"};
  const int edges[2][4] = {{40, 40, 100, 80}, {140, 40, 200, 80}};
  const char* files[2] = {"Pictures/red_page.pdf", "Pictures/not_a.pdf"};
  for (int n = 0; n < 2; n++) {
    row picture(reg);
    picture.set_integer("unitType", 5);
    picture.set_string("unitStyle", hstring().copyc(files[n]));
    for (int i = 0; i < 4; i++) {
      m4val v{};
      SetM4IntVal(&v, edges[n][i]);
      picture.set_val(names[i], v);
    }
    MatRowPut(reg, 0, GetRa(w), n, picture.get_dpr());
  }
  for (int i = 0; i < 2; i++) {
    const QImage grab = GoldenGrab(NativeWindowOf(w)->contentView());
    M4Rect r{};
    DocGetLocalRect(short(w), 0, &r);
    EXPECT_TRUE(ColourIn(grab, qRgb(255, 0, 0), (r.left + r.right) / 2, (r.left + r.right) / 2,
                         (r.top + r.bottom) / 2, (r.top + r.bottom) / 2))
        << "paint " << i;
    DocGetLocalRect(short(w), 1, &r);
    EXPECT_FALSE(ColourIn(grab, qRgb(255, 0, 0), r.left + 2, r.right - 2, r.top + 2, r.bottom - 2));
  }
}

}  // namespace
