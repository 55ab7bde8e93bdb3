// Web views of windows with pages the program sets: the script bridge a
// page uses to call a routine, its withdrawal once the view goes to
// another site, the links of mail-like windows; the HTML editor's
// pictures; the script editor's ruler and its save.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QFontMetricsF>
#include <QImage>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/osdesktop.h"
#include "platform/osgui.h"
#include "platform/osprint.h"
#include "platform/osqsledit.h"
#include "platform/osreport.h"
#include "platform/osweb.h"
#include "platform/oswindows.h"
#include "amac/qt/qthtmledit.h"
#include "amac/qt/qtqsleditor.h"
#include "amac/qt/qtwebview.h"
#include "amac/qt/qtwindow.h"
#include "qtwait.h"
#include "amac/shellviews.h"
#include "amain/winmgr/winfixture.h"
#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4hand.h"
#include "base/m4thread.h"
#include "controls/w4control.h"
#include "output/r4jobarea.h"
#include "output/r4media.h"
#include "output/r4outops.h"
#include "output/r4repobj.h"
#include "output/r4replaystate.h"
#include "testenv.h"
#include "values/m4val.h"
#include "vm/m4routines.h"
#include "winmgr/w4defs.h"

namespace {

constexpr const char kWebUnits[] =
    "WINDOW WebWClass BEGIN WINDOWBEGIN(\"Web\", WebWClass, 0, \"\"); SETWRECT(10, 20, 410, 320); "
    "PUSHBUTTON(10, 10, 380, 280, 1, \"Page\"); EndWindow; END;\n"
    "WINDOW MasterWClass BEGIN WINDOWBEGIN(\"Master\", MasterWClass, 0, \"\"); SETWRECT(10, 20, 410, 320); "
    "PUSHBUTTON(10, 10, 380, 280, 1, \"Page\"); EndWindow; END;\n"
    "GLOBAL PROCEDURE PageOne(STRING a) BEGIN END;\n"
    "GLOBAL PROCEDURE PageTwo(STRING a, STRING b) BEGIN END;\n"
    "GLOBAL FUNCTION BOOLEAN PageAsks(STRING a) BEGIN PageAsks = true; END;\n";

std::vector<std::string> g_chart;
int chart_clicked(const hstring& argument) {
  g_chart.emplace_back(argument.data() ? argument.data() : "", size_t(argument.length()));
  return 0;
}

// A server on loopback answering every request with the page.
class PageServer {
 public:
  explicit PageServer(QByteArray body) : body_(std::move(body)) {
    server_.listen(QHostAddress::LocalHost);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* s = server_.nextPendingConnection()) {
        QObject::connect(s, &QTcpSocket::readyRead, [this, s] {
          s->readAll();
          requests++;
          s->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                   QByteArray::number(body_.size()) + "\r\n\r\n" + body_);
          s->disconnectFromHost();
        });
      }
    });
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(server_.serverPort()); }
  int requests = 0;

 private:
  QByteArray body_;
  QTcpServer server_;
};

