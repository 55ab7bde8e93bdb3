// Page layout on the local media: the PC text printer's page as the bytes
// its port receives, page breaks with recorded footers and page headers,
// column positions right to left, the stored printer settings, the style
// cache, the default export names and the HTML attached to a record.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "accounting/a4specnames.h"
#include "platform/osmainthread.h"
#include "amain/records/dbfixture.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "engine/d4slots.h"
#include "base/m4thread.h"
#include "commands/w4shell.h"
#include "records/m4blocks.h"
#include "defs/d8lang.h"
#include "forms/g4docstate.h"
#include "forms/g4style.h"
#include "links/l4rlinks.h"
#include "output/r4attachhtml.h"
#include "output/r4exmedium.h"
#include "output/r4jobarea.h"
#include "output/r4media.h"
#include "output/r4outops.h"
#include "output/r4prsettings.h"
#include "output/r4styles.h"
#include "records/m4record.h"
#include "values/m4val.h"

namespace pagelayout_test {

std::string Text(int n) {
  hstring h;
  HSetStr(h, n);
  return h.data() ? std::string(h.data(), size_t(h.length())) : std::string();
}

// A PC-printer line as the port gets it: struck twice, then the line feed.
std::string PcLine(const std::string& cells) { return cells + "\r" + cells + "\r\n"; }

// Cells 1 to 120 with texts placed from a cell on, trailing blanks off.
std::string Cells(std::initializer_list<std::pair<int, std::string>> texts) {
  std::string line(120, ' ');
  for (const auto& [cell, text] : texts) line.replace(size_t(cell - 1), text.size(), text);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

class LocalPages : public testing::Test {
 protected:
  void TearDown() override {
    SetMedia(kMediaExportFile);
    SetThreadRepCancel(0);
    SetupPrintJobArea(&ThreadPrintJob());
  }
};

TEST_F(LocalPages, PcPrinterPageWithHeaderRowsAndDividers) {
  const std::string port = testing::TempDir() + "pcprinter.txt";
  std::remove(port.c_str());
  { std::ofstream(port.c_str()); }
  glDoc2Type* doc = ThreadDocState();
  doc->Port[0] = static_cast<unsigned char>(port.size());
  std::memcpy(doc->Port + 1, port.data(), port.size());
  SetMedia(10);
  QslStartReportJob("Sales");
  HdLeft(0, "Left");
  HdRight(0, "Right");
  // A header line past the table is cut to its last line.
  HdLeft(40, "Nine");
  HdEnd();
  StartFormat(15);
  OpM42c(0, nullptr, "abc", false);
  // Right-aligned at 480 with 4 units a character: cells 118 to 120.
  OpM42c(1, nullptr, "xyz", true);
  End2Format();
  StartFormat(15);
  OpM42c(0, nullptr, "first", false);
  // Starting left of what the line holds: the line is printed first.
  OpM42c(0, nullptr, "second", false);
  End2Format();
  Black_Divider(0, 1);
  // A text reaching past cell 255 is cut there.
  StartFormat(15);
  OpM42c(int16_t(1010), nullptr, "edge", false);
  End2Format();
  End2Job();
  EXPECT_EQ(ThreadPrintJob().pageNumber, 1);

  std::ifstream in(port, std::ios::binary);
  const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string right = "Right    " + Text(1533) + "1";
  std::string want = PcLine(Cells({{1, "Left"}, {int(121 - right.size()), right}}));
  for (int line = 1; line < 9; line++) want += "\n";
  want += PcLine(Cells({{1, "Nine"}}));
  want += PcLine(std::string(120, '='));
  want += "\n";
  want += PcLine(Cells({{1, "abc"}, {118, "xyz"}}));
  want += PcLine("first");
  want += PcLine("second");
  want += PcLine(std::string(120, '-'));
  want += "\n";
  want += "\f";
  EXPECT_EQ(got, want);
}

int Count(int16_t accumulator) {
  const m4val v = GetAccumulator(accumulator);
  double d = 0;
  ValToDouble(&v, &d);
  return int(d);
}

// Rows on a printer page (no print layer here: the page bookkeeping only)
// end the page before they reach the recorded footer; the footer is
// output at each page end, at the last one only when asked; the recorded
// page header from page 2 on, or from page 1 when asked. The accumulators
// count the replays.
TEST_F(LocalPages, PageBreaksReplayTheFooterAndPageHeader) {
  struct Case {
    bool footerOnLast, headerOnFirst;
    int footers, headers;
  } cases[] = {{false, false, 3, 3}, {true, true, 4, 4}};
  m4val one;
  SetM4IntVal(&one, 1);
  for (const Case& c : cases) {
    SetMedia(1);
    SetThreadRepCancel(0);
    RpStartJob("Pages");
    ThreadPrintJob().pageBottom = 100;
    StartFooter(20, c.footerOnLast);
    AddToAccumulator(0, one);
    EndFooter();
    StartHeader2(10, c.headerOnFirst);
    AddToAccumulator(1, one);
    EndHeader2();
    // Rows of 15 move 11 points (15 screen pixels) and start a new page
    // once 15 + 20 + yPos reach the bottom: 6 rows a page.
    for (int row = 0; row < 20; row++) {
      StartFormat(15);
      End2Format();
    }
    EXPECT_EQ(ThreadPrintJob().pageNumber, 4);
    DoEndM4Page(true);
    EXPECT_EQ(Count(0), c.footers) << c.footerOnLast;
    EXPECT_EQ(Count(1), c.headers) << c.headerOnFirst;
    End2Job();
    // The job end resets the recordings and totals.
    EXPECT_EQ(ThreadPrintJob().footerHeight, -1);
    EXPECT_TRUE(ThreadPrintJob().footerObjects.empty());
  }
}

// Raw bytes of a handle are a field of the export and text media only; a
// length past the handle's bytes is cut to them.
TEST_F(LocalPages, RawHandlesGoToTheTextMediaButNotTheSpreadsheet) {
  struct Case {
    short media;
    const char* want;
  } cases[] = {{5, "raw\tcell\t"}, {15, "raw\tcell\t"}, {20, "cell\t"}};
  for (const Case& c : cases) {
    DisposeThreadScrTxtH();
    SetMedia(c.media);
    SetThreadRepCancel(0);
    handle_dummy_struct* raw = M4HandleFromMem("raw", 3);
    DoOutHandle(raw, 300);
    m4free(raw);
    OutCell cell;
    DoOutStr(cell, "cell");
    handle_dummy_struct* h = GetThreadScrTxtH();
    const std::string got = h && h != NotLoadedMarker() ? std::string(reinterpret_cast<const char*>(h), size_t(HandleSize(h))) : "";
    EXPECT_EQ(got, c.want) << c.media;
  }
  DisposeThreadScrTxtH();
}

// The menu bar rests from a job's start to its end, also the end of a job
// that leaves nothing on its medium.
TEST_F(LocalPages, TheMenuBarRestsWhileAJobRuns) {
  for (void (*end)() : {DoEndJob, DoEndDestructiveJob}) {
    MenuBarStat(1);
    SetMedia(15);
    DoRpStartJob("menus");
    EXPECT_FALSE(MenuBarOn());
    end();
    EXPECT_TRUE(MenuBarOn());
    DisposeThreadScrTxtH();
  }
}

TEST_F(LocalPages, StyleCodesAndEqualStylesShareOneCachedStyle) {
  const m4style* first = RegisterStyleCode(hstring());
  ASSERT_NE(first, nullptr);
  hstring star;
  star.copyc("*FIRST*");
  EXPECT_EQ(RegisterStyleCode(star), first);
  m4style* a = NewStyle();
  m4style* b = NewStyle();
  a->Code.copyc("Bold");
  b->Code.copyc("Bold");
  a->PdfSize = 10;
  b->PdfSize = 14;
  b->Rotation = 90;
  const m4style* cached = InternStyle(a);
  EXPECT_EQ(InternStyle(b), cached);
  b->WinSize = 9;
  EXPECT_NE(InternStyle(b), cached);
  DisposeStyle(a);
  DisposeStyle(b);
  ClearStyleCache();
  EXPECT_EQ(StyleCacheSize(), 0);
}

using namespace dbfixture;

class PageLayoutDb : public DbTest {
 protected:
  void DeclareTestRegisters() override {
    Declare({{RecordBegin, "RcVc"}, {RecordField, "repname", M4Str, 20}, {RecordField, "critname", M4Str, 20},
             {RecordField, "Media", M4Int}, {RecordField, "Mirrorf", M4Int}, {RecordField, "RecidStr", M4Str, 60},
             {RecordField, "flags[0]", M4Int}, {RecordField, "flags[1]", M4Int},
             {MainKeyBegin, "repname"}, {KeySegment, "repname"}, {EndRecord}});
    Declare({{BlockBegin, "FactoringBlock"}, {RecordField, "Service", M4Int}, {EndBlock}});
    Declare({{RecordBegin, "PageSetupVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Sign", M4Str, 10},
             {RecordField, "Platform", M4Int}, {RecordField, "repname", M4Str, 20},
             {RecordField, "PageSetup", M4Blob}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"},
             {KeyBegin, "repname"}, {KeySegment, "repname"}, {KeyBegin, "Sign"}, {KeySegment, "Sign"},
             {KeySegment, "Platform"}, {KeySegment, "repname"}, {EndRecord}});
  }
  void TearDown() override {
    SetThreadReportCriteria(nullptr);
    SetMedia(kMediaExportFile);
    SetupPrintJobArea(&ThreadPrintJob());
    DbTest::TearDown();
  }
};

TEST_F(PageLayoutDb, ColumnPositionsRightToLeft) {
  record rc(NameToVc(ggp, "RcVc"));
  int16_t table[11] = {0, 480, 0, 0, 0, 0, 0, 0, 0, 0, 480};
  struct Case {
    int mirror;
    int16_t right, column, want;
  } cases[] = {
      {0, 480, 100, 100}, {1, 480, 100, 380}, {1, 960, 100, 760}, {0, 960, 1, 960}, {1, 480, 0, 480}, {1, 480, -1, -1},
  };
  for (const Case& c : cases) {
    rc.set_integer("Mirrorf", int16_t(c.mirror));
    SetThreadReportCriteria(&rc);
    table[10] = c.right;
    EXPECT_EQ(PrScaleCol(table, c.column), c.want) << c.mirror << " " << c.right << " " << c.column;
  }
  // The margins follow the paper: portrait a tenth of its width at the
  // left, landscape 32 and a fortieth of the height at the top.
  PrintJobArea& job = ThreadPrintJob();
  job.pageWidth = 595, job.pageHeight = 842;
  EXPECT_EQ(LeftMargin(1), 59);
  EXPECT_EQ(TopMargin(22), 32);
  job.pageWidth = 842, job.pageHeight = 595;
  EXPECT_EQ(LeftMargin(27), 32);
  EXPECT_EQ(TopMargin(1), 14);
  job.pageWidth = 0, job.pageHeight = 0;
  EXPECT_EQ(LeftMargin(25), 64);
  EXPECT_EQ(RightMargin(6), 26);
  EXPECT_EQ(BottomMargin(2), 0);
}

TEST_F(PageLayoutDb, StoredPrinterSettingsPerReportAndMode) {
  hstring sales, stock;
  sales.copyc("SalesRn");
  stock.copyc("StockRn");
  handle_dummy_struct* bytes = M4HandleFromMem("A4;landscape", 12);
  ASSERT_TRUE(SetRnPrRec(sales, 0, &bytes));
  handle_dummy_struct* other = M4HandleFromMem("Letter", 6);
  ASSERT_TRUE(SetRnPrRec(sales, 0, &other));
  handle_dummy_struct* got = nullptr;
  unsigned char flag = 1;
  GetRnPrRec(sales, 0, &got, &flag);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got), size_t(HandleSize(got))), "Letter");
  EXPECT_EQ(flag, 0);
  // Another report or another mode has none.
  GetRnPrRec(stock, 0, &got, &flag);
  EXPECT_EQ(got, nullptr);
  GetRnPrRec(sales, 2, &got, &flag);
  EXPECT_EQ(got, nullptr);
  m4free(bytes);
  m4free(other);
}

