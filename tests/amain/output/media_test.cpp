// One report on every medium: a header line and a row of two columns
// (the second column set by the report at 240, the first a link) with a
// picture by number and an image, read back where each medium puts it,
// so that no medium drops what the others show. (Medium
// 20 writes as 5 does and hands its file to the desktop's spreadsheet
// program at the end, which a test does not start.)
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/osdesktop.h"
#include "platform/osheadless.h"
#include "platform/osprint.h"
#include "amain/net/servedslot.h"
#include "amain/records/dbfixture.h"
#include "base/m4area.h"
#include "base/m4hand.h"
#include "defs/d8controls.h"
#include "defs/d8windef.h"
#include "defs/d8winfind.h"
#include "forms/g4docstate.h"
#include "forms/g4pdf.h"
#include "platform/osdraw.h"
#include "platform/osimages.h"
#include "base/m4thread.h"
#include "values/m4val.h"
#include "forms/g4style.h"
#include "output/r4docout.h"
#include "output/r4expfiles.h"
#include "output/r4repobj.h"
#include "output/r4replaystate.h"
#include "output/r4jobarea.h"
#include "output/r4media.h"
#include "output/r4outops.h"
#include "output/r4reppaint.h"
#include "output/r4reptrack.h"
#include "output/r4screenlines.h"
#include "controls/w4trackstate.h"
#include "records/m4blocks.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "startup/m4seams.h"
#include "testenv.h"
#include "vm/m4execarea.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4open.h"
#include "winmgr/w4window.h"
#include "wire/c4writers.h"

