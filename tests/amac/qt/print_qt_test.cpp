// The printer medium on Qt: report rows painted page by page, the print
// panel of a print-dialog group, a cancelled panel, the stored print
// records and the page set-up; with no printer the pages go to a PDF in
// prints/, read back with pdfinfo and pdftotext.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDialog>
#include <QImage>
#include <QMarginsF>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinterInfo>
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/osgui.h"
#include "platform/osprint.h"
#include "platform/osreport.h"
#include "platform/oswindows.h"
#include "amac/qt/qtprint.h"
#include "amain/winmgr/winfixture.h"
#include "amac/cupsqueues.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "base/m4thread.h"
#include "defs/d8lang.h"
#include "defs/d8windef.h"
#include "forms/g4docdraw.h"
#include "forms/g4docjob.h"
#include "forms/g4style.h"
#include "output/r4jobarea.h"
#include "output/r4media.h"
#include "output/r4outops.h"
#include "output/r4repobj.h"
#include "output/r4replaystate.h"
#include "output/r4screenlines.h"
#include "testenv.h"
#include "values/m4val.h"

namespace {

std::string print_run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// Report rows "Line 1" ... on the printer medium, one header line, as a
// report writes them: recorded, then printed at the job's end. With
// footer, every page but the last ends in "Continued".
void print_rows(const std::string& title, int rows, bool footer = false, short medium = 1) {
  SetMedia(medium);
  StartReportTJob(title, true);
  HdLeft(0, "Stock list");
  HdEnd();
  if (footer) {
    StartFooter(15, false);
    StartFormat(15);
    OutCell cell;
    OutStr(cell, "Continued");
    End2Format();
    EndFooter();
  }
  for (int i = 1; i <= rows; i++) {
    StartFormat(15);
    OutCell cell;
    OutStr(cell, "Line " + std::to_string(i));
    End2Format();
  }
  End2Job();
}

class QtPrint : public WinTest {
 protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    OSAllowGUI(true);
    ASSERT_TRUE(OSInitGUI());
  }
  void SetUp() override {
    WinTest::SetUp();
    ASSERT_NE(getcwd(was_, sizeof was_), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    panels_ = 0;
    answer_ = true;
    QtPrintAnswerPanels([this](QDialog*) {
      panels_++;
      return answer_;
    });
    SetThreadRepCancel(0);
  }
  void TearDown() override {
    QtPrintAnswerPanels(nullptr);
    DoEndPrintDialogGroup();
    SetThreadRepCancel(0);
    SetMedia(2);
    ASSERT_EQ(chdir(was_), 0);
    WinTest::TearDown();
  }
  static std::vector<std::string> Prints() {
    std::vector<std::string> files;
    if (std::filesystem::exists("prints"))
      for (const auto& e : std::filesystem::directory_iterator("prints")) files.push_back(e.path().string());
    return files;
  }
  TempFolder dir_;
  char was_[4096];
  int panels_ = 0;
  bool answer_ = true;
};

}  // namespace

// With no printer at all, 150 report lines land page by page in a PDF in
// prints/, each line once, in order, each page under the header and above
// its footer. The report is recorded while it runs and printed at its
// end: one replay counts its pages, the next draws them; the thread's own
// report-object area is back afterwards.
TEST_F(QtPrint, ReportLinesPrintPageByPageIntoAPdfWithoutAPrinter) {
  if (!QPrinterInfo::availablePrinterNames().isEmpty()) GTEST_SKIP() << "this machine has printers";
  EXPECT_TRUE(OSCanPrint());
  m4area* own = ThreadRepObjArea();
  print_rows("Stock", 150, true);
  EXPECT_FALSE(GetThreadRepCancel());
  EXPECT_EQ(panels_, 0) << "no panel asked for";
  EXPECT_EQ(ThreadRepObjArea(), own);
  EXPECT_FALSE(ThreadPrintJob().recordToArea);
  EXPECT_FALSE(OSPrintBusy());
  const std::vector<std::string> files = Prints();
  ASSERT_EQ(files, std::vector<std::string>{"prints/Stock-1.pdf"});
  const std::string info = print_run("pdfinfo prints/Stock-1.pdf");
  const size_t at = info.find("Pages:");
  ASSERT_NE(at, std::string::npos) << info;
  const int pages = atoi(info.c_str() + at + 6);
  EXPECT_GE(pages, 3);
  EXPECT_EQ(PrintPagesDone(), pages);
  EXPECT_EQ(ThreadDocReplayJob().pageCount, pages) << "the counting pass";
  EXPECT_EQ(ThreadDocReplayJob().pagesDrawn, pages) << "the drawing pass";
  int next = 1;
  for (int page = 1; page <= pages; page++) {
    SCOPED_TRACE(page);
    const std::string text =
        print_run("pdftotext -f " + std::to_string(page) + " -l " + std::to_string(page) + " prints/Stock-1.pdf -");
    EXPECT_NE(text.find("Stock list"), std::string::npos);
    EXPECT_NE(text.find("\nPage " + std::to_string(page) + "\n"), std::string::npos)
        << "the footer's page number";
    EXPECT_EQ(text.find("Continued") != std::string::npos, page < pages) << "the recorded footer, not on the last";
    // The page's lines follow on from the page before.
    const int first = next;
    while (next <= 150 && text.find("Line " + std::to_string(next) + "\n") != std::string::npos) next++;
    EXPECT_GT(next, first) << text;
  }
  EXPECT_EQ(next, 151) << "every line once, in order";
  // The next job takes the next name.
  print_rows("Stock", 2);
  EXPECT_EQ(Prints().size(), 2u);
}