class QtWeb : public WinTest {
 protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu", 0);
    OSAllowGUI(true);
    ASSERT_TRUE(OSInitGUI());
  }
  void SetUp() override {
    WinTest::SetUp();
    std::vector<unsigned char> code;
    ASSERT_EQ(CompileUnitText(exec, comp, kWebUnits, &code), "");
    LoadParts({{"qsl/web.qsl", std::string(code.begin(), code.end()), 0, 0}});
    g_chart.clear();
    RegisterQslRoutine("ChartClicked", chart_clicked, false, 1);
  }
  void TearDown() override {
    RegisterQslRoutine("ChartClicked", nullptr, false, 1);
    WinTest::TearDown();
    QCoreApplication::processEvents();
  }
  // A window of the class whose first control is a web view (kind 56).
  static int OpenWeb(const char* cls) {
    const int probe = OSOpenM4Window(-1, 0, cls, nullptr, 0, nullptr, nullptr, 0);
    auto* cd = const_cast<Cdesc*>(GetCdescp(short(probe), 0));
    cd->kind = 56;
    WClose(short(probe), 1);
    return OSOpenM4Window(-1, 0, cls, nullptr, 0, nullptr, nullptr, 0);
  }
  static bool Loaded(TarnoWebView* view) {
    bool done = false, ok = false;
    QMetaObject::Connection c = QObject::connect(view, &TarnoWebView::loadFinished, [&](bool good) {
      done = true;
      ok = good;
    });
    const bool answered = QtUntil([&] { return done; });
    QObject::disconnect(c);
    return answered && ok;
  }
  static QString Text(TarnoWebView* view) {
    bool done = false;
    QString text;
    view->plainText([&](const QString& t) {
      text = t;
      done = true;
    });
    return QtUntil([&] { return done; }) ? text : QStringLiteral("(no answer)");
  }
};

}  // namespace

// The page a script sets (SETWEBPAGEDATA) calls the routine through the
// bridge; once it goes to a page on the network, that page's call is
// refused, and so are routines that do not exist and oversized arguments.
TEST_F(QtWeb, BridgeServesTheProgramsPageAndNotAPageReachedByNavigation) {
  const int wn = OpenWeb("WebWClass");
  ASSERT_GT(wn, 0);
  TarnoWebView* web = WindowWebView(wn, 56);
  ASSERT_NE(web, nullptr);
  ASSERT_TRUE(web->hasEngine());
  PageServer remote(
      "<p>Remote</p><script>try { Korvelheim.callQsl('ChartClicked', '9'); } catch (e) {}"
      "try { new QWebChannel(qt.webChannelTransport, function (c) { c.objects.Korvelheim.callQsl('ChartClicked', "
      "'9'); }); } catch (e) {}</script>");
  OSSetWebPageData(wn, 0,
                   "<p>Chart</p><script>Korvelheim.callQsl('NoSuchRoutine', '1');"
                   "Korvelheim.callQsl('ChartClicked', '3');</script>");
  EXPECT_FALSE(web->bridgeOpen()) << "the page loads after the current event";
  ASSERT_TRUE(QtUntil([] { return !g_chart.empty(); }));
  EXPECT_EQ(g_chart, std::vector<std::string>{"3"});
  EXPECT_TRUE(web->bridgeOpen());

  // The page goes to another site (its own script navigates).
  OSCallJavascriptOnWebView(wn, 0, "location.href = '" + remote.base() + "/chart';");
  ASSERT_TRUE(QtUntil([&] { return Text(web) == "Remote"; }));
  // A round trip through the page: its calls, had any passed, came first.
  EXPECT_EQ(Text(web), "Remote");
  EXPECT_EQ(g_chart, std::vector<std::string>{"3"});
  EXPECT_FALSE(web->bridgeOpen());

  // The bridge's own rules, called as the page would.
  EXPECT_TRUE(WebBridgeCall(wn, "chartclicked", "4")) << "names in any case";
  EXPECT_FALSE(WebBridgeCall(wn, "NoSuchRoutine", "4"));
  EXPECT_FALSE(WebBridgeCall(wn, "ChartClicked", std::string(kWebBridgeArgumentMax + 1, 'x')));
  EXPECT_TRUE(WebBridgeCall(wn, "ChartClicked", std::string(kWebBridgeArgumentMax, 'x')));
  EXPECT_EQ(g_chart.size(), 3u);
  EXPECT_EQ(g_chart[1], "4");
  // Routines of the loaded objects: a procedure of one argument runs; one
  // declared otherwise is not handed the page's string.
  EXPECT_TRUE(WebBridgeCall(wn, "PageOne", "x"));
  EXPECT_FALSE(WebBridgeCall(wn, "PageTwo", "x"));
  EXPECT_FALSE(WebBridgeCall(wn, "PageAsks", "x"));

  // Which addresses take the bridge away.
  struct Case {
    const char* url;
    bool withdraws;
  } cases[] = {{"http://127.0.0.1/", true},  {"HTTPS://example.org/", true}, {"file:///tmp/a.html", true},
               {"data:text/html,x", false},   {"about:blank", false},         {"no scheme", false}};
  for (const Case& c : cases) EXPECT_EQ(WebAddressWithdrawsBridge(c.url), c.withdraws) << c.url;
}

