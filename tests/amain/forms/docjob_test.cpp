// A document job on the screen records its pages and hands them to a
// preview window (or drops them when the window was closed meanwhile);
// CREATEANDATTACHPDF's idle step attaches each temporary PDF made to the
// record it holds, under the source record's name.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "amain/commands/cmdfixture.h"
#include "amain/records/dbfixture.h"
#include "platform/osdraw.h"
#include "platform/osprint.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "base/m4langstate.h"
#include "base/m4runmodes.h"
#include "forms/g4runs.h"
#include "records/m4companies.h"
#include "testenv.h"
#include "formstest.h"
#include "forms/g4style.h"
#include "forms/g4docjob.h"
#include "forms/g4docpre.h"
#include "forms/g4docprint.h"
#include "forms/g4docstate.h"
#include "forms/g4formpict.h"
#include "forms/g4pdf.h"
#include "output/r4docout.h"
#include "output/r4jobarea.h"
#include "output/r4media.h"
#include "output/r4repobj.h"
#include "output/r4repprint.h"
#include "output/r4replaystate.h"
#include "records/m4record.h"
#include "wire/c4writers.h"
#include "winmgr/w4window.h"

namespace {

using namespace dbfixture;

constexpr const char kPreviewUnit[] =
    "WINDOW DocPreWClass BEGIN WINDOWBEGIN(\"Preview\", DocPreWClass, 0, \"\"); SETWRECT(0, 0, 700, 500); "
    "USEVIEW(RcVc); EndWindow; END;\n";

class DocJob : public CmdTest {
 protected:
  void SetUp() override {
    CmdTest::SetUp();
    LoadUnits(kPreviewUnit);
    ThreadDocState()->SendPreview = 0;
  }
  void TearDown() override {
    SetMedia(kMediaExportFile);
    CmdTest::TearDown();
  }
  // A preview job of two pages; the window it opened.
  static int TwoPages(bool closeFirst) {
    EXPECT_TRUE(DocStartJob(0, "Invoice 7", "", "", true, false));
    EXPECT_EQ(CurrentMedia(), 6);
    const int w = ThreadPrintJob().PreviewWindow;
    EXPECT_GT(w, 0);
    EXPECT_TRUE(ThreadPrintJob().recordToArea);
    for (int page = 0; page < 2; page++) {
      DocStartPage("");
      DocEndPage();
    }
    if (closeFirst) WClose(short(w), 1);
    DocEndJob(0);
    return w;
  }
  // What a paint of preview window w draws: its texts, boxes (the top of
  // the highest) and lines.
  struct Drawn {
    std::string texts;
    int boxes = 0, lines = 0, lowestBoxTop = 1 << 20;
    std::vector<int> imageTops;
  };
  static Drawn Paint(int w) {
    Drawn d;
    SetOSDrawSink([&](const OSDrawCall& c) {
      if (c.depth != 0) return;
      if (!c.text.empty()) d.texts += "[" + c.text + "]";
      if (c.kind == "FillM4Rect" && c.points.size() >= 4) {
        d.boxes++;
        d.lowestBoxTop = std::min(d.lowestBoxTop, c.points[0]);
      }
      if (c.kind == "LineM4To") d.lines++;
      if (c.kind == "OSDisplayImageInRect" && !c.points.empty()) d.imageTops.push_back(c.points[0]);
    });
    UpDocPre(short(w));
    SetOSDrawSink(OSDrawSink());
    return d;
  }
};

TEST_F(DocJob, APreviewJobHandsItsPagesToTheWindowAndGivesTheAreaBack) {
  m4area* own = ThreadRepObjArea();
  const int w = TwoPages(false);
  EXPECT_EQ(ThreadRepObjArea(), own);
  EXPECT_FALSE(ThreadPrintJob().recordToArea);
  EXPECT_EQ(ThreadPrintJob().savedOutArea, nullptr);
  EXPECT_FALSE(ThreadDocReplayJob().docJobRunning);
  int current = 0, count = 0;
  GetDocPrePages(short(w), &current, &count);
  EXPECT_EQ(current, 1);
  EXPECT_EQ(count, 2);
  EXPECT_FALSE(DocPreStream(short(w)).empty());

  // The window closed before the job ended: the recording is dropped and
  // the thread's own area is back.
  const int closed = TwoPages(true);
  EXPECT_FALSE(WindowOpen(closed));
  EXPECT_EQ(ThreadRepObjArea(), own);
  EXPECT_FALSE(ThreadPrintJob().recordToArea);
}

// Painting a preview replays its pages and draws only the one it shows,
// in window coordinates (the origin taken off): a text area, a bar code's
// bars as boxes, a line, a picture; a page-sum row only on its own page.
TEST_F(DocJob, APreviewPaintsTheTextBoxesAndLinesOfTheShownPageOnly) {
  InstallRepWinSeams();
  m4style plain, bars;
  bars.BarcodeType = 3;
  ThreadDocState()->LabelCols = ThreadDocState()->LabelRows = 1;
  ASSERT_TRUE(DocStartJob(0, "Invoice 7", "", "", true, false));
  const int w = ThreadPrintJob().PreviewWindow;
  ASSERT_GT(w, 0);
  const std::string first[] = {"first page"}, second[] = {"second page"}, sum[] = {"sum on 2"},
                    ean[] = {"400638133393"};
  m4val width{};
  SetM4IntVal(&width, 1);
  DocStartPage("");
  FFA2(first, 1, formstest::Rect(40, 60, 60, 300), plain, 0, nullptr, 0, 1, 0, 0, 4, "", "");
  FFA2(sum, 1, formstest::Rect(70, 60, 90, 300), plain, 0, nullptr, 0, 1, 0, 2, 6, "", "");
  FFA2(ean, 1, formstest::Rect(100, 60, 160, 300), bars, 0, nullptr, 0, 1, 0, 0, 4, "", "");
  PsDrawLine(formstest::Rect(200, 60, 200, 300), width, false);
  const char picture[] = "\x89PNG picture bytes";
  handle_dummy_struct* image = M4HandleFromMem(picture, int(sizeof picture));
  PrintBMP(image, formstest::Rect(250, 60, 300, 120), 0, 6);
  m4free(image);
  DocEndPage();
  DocStartPage("");
  FFA2(second, 1, formstest::Rect(40, 60, 60, 300), plain, 0, nullptr, 0, 1, 0, 0, 4, "", "");
  FFA2(sum, 1, formstest::Rect(70, 60, 90, 300), plain, 0, nullptr, 0, 1, 0, 2, 6, "", "");
  DocEndPage();
  DocEndJob(0);
  const int top = WindowDesc(short(w))->contentRect.top;
  const Drawn one = Paint(w);
  EXPECT_NE(one.texts.find("first page"), std::string::npos) << one.texts;
  EXPECT_EQ(one.texts.find("second page"), std::string::npos) << one.texts;
  EXPECT_EQ(one.texts.find("sum on 2"), std::string::npos) << one.texts;
  EXPECT_EQ(one.boxes, 30);  // EAN-13: 30 bars
  EXPECT_EQ(one.lowestBoxTop, 100 + top);
  EXPECT_EQ(one.lines, 1);
  EXPECT_EQ(one.imageTops, std::vector<int>{250 + top});
  DocPreBrowse(short(w), 1);
  const Drawn two = Paint(w);
  EXPECT_NE(two.texts.find("second page"), std::string::npos) << two.texts;
  EXPECT_NE(two.texts.find("sum on 2"), std::string::npos) << two.texts;
  EXPECT_EQ(two.texts.find("first page"), std::string::npos) << two.texts;
  EXPECT_EQ(two.boxes, 0);
  EXPECT_TRUE(two.imageTops.empty());
  EXPECT_EQ(ThreadPrintJob().PreviewWindow, w);
}

// EPS and PICT pictures are rendered in the preview: an EPS picture
// unscaled on its target's bottom-left corner, a PICT file (its 512-byte
// header skipped) and PICT data in their boxes; a malformed EPS shows the
// placeholder, a frame and its two diagonals.
TEST_F(DocJob, APreviewDrawsEpsAndPictPicturesRendered) {
  InstallRepWinSeams();
  LogCapture log;
  ThreadDocState()->LabelCols = ThreadDocState()->LabelRows = 1;
  TempFolder data;
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(data.path().c_str()), 0);
  const std::string pict = ReadWholeFile(std::string(TARNO_SOURCE_DIR) + "/tests/data/forms/halves.pict");
  ASSERT_GT(pict.size(), 512u);
  const std::string eps =
      "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 48 24\n1 0 0 setrgbcolor 0 0 48 24 rectfill\n";
  ASSERT_EQ(mkdir("Pictures", 0700), 0);
  WriteFile("Pictures/halves.pict", pict);
  WriteFile("Pictures/red.eps", eps);
  ASSERT_TRUE(DocStartJob(0, "Pictures", "", "", true, false));
  const int w = ThreadPrintJob().PreviewWindow;
  ASSERT_GT(w, 0);
  DocStartPage("");
  IntPicture("Pictures/red.eps", formstest::Rect(100, 60, 200, 300), 0, 6);
  IntPicture("Pictures/halves.pict", formstest::Rect(220, 60, 240, 100), 0, 6);
  handle_dummy_struct* bare = M4HandleFromMem(pict.data() + 512, int(pict.size() - 512));
  PrintPICT(bare, formstest::Rect(260, 60, 280, 100), 0, 6);
  m4free(bare);
  const std::string bad = "%!PS-Adobe-3.0 EPSF-3.0\n0 0 10 10 rectfill\n";
  handle_dummy_struct* badEps = M4HandleFromMem(bad.data(), int(bad.size()));
  PrintEPSF(badEps, nullptr, formstest::Rect(300, 60, 320, 100), ValRect{}, 0, 6);
  m4free(badEps);
  DocEndPage();
  DocEndJob(0);
  ASSERT_EQ(chdir(saved), 0);
  const int top = WindowDesc(short(w))->contentRect.top;
  const Drawn d = Paint(w);
  EXPECT_EQ(d.imageTops, (std::vector<int>{176 + top, 220 + top, 260 + top})) << log.text();
  EXPECT_EQ(d.lines, 2);
  EXPECT_EQ(log.count("Preview: an EPS picture without its header or a sound bounding box is refused"), 1)
      << log.text();
}