// Within a print-dialog group only the first job shows the panel; a
// cancelled panel cancels the report and leaves no file.
TEST_F(QtPrint, PanelOnceInADialogGroupAndACancelledPanel) {
  DoStartPrintDialogGroup();
  PrintRpStartJob("One", 1);
  ASSERT_TRUE(PrintJobOpen());
  PrintEndJob();
  PrintRpStartJob("Two", 1);
  PrintEndJob();
  EXPECT_EQ(panels_, 1);
  EXPECT_EQ(PrintDialogGroupState(), 3);
  DoEndPrintDialogGroup();
  PrintRpStartJob("Three", 2);
  PrintEndJob();
  EXPECT_EQ(panels_, 2);
  PrintRpStartJob("Four", 0);
  PrintEndJob();
  EXPECT_EQ(panels_, 2) << "not asked for";

  const size_t before = Prints().size();
  answer_ = false;
  PrintRpStartJob("Cancelled", 1);
  EXPECT_FALSE(PrintJobOpen());
  EXPECT_TRUE(GetThreadRepCancel());
  EXPECT_EQ(Prints().size(), before);
}

// Stored print records: written and read back whole; a damaged one is
// ignored. The page set-up stores what its panels confirm and keeps the
// record when they are cancelled.
TEST_F(QtPrint, PrintRecordsAndPageSetup) {
  const OSPrintRecord rec{"paper=A4\norientation=1\n", "copies=2\n", "Queue A"};
  const std::string flat = FlattenPrintRecord(rec);
  ASSERT_EQ(flat.size(), 4 + rec.pageFormat.size() + 4 + rec.printSettings.size() + 1 + rec.printer.size());
  OSPrintRecord back;
  ASSERT_TRUE(UnflattenPrintRecord(flat.data(), flat.size(), &back));
  EXPECT_EQ(back.pageFormat, rec.pageFormat);
  EXPECT_EQ(back.printSettings, rec.printSettings);
  EXPECT_EQ(back.printer, rec.printer);
  EXPECT_EQ(PrintRecordValue(back.pageFormat, "orientation"), "1");
  EXPECT_EQ(PrintRecordValue(back.pageFormat, "paper"), "A4");
  EXPECT_EQ(PrintRecordValue(back.pageFormat, "pape"), "");
  struct Damaged {
    const char* what;
    std::string bytes;
  } damaged[] = {{"empty", ""},
                 {"short length", flat.substr(0, 3)},
                 {"length past the end", std::string("\x7f\xff\xff\xff", 4) + flat.substr(4)},
                 {"no printer byte", flat.substr(0, flat.size() - rec.printer.size() - 1)},
                 {"printer longer than left", flat.substr(0, flat.size() - 1)}};
  for (const Damaged& d : damaged) EXPECT_FALSE(UnflattenPrintRecord(d.bytes.data(), d.bytes.size(), &back)) << d.what;

  ASSERT_TRUE(SetRnPrRec("OrdDn", 0, rec));
  ASSERT_TRUE(GetRnPrRec("OrdDn", 0, &back));
  EXPECT_EQ(back.printer, "Queue A");
  EXPECT_FALSE(GetRnPrRec("OrdDn", 1, &back)) << "another mode";
  // A damaged file is no record.
  for (const auto& e : std::filesystem::directory_iterator("printrecords"))
    std::ofstream(e.path(), std::ios::binary) << std::string("\0\0\0\x09", 4) << "short";
  EXPECT_FALSE(GetRnPrRec("OrdDn", 0, &back));

  DoPageSetup(0, "Invoices");
  EXPECT_EQ(panels_, 2) << "the page layout, then the print panel";
  ASSERT_TRUE(GetRnPrRec("Invoices", 0, &back));
  EXPECT_NE(PrintRecordValue(back.pageFormat, "paper"), "");
  EXPECT_EQ(PrintRecordValue(back.printSettings, "copies"), "1");
  answer_ = false;
  ASSERT_TRUE(SetRnPrRec("Invoices", 0, rec));
  DoPageSetup(0, "Invoices");
  ASSERT_TRUE(GetRnPrRec("Invoices", 0, &back));
  EXPECT_EQ(back.printer, "Queue A") << "a cancelled set-up keeps the record";
}