TEST_F(PageLayoutDb, DefaultExportNames) {
  record rc(NameToVc(ggp, "RcVc"));
  struct Case {
    const char* repname;
    const char* given;
    const char* want;
    int service = 0, flag0 = 0, flag1 = 0;
  } cases[] = {
      {"LitVATRegVIEn", "", ".ffdata"},
      {"InvFactEn", "x", "FACIR.DTA"},
      {"SalesEn", "kept.txt", "kept.txt"},
      // The factoring service's second choice is "flags[1]", not the first.
      {"InvFactEn", "", "ELCON.DAT", 2, 0, 1},
      {"InvFactEn", "", "EFKUNDE.DAT", 2, 1, 0},
      {"InvFactEn", "", "Faktur", 6, 0, 1},
      {"InvFactEn", "", "Kunde", 6, 0, 0},
  };
  for (const Case& c : cases) {
    M4BlockSetInt(GetThreadCompno(), "FactoringBlock", "Service", c.service);
    rc.set_integer("flags[0]", int16_t(c.flag0));
    rc.set_integer("flags[1]", int16_t(c.flag1));
    rc.set_cstring("repname", c.repname);
    std::string name = c.given;
    GetSpecFileName(rc, name);
    EXPECT_EQ(name, c.want) << c.repname << " " << c.service << " " << c.flag0 << c.flag1;
  }
  // Without the criteria's script routine no name is proposed.
  rc.set_cstring("critname", "Sales");
  EXPECT_EQ(GetSpecFileNameQSL(&rc), "");
}