// A server's preview job as its client receives it: the stream opens the
// preview window here, its items become the window's pages (not drawn
// while they arrive) and a paint draws the page shown.
TEST_F(DocJob, APreviewJobReceivedAsAStreamFillsItsWindow) {
  InstallRepWinSeams();
  m4style plain;
  const std::string first[] = {"first page"}, second[] = {"second page"};
  // What a serving thread sends, made here into a side area.
  PrintJobArea& job = ThreadPrintJob();
  StartJobRecording(job);
  job.recordToArea = true;
  SetMedia(1);
  ASSERT_TRUE(DocStartJob(0, "Invoice 7", "", "", true, false));
  for (const std::string* text : {first, second}) {
    DocStartPage("");
    FFA2(text, 1, formstest::Rect(40, 60, 60, 300), plain, 0, nullptr, 0, 1, 0, 0, 4, "", "");
    DocEndPage();
  }
  m4area* a = ThreadRepObjArea();
  ROSendROCmd(a, kRODocEndJob);
  for (int i = 0; i < 4; i++) ROSendStrm(a, hstring());
  ROSendInt(a, 0);
  ROEndSeq(a);
  job.recordToArea = false;
  m4area* sent = EndJobRecording(job);
  hstring bytes;
  M4AreaToHStr(sent, bytes);
  FreeM4Area(sent);
  SetMedia(kMediaExportFile);

  std::vector<OSDrawCall> whileArriving;
  SetOSDrawSink([&](const OSDrawCall& c) {
    if (!c.text.empty()) whileArriving.push_back(c);
  });
  unsigned char cancelled = 0;
  int32_t version = 0;
  DoRepObj(bytes.data(), bytes.length(), &cancelled, &version);
  SetOSDrawSink(OSDrawSink());
  EXPECT_EQ(cancelled, 0);
  EXPECT_TRUE(whileArriving.empty());
  const int w = ThreadPrintJob().PreviewWindow;
  ASSERT_GT(w, 0);
  int current = 0, count = 0;
  GetDocPrePages(short(w), &current, &count);
  EXPECT_EQ(current, 1);
  EXPECT_EQ(count, 2);
  const Drawn shown = Paint(w);
  EXPECT_NE(shown.texts.find("first page"), std::string::npos) << shown.texts;
  EXPECT_EQ(shown.texts.find("second page"), std::string::npos) << shown.texts;
}