// A report window's HTML view shows the report text in the page of
// OSDispRep (the script and style references around it), again only when
// the text's length changed.
TEST_F(QtWeb, ReportHtmlReachesTheReportView) {
  const uint8_t kept = gbasep->sw.htmlReports;
  gbasep->sw.htmlReports = 1;
  const int probe = OSOpenM4Window(-1, 0, "WebWClass", nullptr, 0, nullptr, nullptr, 0);
  const_cast<Cdesc*>(GetCdescp(short(probe), 0))->kind = 85;
  WClose(short(probe), 1);
  const int wn = OSOpenM4Window(-1, 0, "WebWClass", nullptr, 0, nullptr, nullptr, 0);
  TarnoWebView* web = WindowWebView(wn, 85);
  ASSERT_NE(web, nullptr);
  const std::string report = "<table><tr><td>Total</td><td>10</td></tr></table>";
  SetThreadScrTxtH(M4HandleFromMem(report.data(), int(report.size())));
  OSDispRep(wn, 0, 0, 0);
  ASSERT_TRUE(Loaded(web));
  EXPECT_EQ(Text(web), "Total\t10");
  EXPECT_TRUE(web->bridgeOpen()) << "the program's page";
  DisposeThreadScrTxtH();
  gbasep->sw.htmlReports = kept;
}

// A report written for the report window with a customer's name that
// holds markup and script (stored over the REST API, say) shows the name
// as its text: nothing of it runs in the page, which has the bridge, or
// loads from the network.
TEST_F(QtWeb, ARecordsMarkupInAReportShowsAsTextInTheReportView) {
  const uint8_t kept = gbasep->sw.htmlReports;
  gbasep->sw.htmlReports = 1;
  const int probe = OSOpenM4Window(-1, 0, "WebWClass", nullptr, 0, nullptr, nullptr, 0);
  const_cast<Cdesc*>(GetCdescp(short(probe), 0))->kind = 85;
  WClose(short(probe), 1);
  const int wn = OSOpenM4Window(-1, 0, "WebWClass", nullptr, 0, nullptr, nullptr, 0);
  TarnoWebView* web = WindowWebView(wn, 85);
  ASSERT_NE(web, nullptr);
  PageServer remote("x");
  const std::string name = "<img src=x onerror=\"document.title='ran';Korvelheim.callQsl('ChartClicked','1')\">"
                           "Acme <GmbH><img src=\"" + remote.base() + "/name.png\">";
  SetMedia(24);
  SetReportStream(ReportStream{});
  SetThreadRepCancel(0);
  RpStartJob("T");
  StartFormat(15);
  OutCell cell;
  OutStr(cell, name);
  End2Format();
  OSDispRep(wn, 0, 0, 0);
  ASSERT_TRUE(Loaded(web));
  EXPECT_EQ(Text(web).toStdString(), name);
  bool done = false;
  QString title;
  web->evaluate("document.title", [&](const QString& t) {
    title = t;
    done = true;
  });
  ASSERT_TRUE(QtUntil([&] { return done; }));
  EXPECT_NE(title, QStringLiteral("ran"));
  EXPECT_TRUE(g_chart.empty());
  EXPECT_EQ(remote.requests, 0);
  End2Job();
  SetMedia(kMediaExportFile);
  DisposeThreadScrTxtH();
  gbasep->sw.htmlReports = kept;
}