namespace media_test {

using namespace dbfixture;

std::string g_sent;
void Capture(m4area* area, unsigned char) {
  hstring h;
  M4AreaToHStr(area, h);
  g_sent.append(h.data() ? h.data() : "", size_t(h.length()));
}

// The printer: a print shell that keeps the texts its pages get, one a
// line, in the order they are drawn.
std::string g_paper;
OSPrintShell PaperShell() {
  OSPrintShell shell;
  shell.available = [] { return true; };
  shell.begin = [](const OSPrintRecord&, const std::string&, bool, double* w, double* h) {
    *w = 595;
    *h = 842;
    return true;
  };
  shell.newPage = [] {};
  shell.text = [](double, double, const std::string& text, int, bool, double, bool) { g_paper += text + "\n"; };
  shell.styledText = [](double, double, const std::string& text, int, const std::string& family, double size,
                        int face) {
    g_paper += text + " in " + family + " " + std::to_string(int(size)) + " face " + std::to_string(face) + "\n";
  };
  shell.textWidth = [](const std::string& text, bool, double size) { return double(text.size()) * size / 2; };
  shell.image = [](const void*, size_t, double, double, double w, double h, bool) {
    g_paper += "[image " + std::to_string(int(w)) + "x" + std::to_string(int(h)) + "]\n";
    return true;
  };
  shell.end = [] { return true; };
  return shell;
}

// A 1x1 BMP.
const unsigned char kBmp[] = {'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1,
                              0, 24, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0,
                              0, 0, 0, 0, 255, 0};

// A picture table of one entry: picture 2001, 2 x 3 pixels of opaque red
// (number, resolution, the pixels' byte count in host order, width,
// height, the pixels), then the end.
constexpr int16_t kTablePicture = 2001;
std::vector<uint8_t> PictureTable() {
  std::vector<uint8_t> t = {uint8_t(kTablePicture >> 8), uint8_t(kTablePicture & 0xFF), 0, 0, 0, 0, 0, 0, 0, 2, 0, 3};
  const uint32_t bytes = 2 * 3 * 4;
  std::memcpy(t.data() + 4, &bytes, 4);
  for (int i = 0; i < 6; i++) t.insert(t.end(), {255, 200, 0, 0});
  t.insert(t.end(), {0, 0});
  return t;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

std::string TextHandle() {
  handle_dummy_struct* h = GetThreadScrTxtH();
  if (!h || h == NotLoadedMarker()) return "";
  return std::string(reinterpret_cast<const char*>(h), size_t(HandleSize(h)));
}

// The lines of the open screen report window.
std::string ReportWindowText() {
  std::string out;
  for (int w = 1; w <= 100; w++)
    if (WindowOpen(w) && WindowIsNamedClass(short(w), "RepWClass"))
      for (const std::string& line : ScreenReportLines(w)) out += line + "\n";
  return out;
}

void SetPort(const std::string& port) {
  glDoc2Type* doc = ThreadDocState();
  doc->Port[0] = static_cast<unsigned char>(port.size());
  std::memcpy(doc->Port + 1, port.data(), port.size());
}

class Media : public DbTest {
 protected:
  void DeclareTestRegisters() override {
    Declare({{RecordBegin, "RcVc"}, {RecordField, "repname", M4Str, 20}, {RecordField, "Media", M4Int},
             {RecordField, "RecidStr", M4Str, 60}, {MainKeyBegin, "repname"}, {KeySegment, "repname"},
             {EndRecord}});
    Declare({{BlockBegin, "ModuleBlock"}, {RecordField, "ReportStatistics", M4Int}, {EndBlock}});
  }
  void SetUp() override {
    DbTest::SetUp();
    InstallLayerSeams();
    if (!GetThreadExec()) NewExecp();
    AllocWindowTable();
    ClearAllWindowDefs();
    ggp->sw.noIdleTasksInUI = 1;
    SetWindowDefsFromObjectsOff(true);
    WindowBeginDef("RepWClass", 4, "Report", "");
    Use2View("RcVc");
    EndWindowDef();
    HeadlessDesktopReset();
  }
  void TearDown() override {
    OSSetPictureTable(nullptr, 0);
    SetThreadReportCriteria(nullptr);
    SetThreadReportWindow(0);
    SetMedia(kMediaExportFile);
    SetThreadRepCancel(0);
    DisposeThreadScrTxtH();
    SetThreadHTTPSocket(-1);
    SetReportStream(ReportStream{});
    for (int w = 1; w <= 100; w++)
      if (WindowOpen(w)) WClose(short(w), 1);
    HeadlessReset();
    HeadlessDesktopReset();
    SetPdfPresetName("");
    ggp->sw.noIdleTasksInUI = 0;
    SetWindowDefsFromObjectsOff(false);
    ClearAllWindowDefs();
    DbTest::TearDown();
  }
  // The report: "Sales" with a header line, its second column moved to
  // 240, and one row of a linked text in the first column, a text in the
  // second, the table's picture at 300 (a page's point 300, 100 where
  // there are pages), a picture number that no picture has, and a bitmap
  // image at 400.
  static void TwoColumnReport() {
    SetThreadRepCancel(0);
    QslStartReportJob("Sales");
    HdLeft(0, "Head left");
    HdEnd();
    SetRepCol(2, 240);
    StartFormat(15);
    OutCell a;
    a.action = "OpenAnyWindow";
    a.actionArg = "SalRClass";
    OutStr(a, "Alpha");
    OutCell b;
    b.column = 2;
    OutStr(b, "Beta");
    DocPictAtOffSet(kTablePicture, 300, 100);
    DocPictAtOffSet(2002, 300, 100);
    handle_dummy_struct* image = nullptr;
    AddAreaToHandle(&image, kBmp, int(sizeof kBmp));
    OutImageData(400, 16, 12, image);
    m4free(image);
    End2Format();
    End2Job();
  }
  TempFolder folder;
};

// What each medium shows holds the header, both cells, and the first
// cell before the second; the media that show pictures show the table's
// picture and the image (and nothing for the missing number), and the
// link where the medium carries one.
TEST_F(Media, EveryMediumShowsTheHeaderBothColumnsTheLinkAndThePicturesOfTheRow) {
  const std::vector<uint8_t> table = PictureTable();
  OSSetPictureTable(table.data(), table.size());
  const std::string pdf = folder.file("sales.pdf");
  const std::string port = folder.file("pcprinter.txt");
  const std::string exportFile = folder.file("sales.txt");
  nettest::ServedSlot slot;
  struct Case {
    int16_t medium;
    // Before the report runs, and what the medium shows afterwards.
    std::function<void()> before;
    std::function<std::string()> shown;
    // The medium shows no header lines (data for another program).
    bool dataOnly;
    // The checks of the pictures and the link in what was shown.
    std::function<void(const std::string&)> pictures;
  };
  const OSPrintShell keptShell = gOSPrintShell;
  int screenWindow = 0;
  auto html = [](bool drillDown) {
    return [drillDown](const std::string& shown) {
      EXPECT_EQ(Count(shown, "<img src=\"data:image/"), 2u) << shown;
      EXPECT_NE(shown.find("<img src=\"data:image/png;base64,iVBORw0KGgo"), std::string::npos) << shown;
      EXPECT_NE(shown.find("<img src=\"data:image/bmp;base64,Qk"), std::string::npos) << shown;
      EXPECT_NE(shown.find("width=\"16\" height=\"12\">"), std::string::npos) << shown;
      // The drill-down of the HTML report window; a page over HTTP or an
      // attachment has no routine to call.
      if (drillDown) {
        EXPECT_NE(shown.find("id=\"d\" h=\"OpenAnyWindow\" p=\"SalRClass\">Alpha"), std::string::npos) << shown;
      }
    };
  };
  auto none = [](const std::string&) {};
  std::vector<Case> cases = {
      // Recorded as report objects and printed at the job's end.
      {1, [] {
         g_paper.clear();
         gOSPrintShell = PaperShell();
       }, [&] {
         gOSPrintShell = keptShell;
         return g_paper;
       }, false, [](const std::string& shown) {
         EXPECT_EQ(Count(shown, "[image "), 2u) << shown;
         EXPECT_NE(shown.find("[image 2x3]"), std::string::npos) << shown;
         EXPECT_NE(shown.find("[image 16x12]"), std::string::npos) << shown;
       }},
      {2, [&] { DoCreateQSLFile(exportFile); }, [&] {
         DoCloseQSLFile();
         return ReadWholeFile(exportFile);
       }, true, none},
      {5, [] {}, [] { return HeadlessClipboard(); }, true, none},
      {6, [] {}, [&] {
         for (int w = 1; w <= 100; w++)
           if (WindowOpen(w) && WindowIsNamedClass(short(w), "RepWClass")) screenWindow = w;
         return ReportWindowText();
       }, false, [&](const std::string&) {
         ASSERT_GT(screenWindow, 0);
         const int wn = screenWindow;
         std::vector<OSDrawCall> calls;
         SetOSDrawSink([&](const OSDrawCall& call) { calls.push_back(call); });
         UpSRep(short(wn), 20);
         SetOSDrawSink(nullptr);
         std::vector<std::vector<int>> pictures;
         for (const OSDrawCall& call : calls)
           if (call.kind == "OSDisplayImageInRect") pictures.push_back(call.points);
         ASSERT_EQ(pictures.size(), 2u);
         // Each fills its size (top, left, bottom, right), the second at
         // the right of the first.
         EXPECT_EQ(pictures[0][2] - pictures[0][0], 3);
         EXPECT_EQ(pictures[0][3] - pictures[0][1], 2);
         EXPECT_EQ(pictures[1][2] - pictures[1][0], 12);
         EXPECT_EQ(pictures[1][3] - pictures[1][1], 16);
         EXPECT_GT(pictures[1][1], pictures[0][1]);
         // A press on the linked cell's line hits its link.
         const std::vector<ScreenRepRow>& rows = ScreenRepRows(wn);
         bool linked = false;
         for (const ScreenRepRow& r : rows)
           if (r.text == "Alpha") {
             EXPECT_EQ(r.action, "OpenAnyWindow");
             const int32_t at = MakeM4Point(WindowDesc(wn)->contentRect.top + r.displayLine + 10, 12);
             int row = -1;
             linked = PtInRepLink(short(wn), at, &row, nullptr) && PtInRepLink(short(wn), at, nullptr, nullptr) &&
                      rows[size_t(row)].text == "Alpha";
           }
         EXPECT_TRUE(linked);
       }},
      {10, [&] {
         std::remove(port.c_str());
         std::ofstream(port.c_str()) << "";
         SetPort(port);
       }, [&] { return ReadWholeFile(port); }, false, none},
      {12, [] {
         g_sent.clear();
         SetReportStream(ReportStream{5, 0, 0});
         (void)SetROSendSink(Capture);
       }, [] {
         (void)SetROSendSink(nullptr);
         SetReportStream(ReportStream{});
         return g_sent;
       }, true, none},
      {15, [] {}, [] { return TextHandle(); }, true, none},
      {17, [&] { SetThreadHTTPSocket(slot.ref()); }, [&] { return slot.reply(); }, false, html(false)},
      {21, [] {}, [] { return TextHandle(); }, false, html(false)},
      {24, [] {}, [] { return TextHandle(); }, false, html(true)},
  };
  // The PDF media: a file, by fax and by e-mail.
  for (int16_t medium : {22, 25, 27})
    cases.push_back({medium, [&] {
                       std::remove(pdf.c_str());
                       SetPdfPresetName(pdf);
                     }, [&] { return CommandOutput("pdftotext -layout " + pdf + " - 2>&1"); }, false,
                     [&](const std::string&) {
                       // Both pictures, each at its pixel size (the listing's
                       // type, width and height; the table's picture has its
                       // alpha as a soft mask).
                       const std::string images = CommandOutput("pdfimages -list " + pdf + " 2>&1");
                       std::vector<std::string> listed;
                       std::istringstream lines(images);
                       for (std::string line; std::getline(lines, line);) {
                         std::istringstream fields(line);
                         std::string page, num, type, width, height;
                         if (fields >> page >> num >> type >> width >> height && type == "image")
                           listed.push_back(width + "x" + height);
                       }
                       EXPECT_EQ(listed, (std::vector<std::string>{"2x3", "1x1"})) << images;
                     }});
  // The statistics rows are switched on: only the screen shows them.
  M4BlockSetInt(GetThreadCompno(), "ModuleBlock", "ReportStatistics", 1);
  for (const Case& c : cases) {
    record rc(NameToVc(ggp, "RcVc"));
    rc.set_cstring("repname", "SalesRn");
    rc.set_integer("Media", c.medium);
    SetThreadReportCriteria(&rc);
    SetMedia(c.medium);
    DisposeThreadScrTxtH();
    c.before();
    TwoColumnReport();
    const std::string shown = c.shown();
    const size_t alpha = shown.find("Alpha");
    const size_t beta = shown.find("Beta");
    EXPECT_NE(alpha, std::string::npos) << "medium " << c.medium << ":\n" << shown;
    EXPECT_NE(beta, std::string::npos) << "medium " << c.medium << ":\n" << shown;
    if (alpha != std::string::npos && beta != std::string::npos) {
      EXPECT_LT(alpha, beta) << "medium " << c.medium << ":\n" << shown;
    }
    if (!c.dataOnly) {
      EXPECT_NE(shown.find("Head left"), std::string::npos) << "medium " << c.medium << ":\n" << shown;
    }
    EXPECT_EQ(shown.find("DB Transactions") != std::string::npos, c.medium == 6)
        << "medium " << c.medium << ":\n" << shown;
    {
      SCOPED_TRACE("medium " + std::to_string(c.medium));
      c.pictures(shown);
    }
    SetThreadReportCriteria(nullptr);
    SetThreadReportWindow(0);
  }
}

// A cell's text style reaches the HTML markup (local and played from a
// received stream), the PDF's fonts and the printer's texts, for each
// face.
TEST_F(Media, ATextStyleReachesTheHtmlMarkupThePdfFontsAndThePrinter) {
  struct Case {
    int16_t face;
    const char* css;
    const char* pdfFont;
  } cases[] = {
      {0, "font-family:'Helvetica';font-size:14pt", "Helvetica "},
      {1, "font-family:'Helvetica';font-size:14pt;font-weight:bold", "Helvetica-Bold "},
      {2, "font-family:'Helvetica';font-size:14pt;font-style:italic", "Helvetica-Oblique"},
      {3, "font-family:'Helvetica';font-size:14pt;font-weight:bold;font-style:italic", "Helvetica-BoldOblique"},
  };
  for (const Case& c : cases) {
    m4style* style = NewStyle();
    style->LinuxFont.copyc("Helvetica");
    style->LinuxSize = 14;
    style->LinuxFace = c.face;
    auto styledReport = [&] {
      SetThreadRepCancel(0);
      QslStartReportJob("Styled");
      HdEnd();
      StartFormat(15);
      OutCell cell;
      cell.style = style;
      OutStr(cell, "Alpha");
      End2Format();
      End2Job();
    };
    const std::string span = std::string("<span style=\"") + c.css + "\">Alpha</span>";
    record rc(NameToVc(ggp, "RcVc"));
    rc.set_cstring("repname", "StyledRn");
    rc.set_integer("Media", 24);
    SetThreadReportCriteria(&rc);
    DisposeThreadScrTxtH();
    styledReport();
    EXPECT_NE(TextHandle().find(span), std::string::npos) << c.face << ": " << TextHandle();

    // Written for a client and played there on the same medium.
    g_sent.clear();
    SetReportStream(ReportStream{5, 0, 0});
    (void)SetROSendSink(Capture);
    styledReport();
    (void)SetROSendSink(nullptr);
    SetReportStream(ReportStream{});
    DisposeThreadScrTxtH();
    int32_t version = 2;
    DoRepObj(g_sent.data(), int(g_sent.size()), nullptr, &version);
    EXPECT_NE(TextHandle().find(span), std::string::npos) << c.face << " played: " << TextHandle();

    const std::string pdf = folder.file("styled.pdf");
    std::remove(pdf.c_str());
    SetPdfPresetName(pdf);
    SetMedia(22);
    styledReport();
    const std::string fonts = CommandOutput("pdffonts " + pdf + " 2>&1");
    EXPECT_NE(fonts.find(c.pdfFont), std::string::npos) << c.face << ":\n" << fonts;

    // Recorded for the printer and printed at the job's end.
    const OSPrintShell keptShell = gOSPrintShell;
    g_paper.clear();
    gOSPrintShell = PaperShell();
    rc.set_integer("Media", 1);
    SetMedia(1);
    styledReport();
    gOSPrintShell = keptShell;
    EXPECT_NE(g_paper.find("Alpha in Helvetica 14 face " + std::to_string(c.face)), std::string::npos)
        << c.face << ":\n" << g_paper;
    SetThreadReportCriteria(nullptr);
    DisposeStyle(style);
  }
}

// The statistics rows under a screen report: the database writes the
// report made and its seconds, after a grey divider; none while the
// switch is off. A report with its header left open by the job start
// counts from its own start too.
TEST_F(Media, AScreenReportEndsWithItsStatisticsWhenSwitchedOn) {
  FileDesc2* reg = NameToVc(ggp, "RcVc");
  for (int on : {1, 0}) {
    M4BlockSetInt(GetThreadCompno(), "ModuleBlock", "ReportStatistics", on);
    record written(reg);
    written.set_cstring("repname", ("Before" + std::to_string(on)).c_str());
    ASSERT_TRUE(RecordInsert(reg, written.get_dpr()));  // before the job: not counted
    record rc(reg);
    rc.set_cstring("repname", "SalesRn");
    rc.set_integer("Media", 6);
    SetThreadReportCriteria(&rc);
    SetMedia(6);
    QslStartReportNoHeaderJob("Sales");
    for (const char* name : {"One", "Two"}) {
      record row(reg);
      row.set_cstring("repname", (std::string(name) + std::to_string(on)).c_str());
      ASSERT_TRUE(RecordInsert(reg, row.get_dpr()));
    }
    StartFormat(15);
    OutStr(OutCell{}, "Alpha");
    End2Format();
    int wn = 0;
    for (int w = 1; w <= 100; w++)
      if (WindowOpen(w) && WindowIsNamedClass(short(w), "RepWClass")) wn = w;
    ASSERT_GT(wn, 0);
    End2Job();
    const std::vector<std::string> lines = ScreenReportLines(wn);
    SCOPED_TRACE(::testing::PrintToString(lines));
    if (!on) {
      EXPECT_EQ(lines, (std::vector<std::string>{"Alpha"}));
    } else {
      ASSERT_EQ(lines.size(), 4u);
      EXPECT_EQ(lines[0], "Alpha");
      EXPECT_EQ(lines[1], "");  // the divider
      EXPECT_EQ(lines[2], "DB Transactions\t2");
      EXPECT_EQ(lines[3].rfind("Seconds\t", 0), 0u);
      const std::string seconds = lines[3].substr(8);
      EXPECT_FALSE(seconds.empty());
      EXPECT_EQ(seconds.find_first_not_of("0123456789.,"), std::string::npos);
      const std::vector<ScreenRepRow>& rows = ScreenRepRows(wn);
      bool at400 = false;
      for (const ScreenRepRow& r : rows)
        if (r.text == "2") at400 = r.column == 400;
      EXPECT_TRUE(at400);
    }
    SetThreadReportCriteria(nullptr);
    SetThreadReportWindow(0);
    WClose(short(wn), 1);
  }
}

// With HTML reports on, a report for the screen (medium 6) is written as
// the HTML screen's markup into the thread's text, which the report window
// shows, its texts escaped, and the window keeps no drawn rows; with them
// off the rows are drawn as ever. The job of a document preview window
// stays on the screen medium either way.
TEST_F(Media, HtmlReportsTurnTheScreenIntoTheHtmlScreenExceptForADocumentPreview) {
  const uint8_t kept = gbasep->sw.htmlReports;
  for (int on : {0, 1}) {
    SCOPED_TRACE(on);
    gbasep->sw.htmlReports = uint8_t(on);
    SetMedia(6);
    EXPECT_EQ(CurrentMedia(), on ? 24 : 6);
    SetThreadRepCancel(0);
    QslStartReportNoHeaderJob("Sales");
    StartFormat(15);
    OutStr(OutCell{}, "Harbour <Supplies>");
    End2Format();
    int wn = 0;
    for (int w = 1; w <= 100; w++)
      if (WindowOpen(w) && WindowIsNamedClass(short(w), "RepWClass")) wn = w;
    ASSERT_GT(wn, 0);
    End2Job();
    const std::string html = TextHandle();
    if (on) {
      EXPECT_NE(html.find("<div"), std::string::npos) << html;
      EXPECT_NE(html.find("Harbour &lt;Supplies&gt;"), std::string::npos) << html;
      EXPECT_EQ(html.find("<Supplies>"), std::string::npos) << html;
      EXPECT_TRUE(ScreenReportLines(wn).empty());
    } else {
      EXPECT_EQ(html, "");
      EXPECT_EQ(ScreenReportLines(wn), (std::vector<std::string>{"Harbour <Supplies>"}));
    }
    SetThreadReportWindow(0);
    WClose(short(wn), 1);
    DisposeThreadScrTxtH();
  }
  // The preview window's job: the screen stays the screen.
  WindowBeginDef("DocPreWClass", 0, "Preview", "");
  EndWindowDef();
  const int preview = WOpen("DocPreWClass", nullptr, 0, 0, nullptr);
  const int report = WOpen("RepWClass", nullptr, 0, 0, nullptr);
  ASSERT_GT(preview, 0);
  ASSERT_GT(report, 0);
  SetMedia(6);
  for (int16_t shown : {int16_t(preview), int16_t(report), int16_t(0), int16_t(-1)}) {
    ThreadPrintJob().PreviewWindow = shown;
    EXPECT_EQ(CurrentMedia(), shown == preview ? 6 : 24) << shown;
  }
  ThreadPrintJob().PreviewWindow = 0;
  gbasep->sw.htmlReports = kept;
}

// A document picture played on the screen is drawn into the window being
// drawn: a bitmap fitted into its rectangle, a stored picture holding a
// bitmap as that bitmap, one that does not decode as its placeholder frame,
// a picture by number at its place in the preview window (the origin taken
// off) at its size.
TEST_F(Media, DocumentPicturesPlayedOnTheScreenDrawIntoTheWindow) {
  const std::vector<uint8_t> table = PictureTable();
  OSSetPictureTable(table.data(), table.size());
  enum Kind { kBitmap, kStored, kUndecoded, kNumbered };
  struct Case {
    Kind kind;
    const char* drawn;
    std::vector<int> rect;
  } cases[] = {{kBitmap, "OSDisplayImageInRect", {10, 20, 60, 90}},
               {kStored, "OSDisplayImageInRect", {10, 20, 60, 90}},
               {kUndecoded, "FrameM4Rect", {10, 20, 61, 91}},
               {kNumbered, "OSDisplayImageInRect", {10 - 4, 20 - 5, 10 - 4 + 3, 20 - 5 + 2}}};
  for (const Case& c : cases) {
    record rc(NameToVc(ggp, "RcVc"));
    rc.set_cstring("repname", "DocRn");
    rc.set_integer("Media", 6);
    SetThreadReportCriteria(&rc);
    handle_dummy_struct* data = nullptr;
    if (c.kind == kUndecoded) AddAreaToHandle(&data, "no picture", 10);
    else AddAreaToHandle(&data, kBmp, int(sizeof kBmp));
    ValRect rect{};
    FloatToVal(10, &rect.t);
    FloatToVal(20, &rect.l);
    FloatToVal(60, &rect.b);
    FloatToVal(90, &rect.r);
    g_sent.clear();
    SetReportStream(ReportStream{5, 0, 0});
    (void)SetROSendSink(Capture);
    if (c.kind == kBitmap) PrintBMP(data, rect, 0, 6);
    else if (c.kind == kStored || c.kind == kUndecoded) PrintPICT(data, rect, 0, 6);
    else DocPictAtOffSet(kTablePicture, 20, 10);
    ROFlush(ThreadRepObjArea(), 0);
    (void)SetROSendSink(nullptr);
    SetReportStream(ReportStream{});
    m4free(data);
    ASSERT_FALSE(g_sent.empty());

    // The picture is on the page the preview shows.
    ThreadDocReplayJob().docPreviewPage = ThreadDocReplayJob().docPageCount = 1;
    SetThreadRepCancel(0);
    std::vector<OSDrawCall> calls;
    SetOSDrawSink([&](const OSDrawCall& call) { calls.push_back(call); });
    const int16_t savedWn = GetThreadgWn();
    SetThreadgWn(7);
    PrintJobArea& job = ThreadPrintJob();
    if (c.kind == kNumbered) {
      job.PreviewWindow = 7;
      job.OriginX = 5;
      job.OriginY = 4;
    }
    int32_t version = 2;
    DoRepObj(g_sent.data(), int(g_sent.size()), nullptr, &version);
    job.PreviewWindow = 0;
    job.OriginX = job.OriginY = 0;
    SetThreadgWn(savedWn);
    SetOSDrawSink(nullptr);
    bool found = false;
    for (const OSDrawCall& call : calls)
      if (call.kind == c.drawn && call.wn == 7 && call.points == c.rect) found = true;
    EXPECT_TRUE(found) << c.drawn << " " << calls.size();
    SetThreadReportCriteria(nullptr);
  }
}

}  // namespace media_test