// A printer job records its pages and prints them into its paper job
// when it ends: the panel once, no page on paper before the end, every
// page at the end, and the thread's own area back.
int g_printBegun = 0, g_printEnded = 0, g_pagesAtEnd = -1;

TEST_F(DocJob, APrinterJobRecordsItsPagesAndPrintsThemAtItsEnd) {
  const OSPrintShell kept = gOSPrintShell;
  g_printBegun = g_printEnded = 0;
  gOSPrintShell.begin = [](const OSPrintRecord&, const std::string&, bool, double* w, double* h) {
    g_printBegun++;
    *w = 595;
    *h = 842;
    return true;
  };
  gOSPrintShell.newPage = [] {};
  gOSPrintShell.end = [] {
    g_printEnded++;
    g_pagesAtEnd = PrintPagesDone();
    return true;
  };
  m4area* own = ThreadRepObjArea();
  SetMedia(1);
  ASSERT_TRUE(DocStartJob(0, "Invoice 7", "", "", false, false));
  EXPECT_TRUE(ThreadPrintJob().recordToArea);
  for (int page = 0; page < 3; page++) {
    DocStartPage("");
    DocGrayText(1);
    DocEndPage();
  }
  EXPECT_EQ(PrintPagesDone(), 0);
  DocEndJob(0);
  EXPECT_EQ(g_printBegun, 1);
  EXPECT_EQ(g_printEnded, 1);
  EXPECT_EQ(g_pagesAtEnd, 3);
  EXPECT_FALSE(PrintJobOpen());
  EXPECT_FALSE(OSPrintBusy());
  EXPECT_EQ(ThreadRepObjArea(), own);
  EXPECT_FALSE(ThreadPrintJob().recordToArea);
  EXPECT_EQ(ThreadPrintJob().savedOutArea, nullptr);
  EXPECT_FALSE(ThreadDocReplayJob().docJobRunning);
  gOSPrintShell = kept;
}

