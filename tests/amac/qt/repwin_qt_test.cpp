// Report windows on Qt (offscreen platform): a report window's rows are
// drawn where their lines put them (the header row above the body, the
// link in the link colour, cells at their columns, dividers and
// pictures), in the fonts of their styles, and a click on a linked row
// drills down; Recalculate runs the report again in the window's place;
// Return searches a report shown as HTML; a form layout window's object
// follows a drag of the mouse, and its PDF picture objects show the
// picture's first page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QFile>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <QUrl>
#include <QWidget>
#include <QWindow>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/osdraw.h"
#include "platform/osgui.h"
#include "platform/osimages.h"
#include "platform/osreport.h"
#include "platform/osrunloop.h"
#include "platform/ostext.h"
#include "platform/oswindows.h"
#include "amac/qt/qtdraw.h"
#include "amac/qt/qtwebview.h"
#include "amac/qt/qtwindow.h"
#include "amain/lists/rlfixture.h"
#include "base/m4baseenv.h"
#include "base/m4hand.h"
#include "base/m4thread.h"
#include "controls/w4control.h"
#include "controls/w4scroll.h"
#include "controls/w4track.h"
#include "forms/g4docdraw.h"
#include "forms/g4docmarks.h"
#include "forms/g4style.h"
#include "output/r4jobarea.h"
#include "output/r4media.h"
#include "output/r4outops.h"
#include "output/r4repwinhooks.h"
#include "output/r4runreport.h"
#include "output/r4screenlines.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "values/m4val.h"
#include "startup/m4palette.h"
#include "winmgr/w4contentrect.h"
#include "winmgr/w4window.h"
#include "qtwait.h"
#include "goldengrab.h"