// An HTML block of a document on the screen shows live in a web view over
// its rectangle: once loaded it is shrunk to the rectangle's width with a
// margin and its page count comes from its height. A show of page 3 on
// another medium scrolls it there, a second show of that page does not
// scroll again, and a show in another window makes the view again there.
TEST_F(QtWeb, AnHtmlBlockShowsLiveOverItsRectangle) {
  const int first = OSOpenM4Window(-1, 0, "WebWClass", nullptr, 0, nullptr, nullptr, 0);
  const int second = OSOpenM4Window(-1, 0, "MasterWClass", nullptr, 0, nullptr, nullptr, 0);
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  std::string html = "<body style='margin:0'>";
  for (int i = 1; i <= 60; i++) html += "<p style='margin:0;height:40px'>Paragraph " + std::to_string(i) + "</p>";
  html += "<div style='width:600px;height:1px'></div></body>";
  ValRect where{};
  SetM4Val(&where.t, 20);
  SetM4Val(&where.l, 10);
  SetM4Val(&where.b, 220);
  SetM4Val(&where.r, 310);
  const auto* bytes = reinterpret_cast<const unsigned char*>(html.data());
  const auto show_in = [&](int wn) {
    SetMedia(6);
    SetThreadgWn(int16_t(wn));
    ThreadDocReplayJob().docPageCount = ThreadDocReplayJob().docPreviewPage = 1;
    DrawDocPicture(kDocHtmlKind, bytes, int32_t(html.size()), where, 0, 6);
  };
  const auto views_in = [](int wn) {
    return static_cast<QWidget*>(ViewForTab(wn, 0))->findChildren<TarnoWebView*>();
  };
  OSPrintHtmlState& state = OSThreadPrintHtml();
  OSReleaseHtmlView();
  show_in(first);
  ASSERT_NE(state.view, nullptr);
  ASSERT_EQ(views_in(first).size(), 1);
  QPointer<TarnoWebView> web = views_in(first).front();
  ASSERT_TRUE(web->hasEngine());
  ASSERT_TRUE(QtUntil([&] { return state.laidOut; }));
  EXPECT_EQ(web->width(), int(std::ceil(state.frame[2])));
  EXPECT_NEAR(state.scale, state.frame[2] / 600 * 0.9, 1e-9);
  EXPECT_EQ(state.pageCount, int(std::trunc(2401 * state.scale / state.frame[3] + 1)));
  EXPECT_GE(state.pageCount, 2);
  EXPECT_EQ(ThreadPrintJob().PrintViewPage, 1) << "the screen shows page 1";
  EXPECT_NE(Text(web).indexOf(QStringLiteral("Paragraph 60")), -1);
  EXPECT_FALSE(web->bridgeOpen()) << "outside text gets no bridge";

  const auto scrolled = [&] {
    bool done = false;
    QString y;
    web->evaluate("String(Math.round(window.scrollY))", [&](const QString& t) {
      y = t;
      done = true;
    });
    return QtUntil([&] { return done; }) ? y.toDouble() : -1.0;
  };
  SetMedia(22);
  ThreadPrintJob().PrintViewPage = 3;
  const int sides[4] = {20, 10, 220, 310};
  OSDisplayHTMLInRect(first, html.data(), int(html.size()), sides, false);
  const double target = HtmlPageScroll(3, state.frame[3], state.scale);
  EXPECT_DOUBLE_EQ(state.scrolled, target);
  EXPECT_NEAR(scrolled(), target, 1.5);
  web->runScript("window.scrollTo(0, 0);");
  OSDisplayHTMLInRect(first, html.data(), int(html.size()), sides, false);
  EXPECT_EQ(scrolled(), 0) << "within a point of where it was scrolled: not again";

  show_in(second);
  // Its deletion waits for the event loop (deferred deletions are not
  // handled by a nested processEvents).
  ASSERT_TRUE(QtUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return !web;
  })) << "the first window's view went";
  EXPECT_EQ(views_in(second).size(), 1);
  EXPECT_TRUE(views_in(first).isEmpty());
  OSReleaseHtmlView();
  ThreadDocReplayJob() = DocReplayJob{};
  SetMedia(2);
  WClose(short(second), 1);
  WClose(short(first), 1);
}