// A document printed for a client runs in its company's language; the
// thread's own language comes back afterwards. A local print keeps the
// thread's language.
TEST_F(DocJob, ADocumentForAClientRunsInItsCompanysLanguage) {
  LoadUnits(
      "GLOBAL PROCEDURE DoLang(RECORD RcVc rc, RECORD CUVc c) BEGIN LogText(0, \"document language \" & "
      "CURRENTLANGUAGE & \" for \" & c.Code); END;\n");
  CompanyEntry* entry = CompanyEntryOf(GetThreadCompno());
  ASSERT_NE(entry, nullptr);
  const std::string kept = entry->langCode;
  entry->langCode = "LIT";
  m4LangState own;
  SaveLanguageState(&own);
  m4LangState english = own;
  std::snprintf(english.langCode, sizeof english.langCode, "%s", "ENG");
  RestoreLanguageState(&english, false);
  const ReportRecordState before = ThreadReportRecord();
  ReportRecordState document = before;
  document.repname = "Lang";
  SetThreadReportRecord(document);
  SetThreadReportCriteria(nullptr);
  SetMedia(kMediaExportFile);
  const std::string log = ReadWholeFile("tarno.log");

  SetServingClient(true);
  EXPECT_TRUE(Do_PrintDocument(cu, Customer("C1", "Client's"), false, false));
  SetServingClient(false);
  EXPECT_STREQ(CurrentLangState()->langCode, "ENG");
  EXPECT_TRUE(Do_PrintDocument(cu, Customer("C2", "Local"), false, false));
  const std::string added = ReadWholeFile("tarno.log").substr(log.size());
  EXPECT_NE(added.find("document language LIT for C1"), std::string::npos) << added;
  EXPECT_NE(added.find("document language ENG for C2"), std::string::npos) << added;

  entry->langCode = kept;
  RestoreLanguageState(&own, false);
  SetThreadReportRecord(before);
}