namespace {

// libcups reads CUPS_SERVER at its first use and keeps the server (and
// its connection) for the process: once an earlier suite has printed, the
// library the print support loaded is pointed anew (cupsSetServer; null:
// CUPS_SERVER again, else the default).
void PointCupsAt(const char* server) {
  void* cups = dlopen("libcups.so.2", RTLD_NOW | RTLD_NOLOAD);
  if (!cups) return;  // not loaded yet: it reads CUPS_SERVER when it is
  if (auto set = reinterpret_cast<void (*)(const char*)>(dlsym(cups, "cupsSetServer"))) set(server);
  dlclose(cups);
}

// The test's own CUPS scheduler with QueueA (the default) and QueueB. The
// program reaches it through libcups' CUPS_SERVER.
class QtCups : public QtPrint {
 protected:
  static void SetUpTestSuite() {
    QtPrint::SetUpTestSuite();
    cups_ = new CupsQueues;
    ready_ = cups_->Start({"QueueA", "QueueB"});
    setenv("CUPS_SERVER", cups_->Socket().c_str(), 1);
    PointCupsAt(nullptr);
  }
  static void TearDownTestSuite() {
    delete cups_;
    cups_ = nullptr;
    unsetenv("CUPS_SERVER");
    PointCupsAt(nullptr);
  }
  void SetUp() override {
    QtPrint::SetUp();
    if (!ready_) GTEST_SKIP() << "no CUPS scheduler here";
  }
  static std::string Landed(const char* queue) { return cups_->Landed(std::string("Queue") + queue); }
  static inline CupsQueues* cups_ = nullptr;
  static inline bool ready_ = false;
};

}  // namespace

// The report's print record chooses QueueB; a record naming a printer the
// system does not list prints on the default queue.
TEST_F(QtCups, TheRecordsPrinterPrintsAndAMissingOneFallsBackToTheDefault) {
  const QStringList queues = QPrinterInfo::availablePrinterNames();
  ASSERT_TRUE(queues.contains("QueueA") && queues.contains("QueueB")) << queues.join(",").toStdString();
  ASSERT_TRUE(SetRnPrRec("Stock", 0, OSPrintRecord{"paper=A4\n", "copies=1\n", "QueueB"}));
  SetThreadReportRecord(ReportRecordState{1, "Stock", ""});
  print_rows("Stock", 150);
  EXPECT_FALSE(GetThreadRepCancel());
  const std::string b = Landed("B");
  ASSERT_NE(b, "") << "nothing came out of QueueB";
  const std::string info = print_run("pdfinfo " + b);
  EXPECT_GE(atoi(info.c_str() + info.find("Pages:") + 6), 3) << info;
  EXPECT_NE(print_run("pdftotext " + b + " -").find("Line 150"), std::string::npos);
  EXPECT_TRUE(Prints().empty()) << "a printer was there: no PDF in prints/";

  ASSERT_TRUE(SetRnPrRec("Stock", 0, OSPrintRecord{"paper=A4\n", "copies=1\n", "Gone"}));
  print_rows("Stock", 3);
  const std::string a = Landed("A");
  ASSERT_NE(a, "") << "nothing came out of the default queue";
  EXPECT_NE(print_run("pdftotext " + a + " -").find("Line 3"), std::string::npos);
  SetThreadReportRecord(ReportRecordState{});
}