std::string g_attachedName;
std::string g_attachedHtml;
bool CaptureAttach(FileDesc2*, const void*, int, const std::string& name, const handle_dummy_struct* data) {
  g_attachedName = name;
  g_attachedHtml.assign(reinterpret_cast<const char*>(data), size_t(HandleSize(const_cast<handle_dummy_struct*>(data))));
  return true;
}

TEST_F(PageLayoutDb, HtmlOfMedium21IsAttachedOnTheMainThread) {
  auto* const saved = gAttachNamedFileHook;
  gAttachNamedFileHook = CaptureAttach;
  record rc(NameToVc(ggp, "RcVc"));
  rc.set_cstring("repname", "SalesRn");
  rc.set_integer("Media", 21);
  SetThreadReportCriteria(&rc);
  RpStartJob("Sales");
  StartFormat(15);
  OpM42c(0, nullptr, "a<b", false);
  End2Format();
  End2Job();
  EndDestructiveJob();
  EXPECT_EQ(GetThreadScrTxtH(), nullptr);
  (void)OSRunMainThreadCalls();
  EXPECT_EQ(g_attachedName, "SalesRn.html");
  EXPECT_NE(g_attachedHtml.find("a&lt;b"), std::string::npos) << g_attachedHtml;
  gAttachNamedFileHook = saved;
}

}  // namespace pagelayout_test