class PdfAttach : public DbTest {
 protected:
  void TearDown() override {
    gFormAttachHooks = FormAttachHooks{};
    SetPdfTempCounter(0);
    DbTest::TearDown();
  }
};

std::vector<std::pair<std::string, std::string>>* g_pdfAttached = nullptr;
int32_t g_pdfAttachedTo = 0;

TEST_F(PdfAttach, EachIdleStepAttachesOneTemporaryFileUnderTheSourcesNameLastFirst) {
  std::vector<std::pair<std::string, std::string>> attached;
  g_pdfAttached = &attached;
  gFormAttachHooks.attach = [](const std::string& path, FileDesc2* reg, const void* image, int,
                              const std::string& name) {
    record r(reg);
    r.copy(const_cast<void*>(image));
    g_pdfAttachedTo = r.get_long("SerNr");
    g_pdfAttached->emplace_back(path, name);
    return true;
  };
  Rec source(orv), target(orv);
  FillOrder(source, 7);
  FillOrder(target, 8);
  // No document name: nothing printed, but the records are held and the
  // numbering starts.
  EXPECT_FALSE(CreateAndAttachPdf(orv, source.p(), orv, target.p(), nullptr, ""));
  EXPECT_EQ(PdfTempCounter(), 1);
  EXPECT_EQ(ThreadDocState()->PdfTempFile, 1);
  // As after two documents: file 2 on the first step, file 1 (without a
  // number in its name) on the second, which ends the numbering.
  SetPdfTempCounter(3);
  AttachTempPdfs();
  ASSERT_EQ(attached.size(), 1u);
  EXPECT_EQ(attached[0].first, "tmp/temp2.pdf");
  EXPECT_EQ(PdfTempCounter(), 2);
  AttachTempPdfs();
  ASSERT_EQ(attached.size(), 2u);
  EXPECT_EQ(attached[1].first, "tmp/temp1.pdf");
  const std::string& two = attached[0].second;
  const std::string& one = attached[1].second;
  EXPECT_TRUE(one.size() > 6 && one.compare(one.size() - 6, 6, " 7.pdf") == 0) << one;
  EXPECT_EQ(two, one.substr(0, one.size() - 4) + "-2.pdf");
  EXPECT_EQ(g_pdfAttachedTo, 8);
  EXPECT_EQ(PdfTempCounter(), 0);
  EXPECT_EQ(ThreadDocState()->PdfTempFile, 0);
  // Nothing held any more: a further count attaches nothing.
  SetPdfTempCounter(2);
  AttachTempPdfs();
  EXPECT_EQ(attached.size(), 2u);
  // A count of 1 (no document printed) frees the records at once.
  EXPECT_FALSE(CreateAndAttachPdf(orv, source.p(), orv, target.p(), nullptr, ""));
  AttachTempPdfs();
  EXPECT_EQ(attached.size(), 2u);
  EXPECT_EQ(PdfTempCounter(), 0);
  EXPECT_EQ(ThreadDocState()->PdfTempFile, 0);
  g_pdfAttached = nullptr;
}

}  // namespace