// The same report on the screen and on paper: the report window holds
// the rows the printed pages show, in the same order.
TEST_F(QtPrint, TheScreenWindowAndThePaperShowTheSameRows) {
  if (!QPrinterInfo::availablePrinterNames().isEmpty()) GTEST_SKIP() << "this machine has printers";
  WindowBeginDef("RepWClass", kWinPlain, "Report", "");
  EndWindowDef();
  print_rows("Shelf", 90, false, 6);
  int wn = 0;
  for (int w = 1; w <= 100 && wn == 0; w++)
    if (WindowOpen(w) && std::strcmp(WindowDesc(w)->wclass, "RepWClass") == 0) wn = w;
  ASSERT_GT(wn, 0);
  std::vector<std::string> screen;
  for (const ScreenRepRow& row : ScreenRepRows(wn))
    if (row.text.rfind("Line ", 0) == 0) screen.push_back(row.text);
  print_rows("Shelf", 90);
  ASSERT_EQ(Prints(), std::vector<std::string>{"prints/Shelf-1.pdf"});
  std::vector<std::string> paper;
  std::istringstream text(print_run("pdftotext prints/Shelf-1.pdf -"));
  for (std::string line; std::getline(text, line);)
    if (line.rfind("Line ", 0) == 0) paper.push_back(line);
  ASSERT_EQ(screen.size(), 90u);
  EXPECT_EQ(screen, paper);
}

// HTML in a report rectangle: shrunk to the rectangle's width with a
// margin and shown page after page; a document without width is one page
// at scale 1; on paper a tall block goes on through the same rectangle of
// the following pages.
TEST_F(QtPrint, HtmlPagesInAReportRectangle) {
  struct Case {
    double docW, docH, viewW, viewH, scale;
    int pages;
  } cases[] = {{1000, 2000, 500, 500, 0.45, 2}, {500, 400, 500, 500, 0.9, 1}, {500, 600, 500, 500, 0.9, 2},
               {0, 2000, 500, 500, 1, 1},       {1000, 2000, 500, 0, 1, 1}};
  for (const Case& c : cases) {
    const OSHtmlPages got = HtmlPageLayout(c.docW, c.docH, c.viewW, c.viewH);
    EXPECT_DOUBLE_EQ(got.scale, c.scale) << c.docW << "x" << c.docH;
    EXPECT_EQ(got.pages, c.pages) << c.docW << "x" << c.docH;
  }
  EXPECT_DOUBLE_EQ(HtmlPageScroll(3, 500, 0.45), 2 * 500 / 0.45);
  EXPECT_FALSE(HtmlScrollNeeded(2222.5, 2222.2)) << "within a point: stays";
  EXPECT_TRUE(HtmlScrollNeeded(0, 2222.2));

  if (!QPrinterInfo::availablePrinterNames().isEmpty()) GTEST_SKIP() << "this machine has printers";
  std::string html;
  for (int i = 1; i <= 120; i++) html += "<p>Paragraph " + std::to_string(i) + "</p>";
  const int rect[4] = {100, 0, 400, 400};
  OSThreadPrintHtml() = OSPrintHtmlState{};
  OSDisplayHTMLInRect(-1, html.data(), int(html.size()), rect, true);
  const int pages = OSThreadPrintHtml().pageCount;
  EXPECT_GE(pages, 3);
  PrintRpStartJob("Mail", 0);
  ASSERT_TRUE(PrintJobOpen());
  PrintStartPage();
  DoPrintHTML(html, rect);
  const int negative[4] = {100, 0, -1, 400};
  DoPrintHTML(html, negative);
  PrintEndJob();
  EXPECT_EQ(PrintPagesDone(), pages);
  const std::string text = print_run("pdftotext prints/Mail-1.pdf -");
  EXPECT_NE(text.find("Paragraph 1\n"), std::string::npos);
  EXPECT_NE(text.find("Paragraph 120"), std::string::npos);
}

