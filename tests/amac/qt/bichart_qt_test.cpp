// The business-intelligence chart window on a real X display (a private
// Xvfb): the window opens on a published cube, its chart control's web
// view loads the chart page with the charting library from the program's
// resource folder, and the chart is drawn: the screen shows the columns
// in the theme's colours, which nothing else in the window has.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QTimer>

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/osfiles.h"
#include "platform/osgui.h"
#include "platform/oswindows.h"
#include "amac/qt/qtwebview.h"
#include "amac/xvfbdisplay.h"
#include "qtwait.h"
#include "amain/forms/birecord.h"
#include "amain/lists/rlfixture.h"
#include "base/hstring.h"
#include "controls/w4hooks.h"
#include "forms/g4bisums.h"
#include "records/m4record.h"
#include "testenv.h"
#include "values/m4datetext.h"

namespace {

constexpr const char kBIUnits[] =
    "WINDOW SalesBIWClass BEGIN WINDOWBEGIN(\"BI\", SalesBIWClass, 0, \"\"); USEVIEW(RcVc); "
    "SETWRECT(20, 40, 740, 560); ChartArea(10, 10, 700, 480, \"$BIWClass_BIChart\"); EndWindow; END;\n";

std::unique_ptr<XvfbDisplay> g_display;

// Pixels of clear colour (neither grey, black nor white) in the picture.
int ColouredPixels(const QImage& image) {
  int n = 0;
  for (int y = 0; y < image.height(); y++)
    for (int x = 0; x < image.width(); x++) {
      const QColor c = image.pixelColor(x, y);
      if (c.hsvSaturation() > 80 && c.value() > 60) n++;
    }
  return n;
}

class QtBIChart : public RlTest {
 protected:
  static void SetUpTestSuite() {
    if (!XvfbDisplay::Available()) return;
    g_display = std::make_unique<XvfbDisplay>();
    if (!g_display->Start("1024x768x24")) {
      g_display.reset();
      return;
    }
    setenv("DISPLAY", g_display->Name().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu", 0);
    OSAllowGUI(true);
    ASSERT_TRUE(OSInitGUI());
  }
  // The display stays while the program runs: a later suite of the same
  // program may still draw on it.
  void DeclareMoreRegisters() override {
    for (const dictdecl::Step& s : BIRecordSteps()) dictdecl::Declare({s});
  }
  void SetUp() override {
    if (!g_display) {
      if (std::getenv("CI")) FAIL() << "Xvfb or xdotool is not installed (scripts/packages.txt lists them)";
      GTEST_SKIP() << "no X display (Xvfb)";
    }
    // A run of the whole program started another suite's platform first.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "the display is not X";
    RlTest::SetUp();
    LoadUnits(kBIUnits);
    // The program's own resource folder, where the build links the
    // charting library.
    std::string folder = TARNO_BINARY;
    folder = folder.substr(0, folder.rfind('/')) + "/resources/";
    OSGetResourceFolder(savedResources_);
    OSSetResourceFolder(hstring().copyc(folder.c_str()));
    // Invoices of three salesmen.
    auto cube = std::make_shared<bi_ctx>();
    const struct {
      int amount;
      const char* salesman;
    } facts[] = {{120, "ANN"}, {80, "BOB"}, {40, "CID"}, {30, "ANN"}};
    for (const auto& f : facts) {
      bi_datum d;
      d.FactDate = m4date{10, 3, 2026, 0};
      SetM4IntVal(&d.Amount, f.amount);
      d.Quantity = d.FifoCost = d.GrossProfit = d.Amount;
      d.Keys[0] = f.salesman;
      cube->Facts[kBIInvoices].push_back(d);
    }
    PublishBICubeForTests(cube);
  }
  void TearDown() override {
    if (!g_display || QGuiApplication::platformName() != QLatin1String("xcb")) return;
    ResetBIForTests();
    OSSetResourceFolder(savedResources_);
    RlTest::TearDown();
    QCoreApplication::processEvents();
  }
  // The screen as the user sees it.
  QImage Screen() const {
    const std::string path = dir_.file("screen.png");
    bool ok = false;
    (void)CommandOutput("import -display " + g_display->Name() + " -window root " + path, &ok);
    return ok ? QImage(QString::fromStdString(path)) : QImage();
  }
  hstring savedResources_;
};

}  // namespace

// The window opens on salesmen's invoice sums as columns; the page loads
// the library from the resource folder and draws: the chart's picture
// (an SVG of the library's renderer) appears and the screen shows its
// coloured columns.
TEST_F(QtBIChart, TheWindowDrawsItsChart) {
  record rc(NameToVc(ggp, "RcVc"));
  unsigned char from[256] = {0}, to[256] = {0};
  const m4date first{1, 1, 2026, 0}, last{31, 12, 2026, 0};
  DateToStr(&first, from);
  DateToStr(&last, to);
  const std::string period = std::string(reinterpret_cast<char*>(from + 1), from[0]) + ":" +
                             std::string(reinterpret_cast<char*>(to + 1), to[0]);
  rc.set_cstring("Period2Str", period.c_str());
  rc.set_integer("flags[1]", 5);  // by salesman
  const QImage before = Screen();
  ASSERT_FALSE(before.isNull()) << "no screenshot (ImageMagick's import)";
  EXPECT_EQ(ColouredPixels(before), 0) << "an empty screen has no colours";

  const int wn = OSOpenM4Window(-1, 0, "SalesBIWClass", nullptr, 0, rc.get_dpr(), nullptr, 0);
  ASSERT_GT(wn, 0);
  TarnoWebView* web = WindowWebView(wn, 92);
  ASSERT_NE(web, nullptr);
  ASSERT_TRUE(web->hasEngine()) << "the web engine module is missing";
  DoWASetupDlg(wn);

  int drawn = 0;
  const bool answered = QtUntil([&] {
    bool done = false;
    web->evaluate("document.getElementsByTagName('svg').length", [&](const QString& r) {
      drawn = r.toInt();
      done = true;
    });
    return QtUntil([&] { return done; }) && drawn > 0;
  });
  ASSERT_TRUE(answered) << "the library drew no chart (is it linked into " << TARNO_BINARY << "'s resources?)";
  // The columns reach the screen a frame later.
  int coloured = 0;
  ASSERT_TRUE(QtUntil([&] {
    coloured = ColouredPixels(Screen());
    return coloured > 2000;
  })) << coloured << " coloured pixels on the screen";
}