namespace {

constexpr const char kRepWinUnits[] =
    "WINDOW RepWClass BEGIN WINDOWBEGIN(\"Report\", RepWClass, 4, \"\"); SETWRECT(10, 20, 410, 520); "
    "USEVIEW(RcVc); ReportView(0, 0, -1, -1); EndWindow; END;\n"
    "WINDOW PlainRepWClass BEGIN WINDOWBEGIN(\"Report\", PlainRepWClass, 4, \"\"); SETWRECT(10, 20, 410, 520); "
    "USEVIEW(RcVc); EndWindow; END;\n"
    "WINDOW SalRClass BEGIN WINDOWBEGIN(\"Sales\", SalRClass, 0, \"\"); SETWRECT(10, 20, 210, 220); "
    "EndWindow; END;\n"
    "WINDOW DocWClass BEGIN WINDOWBEGIN(\"Layout\", DocWClass, 11, \"\"); SETWRECT(10, 20, 510, 720); "
    "USEVIEW(DocVc); EndWindow; END;\n";

class QtRepWin : public RlTest {
 protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu", 0);
    OSAllowGUI(true);
    ASSERT_TRUE(OSInitGUI());
  }
  void DeclareMoreRegisters() override {
    using namespace dictdecl;
    Declare({{RecordBegin, "RcVc"}, {RecordField, "repname", M4Str, 20}, {RecordField, "Media", M4Int},
             {RecordField, "searchstr", M4Str, 60}, {RecordField, "JobDf", M4Int},
             {RecordField, "PdfOrientf", M4Int}, {MainKeyBegin, "repname"}, {KeySegment, "repname"},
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

// The cells of a report on Qt: a left-aligned cell starts at its column,
// a right-aligned one ends at its own, a divider runs between its columns
// and a picture fills its box; the layout measures the widths in Qt's
// screen report font, not by the fixed table of a headless run.
TEST_F(QtRepWin, CellsDividersAndPicturesDrawAtTheirColumns) {
  const int w = OpenShown("RepWClass");
  ASSERT_GT(w, 0);
  ThreadPrintJob().rowHeight = 15;
  ScreenRowArgs amount;
  amount.line = 0;
  amount.column = 300;
  amount.right = true;
  amount.text = "12,345.00";
  ScreenWrite(w, amount);
  ScreenRowArgs name;
  name.line = 0;
  name.column = 320;
  name.text = "Acme Trading";
  ScreenWrite(w, name);
  ScreenRowArgs divider;
  divider.line = 17;
  divider.kind = kScreenRowDivider;
  divider.column = 0;
  divider.column2 = 300;
  divider.pattern = 2;
  ScreenWrite(w, divider);
  QImage red(30, 20, QImage::Format_RGB32);
  red.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && red.save(&buffer, "PNG"));
  ScreenRowArgs picture;
  picture.line = 40;
  picture.kind = kScreenRowImage;
  picture.column = 100;
  picture.image.assign(png.constData(), size_t(png.size()));
  picture.imageWidth = 30;
  picture.imageHeight = 20;
  ScreenWrite(w, picture);
  WindowDesc(w)->contentTop = 15 + 7;
  SetRpRt(short(w));
  RedoRowbreak(w);
  const std::vector<ScreenRepRow>& rows = ScreenRepRows(w);
  ASSERT_EQ(rows.size(), 4u);
  const QFontMetricsF metrics(QtFontOf(OSFontOf(kFontScreenReport)));
  EXPECT_NEAR(rows[0].width, metrics.horizontalAdvance(QStringLiteral("12,345.00")), 1);
  EXPECT_NEAR(rows[1].width, metrics.horizontalAdvance(QStringLiteral("Acme Trading")), 1);
  EXPECT_EQ(rows[1].displayLine, 0) << "the name starts right of the amount's end";

  const QImage grab = GoldenGrab(NativeWindowOf(w)->contentView());
  const int top = WindowDesc(w)->contentRect.top;
  const int text = top + 20;  // the body's first line (its baseline)
  // The amount ends at 310 (its column + 10), the name starts at 330.
  EXPECT_TRUE(DarkIn(grab, 310 - rows[0].width, 300, text - 10, text + 2));
  EXPECT_FALSE(DarkIn(grab, 312, 328, text - 12, text + 2));
  EXPECT_TRUE(DarkIn(grab, 330, 340, text - 10, text + 2));
  EXPECT_FALSE(DarkIn(grab, 10, 290 - rows[0].width, text - 12, text + 2));
  // The divider from 10 to 310, 12 below its display line.
  int ruled = -1;
  for (int y = top + 12 + 10; y <= top + 12 + 24 && ruled < 0; y++) {
    bool whole = true;
    for (int x = 12; x <= 306 && whole; x++) whole = qGray(grab.pixel(x, y)) < 200;
    if (whole) ruled = y;
  }
  EXPECT_GE(ruled, 0) << "no line across the divider's columns";
  if (ruled >= 0) {
    EXPECT_GT(qGray(grab.pixel(330, ruled)), 200) << "the divider ends at its second column";
  }
  // The picture 12 below its line at its column's pixel (100 + 10).
  const int pictureTop = top + 40 + 12;
  EXPECT_TRUE(ColourIn(grab, qRgb(255, 0, 0), 112, 138, pictureTop + 2, pictureTop + 18));
  EXPECT_FALSE(ColourIn(grab, qRgb(255, 0, 0), 150, 200, pictureTop, pictureTop + 20));
}

// A picture by number of the program's picture table, put into the
// report's current row on the screen before the row's text, is drawn in its colours at its
// column's pixel (Qt reads the picture as the PNG made of the table's
// pixels).
TEST_F(QtRepWin, APictureByNumberIsDrawnInTheReportsRow) {
  const int w = OpenShown("RepWClass");
  ASSERT_GT(w, 0);
  // Picture 3001: 24 x 10 pixels of opaque blue.
  std::vector<uint8_t> table = {0x0B, 0xB9, 0, 0, 0, 0, 0, 0, 0, 24, 0, 10};
  const uint32_t bytes = 24 * 10 * 4;
  std::memcpy(table.data() + 4, &bytes, 4);
  for (int i = 0; i < 240; i++) table.insert(table.end(), {255, 0, 0, 255});
  table.insert(table.end(), {0, 0});
  OSSetPictureTable(table.data(), table.size());
  SetThreadReportWindow(w);
  SetMedia(6);
  ThreadPrintJob().yPos = 40;
  DoDocPictAtOffSet(3001, 100, 0);
  ScreenRowArgs name;
  name.line = 40;
  name.text = "Acme";
  ScreenWrite(w, name);
  SetThreadReportWindow(0);
  SetMedia(2);
  OSSetPictureTable(nullptr, 0);
  WindowDesc(w)->contentTop = 15 + 7;
  SetRpRt(short(w));
  RedoRowbreak(w);
  ASSERT_EQ(ScreenRepRows(w).size(), 2u);
  const QImage grab = GoldenGrab(NativeWindowOf(w)->contentView());
  const int pictureTop = WindowDesc(w)->contentRect.top + 40 + 12;
  EXPECT_TRUE(ColourIn(grab, qRgb(0, 0, 255), 112, 132, pictureTop + 2, pictureTop + 8));
  EXPECT_FALSE(ColourIn(grab, qRgb(0, 0, 255), 140, 200, pictureTop, pictureTop + 10));
}

// A styled cell is drawn in the Qt font of its style (family, size and
// weight); a plain one in the screen report font.
TEST_F(QtRepWin, AStyledCellIsDrawnInItsStylesFont) {
  const int w = OpenShown("RepWClass");
  ASSERT_GT(w, 0);
  ThreadPrintJob().rowHeight = 15;
  m4style* style = NewStyle();
  style->Code.copyc("BIG");
  style->MacFont.copyc("Helvetica");
  style->MacSize = 20;
  style->MacFace = 1;
  ScreenRowArgs styled;
  styled.line = 0;
  styled.text = "Total";
  styled.style = style;
  ScreenWrite(w, styled);
  DisposeStyle(style);
  ScreenRowArgs plain;
  plain.line = 30;
  plain.text = "Plain";
  ScreenWrite(w, plain);
  SetRpRt(short(w));
  RedoRowbreak(w);
  static std::vector<std::pair<std::string, OSFont>> drawn;
  drawn.clear();
  static void (*original)(void*, const OSRectF&, const std::string&, const OSFont&, int, const OSColor&,
                          const OSColor*, int, bool) = nullptr;
  original = gOSTextBackend.draw;
  gOSTextBackend.draw = [](void* view, const OSRectF& r, const std::string& text, const OSFont& font, int adjust,
                           const OSColor& colour, const OSColor* background, int rotation, bool underline) {
    drawn.emplace_back(text, font);
    original(view, r, text, font, adjust, colour, background, rotation, underline);
  };
  (void)GoldenGrab(NativeWindowOf(w)->contentView());
  gOSTextBackend.draw = original;
  auto fontOf = [](const std::string& text) {
    for (const auto& [t, f] : drawn)
      if (t == text) return QtFontOf(f);
    ADD_FAILURE() << text << " not drawn";
    return QFont();
  };
  const QFont big = fontOf("Total"), report = fontOf("Plain");
  EXPECT_EQ(big.family(), QtFontOf(OSFont{"Helvetica", 20, false, false}).family());
  EXPECT_TRUE(big.bold());
  EXPECT_FALSE(big.italic());
  EXPECT_NEAR(QFontInfo(big).pixelSize(), 20, 1);
  EXPECT_EQ(report, QtFontOf(OSFontOf(kFontScreenReport)));
  EXPECT_FALSE(report.bold());
}

// Recalculate in a report window runs its report again: the window shows
// the records as they are now, at the place and size the user gave the
// window, and no second report window stays open.
TEST_F(QtRepWin, RecalculateRunsTheReportAgainInPlace) {
  LoadUnits(
      "GLOBAL PROCEDURE CustomersRn(RECORD RcVc rc) BEGIN\n"
      "  RECORD CUVc c;\n"
      "  BOOLEAN more;\n"
      "  STARTREPORTJOB(\"Customers\");\n"
      "  more = true;\n"
      "  WHILE LoopMain(c, 1, more) BEGIN\n"
      "    STARTFORMAT(15);\n"
      "    OUTSTRING(0, \"\", c.Code, false);\n"
      "    ENDFORMAT;\n"
      "  END;\n"
      "  ENDJOB;\n"
      "END;\n");
  Customers(2);
  record rc(NameToVc(nullptr, "RcVc"));
  rc.set_cstring("repname", "CustomersRn");
  rc.set_integer("Media", 6);
  DoRep3(rc);
  ASSERT_EQ(WindowsOf("RepWClass"), 1);
  int w = 0;
  for (int n = 1; n <= 100 && !w; n++)
    if (WindowOpen(n) && std::strcmp(WindowDesc(n)->wclass, "RepWClass") == 0) w = n;
  // The body's lines below the header line (the title and the time).
  auto codes = [](int wn) {
    std::vector<std::string> lines = ScreenReportLines(wn);
    lines.erase(std::remove(lines.begin(), lines.end(), std::string()), lines.end());
    EXPECT_FALSE(lines.empty() || lines[0].rfind("Customers\t", 0) != 0) << wn;
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
  };
  EXPECT_EQ(codes(w), (std::vector<std::string>{"C001", "C002"}));
  M4Rect moved{};
  GetWrt(w, &moved);
  moved.left = int16_t(moved.left + 40);
  moved.right = int16_t(moved.right + 90);
  moved.top = int16_t(moved.top + 30);
  moved.bottom = int16_t(moved.bottom + 30);
  SizeToWrt(w, &moved);
  QApplication::processEvents();
  GetWrt(w, &moved);
  record added(cu);
  added.set_cstring("Code", "C003");
  ASSERT_TRUE(RecordInsert(added.get_fnr(), added.get_dpr()));
  gRepWinHooks.opsItem(int16_t(w), 57);
  QApplication::processEvents();
  ASSERT_EQ(WindowsOf("RepWClass"), 1);
  int again = 0;
  for (int n = 1; n <= 100 && !again; n++)
    if (WindowOpen(n) && std::strcmp(WindowDesc(n)->wclass, "RepWClass") == 0) again = n;
  EXPECT_EQ(codes(again), (std::vector<std::string>{"C001", "C002", "C003"}));
  M4Rect now{};
  GetWrt(again, &now);
  EXPECT_EQ(std::vector<int>({now.top, now.left, now.bottom, now.right}),
            std::vector<int>({moved.top, moved.left, moved.bottom, moved.right}));
  // The next report opens where report windows open.
  EXPECT_EQ(ThreadPrintJob().reopenRect[0], -1);
}

// The text the page of the web view shows once it holds the wanted text
// (empty when it never does).
QString PageTextWith(TarnoWebView* web, const QString& wanted) {
  QString text;
  const bool shown = QtUntil([&] {
    bool done = false;
    web->plainText([&](const QString& t) {
      text = t;
      done = true;
    });
    QtUntil([&] { return done; });
    return text.contains(wanted);
  });
  return shown ? text : QString();
}

// The result of the script in the page, as text.
QString PageAnswer(TarnoWebView* web, const std::string& script) {
  QString answer;
  bool done = false;
  web->evaluate(script, [&](const QString& result) {
    answer = result;
    done = true;
  });
  QtUntil([&] { return done; });
  return answer;
}

// With HTML reports on, a report on the screen shows in the report
// window's report view (kind 85) over the window's body: its page holds
// the report's texts as text, its jQuery library and its style sheet from
// the program's resource folder loaded (the row's cells laid out side by
// side); with them off the window makes no web view and shows its rows.
TEST_F(QtRepWin, AScreenReportWithHtmlReportsOnShowsInTheReportView) {
  // The program's own resource folder, where the build puts the page's
  // files.
  const std::string keptFolder = OSGetResourceFolder();
  const std::string folder = std::string(TARNO_BINARY).substr(0, std::string(TARNO_BINARY).rfind('/')) + "/resources/";
  OSSetResourceFolder(folder);
  const uint8_t kept = gbasep->sw.htmlReports;
  for (int on : {0, 1}) {
    SCOPED_TRACE(on);
    gbasep->sw.htmlReports = uint8_t(on);
    SetMedia(6);
    SetThreadRepCancel(0);
    RpStartJob("Invoices");
    StartFormat(15);
    OutStr(OutCell{}, "Harbour <Supplies>");
    End2Format();
    const int w = ThreadReportWindow();
    ASSERT_GT(w, 0);
    End2Job();
    TarnoWindow* n = NativeWindowOf(w);
    ASSERT_NE(n, nullptr);
    n->show();
    QApplication::processEvents();
    if (!on) {
      EXPECT_EQ(n->findChild<TarnoWebView*>(), nullptr);
      EXPECT_FALSE(ScreenRepRows(w).empty());
    } else {
      TarnoWebView* web = WindowWebView(w, k4ReportView);
      ASSERT_NE(web, nullptr);
      EXPECT_TRUE(web->isVisible());
      EXPECT_GE(web->width(), n->contentView()->width() - 2);
      const QString text = PageTextWith(web, QStringLiteral("Harbour"));
      EXPECT_TRUE(text.contains(QStringLiteral("Harbour <Supplies>"))) << text.toStdString();
      EXPECT_EQ(PageAnswer(web, "typeof jQuery"), QStringLiteral("function"));
      EXPECT_EQ(PageAnswer(web, "getComputedStyle(document.querySelector('.k4TarnoReportRow > div')).cssFloat"),
                QStringLiteral("left"));
      // Every file the page names is there (the three of the program's
      // resource folder).
      const QStringList named =
          PageAnswer(web, "Array.prototype.map.call(document.querySelectorAll('script[src], link[href]'),"
                          " function (e) { return e.src || e.href; }).join(' ')")
              .split(QLatin1Char(' '), Qt::SkipEmptyParts);
      EXPECT_EQ(named.size(), 3) << named.join(QLatin1Char(' ')).toStdString();
      for (const QString& address : named)
        EXPECT_TRUE(QFile::exists(QUrl(address).toLocalFile())) << address.toStdString();
    }
    SetThreadReportWindow(0);
    WClose(short(w), 1);
    DisposeThreadScrTxtH();
  }
  SetMedia(kMediaExportFile);
  gbasep->sw.htmlReports = kept;
  OSSetResourceFolder(keptFolder);
}

// A report window whose definition has no report view shows no HTML
// report: no web view is made over it for the report's page.
TEST_F(QtRepWin, AReportWindowWithoutAReportViewShowsNoHtmlReport) {
  const uint8_t kept = gbasep->sw.htmlReports;
  gbasep->sw.htmlReports = 1;
  const int w = OpenShown("PlainRepWClass");
  ASSERT_GT(w, 0);
  const std::string report = "<p>Total 10</p>";
  SetThreadScrTxtH(M4HandleFromMem(report.data(), int(report.size())));
  OSDispRep(w, 0, 0, 0);
  OSRunLoopRunOnce(kOSModeDefault, 0);
  QApplication::processEvents();
  EXPECT_EQ(NativeWindowOf(w)->findChild<TarnoWebView*>(), nullptr);
  DisposeThreadScrTxtH();
  WClose(short(w), 1);
  gbasep->sw.htmlReports = kept;
}

// With HTML reports on, Return in a report window searches the report's
// page in the window's report view for the window's search text: each
// Return goes on to the next match.
TEST_F(QtRepWin, ReturnSearchesAReportShownAsHtml) {
  const uint8_t kept = gbasep->sw.htmlReports;
  gbasep->sw.htmlReports = 1;
  const int w = OSOpenM4Window(-1, 0, "RepWClass", nullptr, 0, nullptr, nullptr, 0);
  TarnoWebView* web = WindowWebView(w, 85);
  ASSERT_NE(web, nullptr);
  bool loaded = false;
  QMetaObject::Connection load = QObject::connect(web, &TarnoWebView::loadFinished, [&](bool) { loaded = true; });
  const std::string report = "<p>Total 10</p><p>Net total 8</p>";
  SetThreadScrTxtH(M4HandleFromMem(report.data(), int(report.size())));
  OSDispRep(w, 0, 0, 0);
  ASSERT_TRUE(QtUntil([&] { return loaded; }));
  QObject::disconnect(load);
  {
    record rc(WindowFile(w), GetRa(w), nullptr);
    rc.set_cstring("searchstr", "total");
    rc.abandon();
  }
  std::vector<std::pair<int, int>> seen;
  QMetaObject::Connection found =
      QObject::connect(web, &TarnoWebView::searchFinished, [&](int active, int count) { seen.emplace_back(active, count); });
  for (size_t n = 1; n <= 2; n++) {
    gRepWinHooks.repWOK(w, false);
    EXPECT_TRUE(QtUntil([&] { return seen.size() >= n; })) << "Return " << n;
  }
  QObject::disconnect(found);
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{1, 2}, {2, 2}}));
  DisposeThreadScrTxtH();
  gbasep->sw.htmlReports = kept;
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
namespace {

// A period window of a report (kind 6) gets the media choice below its
// own fields: opened on a record that names a medium, it shows that one;
// a click on a medium's button at its place on the window picks it, and
// the print-dialog box beside them turns on, as a person uses them.
TEST_F(QtRepWin, APeriodWindowsMediaButtonsShowTheMediumAndTakeAClick) {
  LoadUnits(
      "WINDOW PerRClass BEGIN WINDOWBEGIN(\"Period\", PerRClass, 6, \"\"); SETWRECT(10, 20, 370, 360); "
      "USEVIEW(RcVc); EndWindow; END;\n");
  record chosen(NameToVc(nullptr, "RcVc"));
  chosen.set_integer("Media", 27);
  const int w = OSOpenM4Window(-1, 0, "PerRClass", nullptr, 0, chosen.get_dpr(), nullptr, 0);
  ASSERT_GT(w, 0);
  TarnoWindow* n = NativeWindowOf(w);
  n->show();
  n->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(n));
  // The buttons in the order the window gets them: screen, printer,
  // export file, clipboard, PDF file, PDF by mail, HTML attached.
  std::vector<QRadioButton*> radios;
  for (QRadioButton* r : n->findChildren<QRadioButton*>()) radios.push_back(r);
  std::sort(radios.begin(), radios.end(), [](QRadioButton* a, QRadioButton* b) {
    return a->objectName().mid(6).toInt() < b->objectName().mid(6).toInt();
  });
  ASSERT_GE(radios.size(), 7u);
  auto media = [&] {
    record rc(WindowFile(w), GetRa(w), nullptr);
    const int v = rc.get_integer("Media");
    rc.abandon();
    return v;
  };
  for (size_t i = 0; i < 7; i++) EXPECT_EQ(radios[i]->isChecked(), i == 5) << "button " << i << " at the start";
  auto clickOn = [&](QWidget* target) {
    const QPoint at = target->mapTo(n->contentView(), QPoint(6, target->height() / 2));
    Click(w, at.y(), at.x());
  };
  // Each button's place and medium; each after one further down, so
  // that a button reaching over its neighbours would take their clicks.
  const std::pair<size_t, int> picks[] = {{2, 2}, {4, 22}, {1, 1}, {0, 6}, {6, 21}};
  for (const auto& [index, value] : picks) {
    clickOn(radios[index]);
    EXPECT_EQ(media(), value) << "the button of medium " << value;
    EXPECT_TRUE(radios[index]->isChecked()) << value;
  }
  QCheckBox* dialog = nullptr;
  for (QCheckBox* c : n->findChildren<QCheckBox*>()) dialog = c;
  ASSERT_NE(dialog, nullptr);
  clickOn(dialog);
  EXPECT_TRUE(dialog->isChecked());
}

}  // namespace
namespace {

// A report longer than its window scrolls: once painted, its scroll bar
// spans the report's height, a scroll request moves the body down to
// the last rows, and the native bar shows the range.
TEST_F(QtRepWin, AReportLongerThanItsWindowScrollsToItsLastRows) {
  LoadUnits(
      "WINDOW LongRepWClass BEGIN WINDOWBEGIN(\"Report\", LongRepWClass, 4, \"\"); SETWRECT(10, 20, 410, 320); "
      "USEVIEW(RcVc); SCROLLBAR(-16, 0, -1, -1); EndWindow; END;\n");
  const int w = OpenShown("LongRepWClass");
  ASSERT_GT(w, 0);
  // RepWClass is the class the screen report paints by; the test's window
  // stands for it under its own name.
  std::strcpy(WindowDesc(w)->wclass, "RepWClass");
  ThreadPrintJob().rowHeight = 15;
  for (int i = 0; i < 60; i++) {
    ScreenRowArgs row;
    row.line = 15 * i;
    const std::string text = "Row " + std::to_string(i);
    row.text = text.c_str();
    ScreenWrite(w, row);
  }
  WindowDesc(w)->contentTop = 15 + 7;
  SetRpRt(short(w));
  RedoRowbreak(w);
  (void)GoldenGrab(NativeWindowOf(w)->contentView());
  const int bar = FirstScrollbar(w);
  ASSERT_GE(bar, 0);
  RepSetScr(w, bar, 300);
  EXPECT_EQ(WindowAcd(w, bar)->scroll, 300) << "a report of 60 rows of 15 scrolls past its first page";
  // Far past the end: its last page, which shows the last row.
  RepSetScr(w, bar, 5000);
  const acdesc* a = WindowAcd(w, bar);
  EXPECT_EQ(a->scroll, a->rows - a->page + 1);
  EXPECT_GT(a->scroll + a->page, 15 * 59);
  auto* native = NativeWindowOf(w)->findChild<QScrollBar*>();
  ASSERT_NE(native, nullptr);
  EXPECT_EQ(native->orientation(), Qt::Vertical) << "the bar runs down the window's right edge";
  EXPECT_GT(native->maximum(), 0);
  EXPECT_LT(native->pageStep(), native->maximum()) << "its knob is shorter than the bar";
}

}  // namespace