// A wrapped text breaks near blanks into lines that fit between its two
// columns; with the second column negated only its first line prints. A
// right-aligned text that would run into what the line holds starts a
// new line.
TEST_F(QtPrint, WrappedAndOverlappingTextsOnPaper) {
  if (!QPrinterInfo::availablePrinterNames().isEmpty()) GTEST_SKIP() << "this machine has printers";
  const std::string words = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi";
  SetMedia(1);
  DoStartReportTJob("Wrap");
  Do_SetRepCol(2, 120, -1);
  StartFormat(15);
  OutCell wrapped;
  wrapped.column2 = 2;
  wrapped.wrap = true;
  DoOutStr(wrapped, words);
  End2Format();
  StartFormat(15);
  OutCell once = wrapped;
  once.column2 = -2;
  DoOutStr(once, "first second third fourth fifth sixth seventh eighth ninth tenth");
  End2Format();
  StartFormat(15);
  OutCell left;
  DoOutStr(left, "A left text long enough to reach the right one");
  OutCell right;
  right.column = 2;
  right.right = true;
  DoOutStr(right, "Right");
  End2Format();
  End2Job();
  const std::string text = print_run("pdftotext prints/Wrap-1.pdf -");
  // Lines of the wrapped text: several, the text whole and in order.
  std::vector<std::string> lines;
  std::string rejoined;
  for (size_t at = text.find("alpha"); at != std::string::npos && at < text.size() && rejoined.size() < words.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    rejoined += lines.back() + " ";
    at = end + 1;
  }
  EXPECT_GE(lines.size(), 3u) << text;
  // A break falls at a blank near the split point, else inside a word.
  auto letters = [](std::string t) {
    t.erase(std::remove(t.begin(), t.end(), ' '), t.end());
    return t;
  };
  EXPECT_EQ(letters(rejoined), letters(words)) << text;
  // The columns are scaled from the design width (480) to the paper's
  // right edge, so the first line holds a little more than 120 points.
  EXPECT_EQ(lines[0].rfind("alpha beta gamma delta", 0), 0u) << text;
  EXPECT_LT(lines[0].size(), words.size() / 2) << text;
  EXPECT_NE(text.find("first"), std::string::npos);
  EXPECT_EQ(text.find("tenth"), std::string::npos) << "only the first line of a negated second column";
  // The right-aligned text stands on a line of its own after the left one.
  const size_t leftAt = text.find("A left text long enough");
  const size_t rightAt = text.find("Right");
  ASSERT_NE(leftAt, std::string::npos) << text;
  ASSERT_NE(rightAt, std::string::npos) << text;
  EXPECT_GT(rightAt, leftAt);
  EXPECT_NE(text.substr(leftAt, rightAt - leftAt).find('\n'), std::string::npos) << text;
}

// A document on paper: its job and pages, its text areas in the style's
// font (left, centred, right), its frames and boxes.
TEST_F(QtPrint, DocumentsPrintTheirTextAreasAndLines) {
  if (!QPrinterInfo::availablePrinterNames().isEmpty()) GTEST_SKIP() << "this machine has printers";
  auto rect = [](double t, double l, double b, double r) {
    ValRect v{};
    SetM4Val(&v.t, t);
    SetM4Val(&v.l, l);
    SetM4Val(&v.b, b);
    SetM4Val(&v.r, r);
    return v;
  };
  SetMedia(2);
  ASSERT_TRUE(DoDocStartJob(0, "Invoice", "", "", false, 1, false));
  EXPECT_TRUE(PrintJobOpen());
  for (int page = 1; page <= 2; page++) {
    DoDocStartPage("");
    m4style style{};
    style.MacSize = 12;
    const std::string lines[] = {"Invoice " + std::to_string(page), "Total due"};
    const unsigned char heights[] = {0, 16, 0, 16};  // each line 16 points high
    DoFFA2(lines, 2, rect(100, 60, 200, 400), style, 0, heights, 4, 1, 0, 0, 0, 0, "", "");
    m4val width{};
    SetM4Val(&width, 1);
    m4DrawFrame(rect(90, 50, 210, 410), width);
    m4FillBox(rect(220, 50, 224, 410));
    // A paper string right-aligned at 400 and one centred on 300, low on
    // the page.
    if (page == 2) {
      DrawM4PaperString(400, 600, "Right end", 1);
      DrawM4PaperString(300, 650, "Centred", 255);
    }
    DoDocEndPage();
  }
  DoDocEndJob(0);
  EXPECT_FALSE(PrintJobOpen());
  EXPECT_EQ(PrintPagesDone(), 2);
  const std::string boxes = print_run("pdftotext -bbox -f 2 -l 2 prints/Invoice-1.pdf -");
  const auto word_box = [&](const std::string& word) {
    const size_t at = boxes.find(">" + word + "<");
    const size_t open = boxes.rfind("<word", at);
    double xMin = 0, xMax = 0;
    if (at == std::string::npos || open == std::string::npos) return std::pair<double, double>(-1, -1);
    std::sscanf(boxes.c_str() + boxes.find("xMin=", open), "xMin=\"%lf\"", &xMin);
    std::sscanf(boxes.c_str() + boxes.find("xMax=", open), "xMax=\"%lf\"", &xMax);
    return std::pair<double, double>(xMin, xMax);
  };
  EXPECT_NEAR(word_box("end").second, 400, 3) << boxes;
  const auto centred = word_box("Centred");
  EXPECT_NEAR((centred.first + centred.second) / 2, 300, 3) << boxes;
  EXPECT_NE(print_run("pdftotext -f 2 -l 2 prints/Invoice-1.pdf -").find("Invoice 2\nTotal due"), std::string::npos)
      << print_run("pdftotext prints/Invoice-1.pdf -");
  EXPECT_NE(print_run("pdftotext -f 1 -l 1 prints/Invoice-1.pdf -").find("Invoice 1\nTotal due"), std::string::npos);
}