// A clicked link of the master window opens in the user's browser and the
// page stays; the same link in another window navigates inside the view.
TEST_F(QtWeb, LinksOfMailLikeWindowsOpenInTheBrowser) {
  static std::vector<std::string> opened;
  opened.clear();
  OSSetURLOpener([](const std::string& target) {
    opened.push_back(target);
    return true;
  });
  PageServer remote("<p>Elsewhere</p>");
  const std::string page = "<a id='l' href='" + remote.base() + "/x'>go</a>";
  for (const char* cls : {"MasterWClass", "WebWClass"}) {
    SCOPED_TRACE(cls);
    const bool outside = std::strcmp(cls, "MasterWClass") == 0;
    const int wn = OpenWeb(cls);
    TarnoWebView* web = WindowWebView(wn, 56);
    ASSERT_NE(web, nullptr);
    EXPECT_EQ(WebLinksOpenOutside(wn), outside);
    web->loadHTMLString(page);
    ASSERT_TRUE(Loaded(web));
    web->runScript("document.getElementById('l').click();");
    if (outside) {
      ASSERT_TRUE(QtUntil([] { return !opened.empty(); }));
      EXPECT_EQ(opened[0], remote.base() + "/x");
      EXPECT_EQ(Text(web), "go");
    } else {
      ASSERT_TRUE(QtUntil([&] { return Text(web) == "Elsewhere"; }));
      EXPECT_EQ(opened.size(), 1u);
    }
    WClose(short(wn), 1);
  }
  OSSetURLOpener(nullptr);
}

// cid: pictures: the scheme in any case, the content types by the file's
// ending; without a window or an attachment the load fails with -1008 and
// the page keeps its cid: source; the editor loads nothing but cid: and
// data: addresses.
TEST_F(QtWeb, CidPicturesAndTheEditorsLoader) {
  EXPECT_TRUE(CidScheme("cid:abc"));
  EXPECT_TRUE(CidScheme("CID:abc"));
  EXPECT_FALSE(CidScheme("cidx:abc"));
  EXPECT_FALSE(CidScheme("http://x/cid:abc"));
  struct Type {
    const char* name;
    const char* type;
  } types[] = {{"a.png", "image/png"},  {"a.JPG", "image/jpeg"}, {"a.jpeg", "image/jpeg"},
               {"Logo.GIF", "image/gif"}, {"scan.tiff", "image/png"}, {"noending", "image/png"}};
  for (const Type& t : types) EXPECT_EQ(CidContentType(t.name), t.type) << t.name;

  std::string bytes = "unset", type;
  EXPECT_EQ(CidPicture(0, "cid:abc", &bytes, &type), kCidUnavailable);
  const int wn = OpenWeb("WebWClass");
  EXPECT_EQ(CidPicture(wn, "cid:00112233445566778899aabbccddeeff00112233", &bytes, &type), kCidUnavailable)
      << "the window has no record";
  EXPECT_EQ(CidPicture(wn, "http://x/a.png", &bytes, &type), kCidUnavailable);
  EXPECT_EQ(bytes, "unset");
  const std::string page = "<img src=\"CID:missing\"><img src='x.png'>";
  EXPECT_EQ(InlineCidPictures(wn, page), page);

  // The editor: a data: picture loads, a file does not.
  TempFolder dir;
  QImage red(4, 3, QImage::Format_RGB32);
  red.fill(Qt::red);
  const std::string file = dir.file("red.png");
  ASSERT_TRUE(red.save(QString::fromStdString(file)));
  std::ifstream in(file, std::ios::binary);
  const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string b64 = QByteArray(png.data(), qsizetype(png.size())).toBase64().toStdString();
  TarnoHTMLEditor editor(wn, 0);
  editor.loadHTMLString("<p><img src=\"data:image/png;base64," + b64 + "\"><img src=\"file://" + file +
                        "\"><img src=\"cid:nothing\"></p>");
  const QVariant fromData = editor.document()->resource(
      QTextDocument::ImageResource, QUrl(QString::fromStdString("data:image/png;base64," + b64)));
  EXPECT_EQ(fromData.value<QImage>().size(), QSize(4, 3));
  EXPECT_TRUE(editor.document()
                  ->resource(QTextDocument::ImageResource, QUrl::fromLocalFile(QString::fromStdString(file)))
                  .value<QImage>()
                  .isNull());
  EXPECT_TRUE(
      editor.document()->resource(QTextDocument::ImageResource, QUrl("cid:nothing")).value<QImage>().isNull());
}

