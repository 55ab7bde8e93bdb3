// Report windows on Qt (offscreen platform): a report window's rows are
// drawn where their lines put them (the header row above the body, the
// link in the link colour), and a click on a linked row drills down.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <stdlib.h>

#include <cstring>
#include <string>

#include "amac/osdraw.h"
#include "amac/osgui.h"
#include "amac/osrunloop.h"
#include "amac/qt/qtwindow.h"
#include "amain/lists/rlfixture.h"
#include "output/r4jobarea.h"
#include "output/r4screenlines.h"
#include "startup/m4palette.h"
#include "winmgr/w4contentrect.h"
#include "winmgr/w4window.h"
#include "goldengrab.h"

namespace {

constexpr const char kRepWinUnits[] =
    "WINDOW RepWClass BEGIN WINDOWBEGIN(\"Report\", RepWClass, 0, \"\"); SETWRECT(10, 20, 410, 520); "
    "USEVIEW(RcVc); EndWindow; END;\n"
    "WINDOW SalRClass BEGIN WINDOWBEGIN(\"Sales\", SalRClass, 0, \"\"); SETWRECT(10, 20, 210, 220); "
    "EndWindow; END;\n";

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

}  // namespace