// The document designer's rectangle test (top, left, bottom, right).
TEST(PaperDrawing, TestIntersectAnswersAsTheDesignerReadsIt) {
  const struct {
    double a[4], b[4];
    bool answer;
  } cases[] = {
      {{10, 0, 20, 50}, {12, 0, 20, 50}, true},     // other tops
      {{10, 0, 20, 50}, {10, 60, 20, 90}, true},    // wholly left
      {{10, 100, 20, 150}, {10, 0, 20, 90}, true},  // wholly right
      {{10, 0, 20, 70}, {10, 60, 20, 90}, false},   // overlapping on one top
      {{10, 0, 20, 60}, {10, 60, 20, 90}, false},   // touching
  };
  for (const auto& c : cases) EXPECT_EQ(TestIntersect(c.a, c.b), c.answer) << c.a[1] << ".." << c.a[3];
}

// A picture of a document lands on the page, a PDF picture as its first
// page rendered; damaged bytes draw nothing.
TEST_F(QtPrint, PicturesOnPaper) {
  if (!QPrinterInfo::availablePrinterNames().isEmpty()) GTEST_SKIP() << "this machine has printers";
  QImage red(40, 20, QImage::Format_RGB32);
  red.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(red.save(&buffer, "PNG"));
  ValRect where{};
  SetM4Val(&where.t, 100);
  SetM4Val(&where.l, 60);
  SetM4Val(&where.b, 200);
  SetM4Val(&where.r, 300);
  SetMedia(2);
  ASSERT_TRUE(DoDocStartJob(0, "Pictures", "", "", false, 1, false));
  DoDocStartPage("");
  DrawDocPicture(kDocBmpKind, reinterpret_cast<const unsigned char*>(png.constData()), int32_t(png.size()), where, 1, 1);
  DrawDocPicture(kDocBmpKind, reinterpret_cast<const unsigned char*>("not a picture"), 13, where, 1, 1);
  // A PDF picture: its page rendered, at its size in points.
  QByteArray pdf;
  QBuffer pdfBuffer(&pdf);
  pdfBuffer.open(QIODevice::WriteOnly);
  {
    QPdfWriter writer(&pdfBuffer);
    writer.setPageSize(QPageSize(QSizeF(72, 36), QPageSize::Point));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setResolution(72);
    QPainter painter(&writer);
    painter.fillRect(QRectF(0, 0, 72, 36), Qt::blue);
  }
  ASSERT_TRUE(pdf.startsWith("%PDF-"));
  DrawDocPicture(kDocPdfKind, reinterpret_cast<const unsigned char*>(pdf.constData()), int32_t(pdf.size()), where, 0,
                 1);
  DrawDocPicture(kDocPdfKind, reinterpret_cast<const unsigned char*>("%PDF-1.4 broken"), 15, where, 0, 1);
  // An EPS picture of a document: cropped to its bounding box (36 x 18
  // points) and rendered by ghostscript; PostScript that fails draws nothing.
  const std::string eps =
      "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 36 18\n0 1 0 setrgbcolor 0 0 36 18 rectfill\nshowpage\n";
  handle_dummy_struct* epsHandle = M4HandleFromMem(eps.data(), int(eps.size()));
  ValRect box{};
  DoPrintEPSF(epsHandle, nullptr, where, box, 0, 1);
  m4free(epsHandle);
  const std::string failing = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 36 18\nnosuchoperator\n";
  DrawDocPicture(kDocEpsKind, reinterpret_cast<const unsigned char*>(failing.data()), int32_t(failing.size()), where,
                 0, 1);
  DoDocEndPage();
  DoDocEndJob(0);
  const std::string list = print_run("pdfimages -list prints/Pictures-1.pdf");
  EXPECT_NE(list.find("   40    20"), std::string::npos) << list;
  EXPECT_NE(list.find("  300   150"), std::string::npos) << "the PDF page at 300 dpi: " << list;
  EXPECT_NE(list.find("  150    75"), std::string::npos) << "the EPS picture at 300 dpi: " << list;
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 5) << "two heading lines and three pictures: " << list;
}