// Pasted pictures take the first free name img1.png, img2.png, ... as a
// new file of this user's only, never one that is there already or that
// an attachment of the record is named by.
TEST_F(QtWeb, PastedPicturesTakeFreshNames) {
  TempFolder dir;
  std::ofstream(dir.file("img1.png")) << "taken";
  std::vector<std::string> names;
  for (int i = 0; i < 3; i++) names.push_back(ReservePastedImage(dir.path()));
  EXPECT_EQ(names, (std::vector<std::string>{dir.file("img2.png"), dir.file("img3.png"), dir.file("img4.png")}));
  struct stat st {};
  ASSERT_EQ(stat(names[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReservePastedImage(dir.file("no-such-folder")), "");
  // Names the record's attachments end with (any case) are passed over.
  TempFolder other;
  EXPECT_EQ(ReservePastedImage(other.path(), {"Scan-IMG1.PNG", "img3.png.txt"}), other.file("img2.png"));
  EXPECT_EQ(ReservePastedImage(other.path(), {"IMG1.png", "img3.PNG"}), other.file("img4.png"));
}

// The ruler numbers every line (the empty last line of a text ending with
// a line break too), widens for a digit more but never below 22 points,
// and a click on a line's number sets and then takes away its marker.
TEST_F(QtWeb, LineNumberRuler) {
  QPlainTextEdit editor;
  editor.resize(300, 400);
  TarnoMarkerLineNumberView* ruler = AttachLineNumberRuler(&editor);
  ASSERT_EQ(AttachLineNumberRuler(&editor), ruler) << "one ruler per editor";
  EXPECT_EQ(ruler->lineIndices(), std::vector<int>{0}) << "an empty text has line 1";
  editor.setPlainText("ab\ncd\n");
  EXPECT_EQ(ruler->lineIndices(), (std::vector<int>{0, 3, 6}));
  EXPECT_EQ(ruler->lineNumberForCharacterIndex(4), 1);
  EXPECT_EQ(ruler->lineNumberForCharacterIndex(3), 1);
  EXPECT_EQ(ruler->lineNumberForCharacterIndex(0), 0);
  EXPECT_GE(ruler->requiredThickness(), 22);
  const double narrow = ruler->requiredThickness();
  editor.setPlainText(QString("x\n").repeated(98) + "x");  // 99 lines
  const double two = ruler->requiredThickness();
  editor.setPlainText(QString("x\n").repeated(99) + "x");  // 100 lines
  const double three = ruler->requiredThickness();
  EXPECT_GT(three, two);
  EXPECT_GE(two, narrow);
  EXPECT_EQ(three, std::ceil(std::max(QFontMetricsF(ruler->font()).horizontalAdvance("888") + 10, 22.0)));
  // The new width is taken after the current event.
  ASSERT_TRUE(QtUntil([&] { return ruler->ruleThickness() == three; }));
  EXPECT_EQ(ruler->width(), int(three));

  editor.setPlainText("one\ntwo\nthree");
  editor.show();
  const QRect second = editor.cursorRect(QTextCursor(editor.document()->findBlockByNumber(1)));
  const QPoint at(2, second.center().y());
  EXPECT_EQ(ruler->lineNumberForLocation(at.y()), 2);
  QTest::mouseClick(ruler, Qt::LeftButton, {}, at);
  ASSERT_NE(ruler->markerAtLine(2), nullptr);
  EXPECT_EQ(ruler->markerAtLine(2)->lineNumber, 2u);
  // Its picture: the ruler's one tag, as wide as the ruler and 13 high,
  // blue in the middle, clear at the top left corner; drawn on the line.
  const QImage& tag = ruler->markerAtLine(2)->image;
  EXPECT_EQ(tag.size(), QSize(int(std::ceil(ruler->ruleThickness())), 13));
  EXPECT_EQ(ruler->markerAtLine(2)->imageOrigin, QPointF(0, 6.5));
  EXPECT_EQ(tag.cacheKey(), ruler->markerImageWithSize(QSizeF(ruler->ruleThickness(), 13)).cacheKey());
  const QColor middle = tag.pixelColor(tag.width() / 2, 6);
  EXPECT_GT(middle.blue(), 180);
  EXPECT_LT(middle.red(), 40);
  EXPECT_EQ(tag.pixelColor(0, 0).alpha(), 0);
  const QImage shown = ruler->grab().toImage();
  bool blue = false;
  for (int y = second.top(); y <= second.bottom() && !blue; y++)
    for (int x = 0; x < shown.width() && !blue; x++) {
      const QColor c(shown.pixel(x, y));
      blue = c.blue() > 180 && c.red() < 40;
    }
  EXPECT_TRUE(blue) << "the tag on the marked line";
  QTest::mouseClick(ruler, Qt::LeftButton, {}, at);
  EXPECT_EQ(ruler->markerAtLine(2), nullptr);
  // Below the last line: nothing.
  QTest::mouseClick(ruler, Qt::LeftButton, {}, QPoint(2, ruler->height() - 2));
  for (int line = 1; line <= 4; line++) EXPECT_EQ(ruler->markerAtLine(line), nullptr);
}

// The script editor writes only sources inside the data folder's qsl/,
// through a file renamed over the old one.
TEST_F(QtWeb, ScriptEditorSavesOnlyInsideTheSourceFolder) {
  TempFolder dir;
  char was[4096];
  ASSERT_NE(getcwd(was, sizeof was), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  mkdir("qsl", 0755);
  mkdir("qsl/sub", 0755);
  mkdir("elsewhere", 0755);
  std::ofstream("qsl/a.qsl") << "old";
  std::ofstream("elsewhere/b.qsl") << "old";
  symlink("../elsewhere/b.qsl", "qsl/link.qsl");
  symlink("../elsewhere", "qsl/out");
  struct Case {
    const char* path;
    bool allowed;
  } cases[] = {{"qsl/a.qsl", true},           {"qsl/sub/new.qsl", true},     {"qsl/../elsewhere/b.qsl", false},
               {"elsewhere/b.qsl", false},    {"qsl/link.qsl", false},       {"qsl/out/b.qsl", false},
               {"/etc/passwd", false},        {"qsl/", false},               {"", false},
               {"qsl/nofolder/x.qsl", false}};
  for (const Case& c : cases) EXPECT_EQ(QslSourcePathAllowed(c.path), c.allowed) << c.path;
  ASSERT_TRUE(WriteQslSource("qsl/a.qsl", "new text\n"));
  std::ifstream in("qsl/a.qsl");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "new text\n");
  EXPECT_FALSE(WriteQslSource("qsl/nofolder/x.qsl", "x"));
  std::ifstream other("elsewhere/b.qsl");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(other)), std::istreambuf_iterator<char>()), "old");
  ASSERT_EQ(chdir(was), 0);
}