namespace {

// The dark bands of a page rendered at 288 dpi, top to bottom, in points
// from the page's top: a band is a run of pixel rows with ink, a rule one
// whose ink spans more than half the page's width.
struct InkBand {
  double top, bottom;
  bool rule;
};

std::vector<InkBand> PageInkBands(const std::string& pdf, int page) {
  const std::string base = std::filesystem::path(pdf).replace_extension("").string() + "-ink";
  const std::string n = std::to_string(page);
  print_run("pdftoppm -r 288 -gray -f " + n + " -l " + n + " -singlefile " + pdf + " " + base);
  std::ifstream in(base + ".pgm", std::ios::binary);
  std::string magic;
  int width = 0, height = 0, maxValue = 0;
  in >> magic >> width >> height >> maxValue;
  in.get();
  std::vector<InkBand> bands;
  if (magic != "P5" || width <= 0 || height <= 0) return bands;
  std::vector<unsigned char> row(static_cast<size_t>(width));
  const double pt = 72.0 / 288;
  for (int y = 0; y < height && in.read(reinterpret_cast<char*>(row.data()), width); y++) {
    int dark = 0, first = width, last = -1;
    for (int x = 0; x < width; x++)
      if (row[size_t(x)] < 200) dark++, first = std::min(first, x), last = x;
    if (dark == 0) continue;
    const bool rule = last - first > width / 2 && dark > (last - first) * 3 / 4;
    if (!bands.empty() && bands.back().bottom >= (y - 0.5) * pt && bands.back().rule == rule)
      bands.back().bottom = (y + 1) * pt;
    else
      bands.push_back({y * pt, (y + 1) * pt, rule});
  }
  return bands;
}

}  // namespace

// A divider on paper lies in the gap between the row it closes and the
// next, as on the PDF medium: clear of the row's descenders and of the
// next row's accented capitals, under the column heads as under any row.
TEST_F(QtPrint, PaperDividersLieBetweenTheRowsTheySeparate) {
  if (!QPrinterInfo::availablePrinterNames().isEmpty()) GTEST_SKIP() << "this machine has printers";
  SetMedia(1);
  StartReportTJob("Rules", true);
  HdLeft(0, "Rules");
  HdEnd();
  for (int i = 1; i <= 30; i++) {
    StartFormat(15);
    OutCell a;
    OutStr(a, i == 1 ? "Heading Égy" : "Égy " + std::to_string(i));
    End2Format();
    if (i % 2) Gray_Divider(0, 1);
    else Black_Divider(0, 1);
  }
  End2Job();
  const std::vector<InkBand> bands = PageInkBands("prints/Rules-1.pdf", 1);
  int rules = 0;
  for (size_t i = 1; i + 1 < bands.size(); i++) {
    if (!bands[i].rule || bands[i - 1].rule || bands[i + 1].rule) continue;
    rules++;
    SCOPED_TRACE("rule " + std::to_string(rules) + " at " + std::to_string(bands[i].top));
    EXPECT_GT(bands[i].top - bands[i - 1].bottom, 0.7) << "the row above runs into it";
    EXPECT_GT(bands[i + 1].top - bands[i].bottom, 0.7) << "the row below runs into it";
  }
  EXPECT_GE(rules, 30) << "the header rule and the 30 dividers";
}
