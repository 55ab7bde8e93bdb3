// Screen reports: rows written by the output interface into the report
// window's row store, their layout into display lines with the line index,
// and running a report from its criteria record (the medium chosen, the
// save dialog of an export file, the printer refused).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/osdesktop.h"
#include "platform/osheadless.h"
#include "platform/oslists.h"
#include "amain/compiler/compfixture.h"
#include "accounting/a4runs.h"
#include "amain/records/dbfixture.h"
#include "base/m4hand.h"
#include "controls/w4control.h"
#include "defs/d8lang.h"
#include "files/f4file.h"
#include "links/l4recid.h"
#include "links/l4rlinks.h"
#include "lists/u4drophilite.h"
#include "qobasm.h"
#include "records/m4dbread.h"
#include "records/m4blockcache.h"
#include "records/m4blocks.h"
#include "records/m4dbwrite.h"
#include "records/m4fields.h"
#include "records/m4hooks.h"
#include "records/m4image.h"
#include "records/m4rows.h"
#include "records/m4record.h"
#include "startup/m4seams.h"
#include "users/m4session.h"
#include "users/u4access.h"
#include "vm/m4execarea.h"
#include "vm/m4valapi.h"
#include "winmgr/w4archive.h"
#include "winmgr/w4close.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4find.h"
#include "commands/w4shell.h"
#include "winmgr/w4htmledit.h"
#include "winmgr/w4master.h"
#include "winmgr/w4linkdata.h"
#include "winmgr/w4linking.h"
#include "platform/osquestion.h"
#include "controls/w4track.h"
#include "lists/u4recdrop.h"
#include "lists/u4rlselect.h"
#include "winmgr/w4chat.h"
#include "output/r4screenlines.h"
#include "output/r4reppaint.h"
#include "output/r4reptrack.h"
#include "output/r4repkeys.h"
#include "output/r4repprint.h"
#include "platform/osdraw.h"
#include "platform/osclipboard.h"
#include "links/l4chatreqs.h"
#include "impex/i4attach.h"
#include "mail/n4attachfile.h"
#include "winmgr/w4title.h"
#include "winmgr/w4attach.h"
#include "links/l4windowdata.h"
#include "winmgr/w4qslfiles.h"
#include "records/m4companies.h"
#include "platform/oslists.h"
#include "winmgr/w4open.h"
#include "winmgr/w4recidopen.h"
#include "winmgr/w4window.h"
#include "accounting/a4runs.h"
#include "accounting/a4runs.h"
#include "output/r4outops.h"
#include "output/r4runreport.h"
#include "output/r4media.h"
#include "output/r4jobarea.h"
#include "engine/d4slots.h"
#include "base/m4thread.h"
#include "base/m4area.h"
#include "compiler/q4hooks.h"
#include "wire/c4events.h"
#include "wire/c4reportobj.h"
#include "wire/c4writers.h"

namespace {

using namespace dbfixture;

constexpr const char kScreenUnits[] =
    "WINDOW RepWClass BEGIN WINDOWBEGIN(\"Report\", RepWClass, 4, \"\"); USEVIEW(RcVc); SETWRECT(20, 40, 420, 440); "
    "EndWindow; END;\n"
    "WINDOW SalRClass BEGIN WINDOWBEGIN(\"Sales\", SalRClass, 6, \"\"); USEVIEW(RcVc); EndWindow; END;\n";

class ScreenRows : public DbTest {
 protected:
  void DeclareTestRegisters() override {
    Declare({{RecordBegin, "RcVc"}, {RecordField, "repname", M4Str, 20}, {RecordField, "Media", M4Int},
             {RecordField, "Scaling", M4Int}, {RecordField, "searchstr", M4Str, 60}, {MainKeyBegin, "repname"}, {KeySegment, "repname"}, {EndRecord}});
  }
  void SetUp() override {
    DbTest::SetUp();
    InstallLayerSeams();
    exec = GetThreadExec();
    if (!exec) exec = NewExecp();
    AllocWindowTable();
    ClearAllWindowDefs();
    ggp->sw.noIdleTasksInUI = 1;
    glCompType* comp = SetUpCompiler();
    std::vector<unsigned char> code;
    ASSERT_EQ(CompileUnitText(exec, comp, kScreenUnits, &code), "");
    qob_ = tmp.file("screen.qob");
    WriteBytes(qob_, QobFileBytes({{"qsl/screen.qsl", std::string(code.begin(), code.end()), 0, 0}}));
    ASSERT_TRUE(MakeQob(qob_.c_str(), 0, exec));
    HeadlessDesktopReset();
    ClearReportRuns();
  }
  void TearDown() override {
    SetThreadReportCriteria(nullptr);
    SetThreadReportWindow(0);
    SetMedia(kMediaExportFile);
    SetThreadRepCancel(0);
    for (int w = 1; w <= 100; w++)
      if (WindowOpen(w)) WClose(short(w), 1);
    Wst().frontWn = Wst().keyWn = 0;
    HeadlessReset();
    ggp->sw.noIdleTasksInUI = 0;
    ClearAllWindowDefs();
    UnmapQob(qob_.c_str());
    DoUnmapFilesOnIdle();
    while (exec->stackSz > 96 && exec->top->type != STYP_DV) Pop_nul(exec);
    ClearReportRuns();
    DbTest::TearDown();
  }
  // A report window with a column table: 0, the right edge 480, and
  // columns 3 and 7 at 100 and 300.
  int Window() {
    const int wn = WOpen("RepWClass", nullptr, 0, 0, nullptr);
    EXPECT_GT(wn, 0);
    WindDesc* d = WindowDesc(wn);
    for (int i = 0; i < 11; i++) d->cra[i] = d->craMirr[i] = -1;
    d->cra[0] = 0;
    d->cra[1] = 480;
    d->cra[3] = 100;
    d->cra[7] = 300;
    d->cra[10] = 480;
    return wn;
  }
  static ScreenRowArgs Text(int32_t line, int16_t column, const std::string& text, int16_t column2 = -1,
                            bool right = false) {
    ScreenRowArgs a;
    a.line = line;
    a.column = column;
    a.column2 = column2;
    a.right = right;
    a.text = text;
    return a;
  }
  glExecType* exec = nullptr;
  std::string qob_;
};

// How a row's columns are stored and its action cut.
TEST_F(ScreenRows, ColumnsAreOrderedAndActionsCut) {
  const int wn = Window();
  struct Case {
    int16_t column, column2;
    bool right;
    int16_t wantColumn, wantColumn2;
  } cases[] = {
      {3, 7, true, 7, 7},    // right-aligned: anchored at the larger
      {7, 3, false, 3, 7},   // left-aligned: starts at the smaller
      {5, -1, true, 5, -1},  // no second column: kept
      {5, 0, false, 5, 0},
  };
  for (const Case& c : cases) ScreenWrite(wn, Text(0, c.column, "x", c.column2, c.right));
  ScreenRowArgs a = Text(0, 0, "y");
  a.action = "ABCDEFGHIJKLMNOPQRSTUVWXY";
  ScreenWrite(wn, a);
  ScreenWrite(0, Text(0, 0, "nowhere"));
  ScreenWrite(101, Text(0, 0, "nowhere"));
  const std::vector<ScreenRepRow>& rows = ScreenRepRows(wn);
  ASSERT_EQ(rows.size(), 5u);
  for (size_t i = 0; i < 4; i++) {
    EXPECT_EQ(rows[i].column, cases[i].wantColumn) << i;
    EXPECT_EQ(rows[i].column2, cases[i].wantColumn2) << i;
  }
  EXPECT_EQ(rows[4].action, "ABCDEFGHIJKLMNOPQRST");
  StartScreenPrint(wn);
  EXPECT_TRUE(ScreenRepRows(wn).empty());
}

// The layout: rows on one written line share a display line unless one
// starts left of the previous one's right edge (then it and every later
// line move down by its row height); header rows keep their place with
// index entries of their own; a row whose column maps to -1 is skipped.
TEST_F(ScreenRows, LayoutMovesOverlappingRowsDown) {
  const int wn = Window();
  ThreadPrintJob().rowHeight = 15;
  ScreenWrite(wn, Text(-500, 0, "Head"));
  ScreenWrite(wn, Text(0, 0, "abc"));        // x 10, right edge 31
  ScreenWrite(wn, Text(0, 3, "right of"));   // x 110: stays
  ScreenWrite(wn, Text(0, 0, "over"));       // x 10 < 166: moves down 15
  ScreenWrite(wn, Text(20, 0, "next"));      // written 20 lower: 15 + 20
  ScreenWrite(wn, Text(20, -1, "unplaced"));  // position -1
  ScreenRowArgs divider;
  divider.line = 37;
  divider.kind = kScreenRowDivider;
  divider.column = 0;
  divider.column2 = 1;
  ScreenWrite(wn, divider);
  RedoRowbreak(wn);
  const std::vector<ScreenRepRow>& rows = ScreenRepRows(wn);
  ASSERT_EQ(rows.size(), 7u);
  std::vector<int32_t> lines;
  for (const ScreenRepRow& r : rows) lines.push_back(r.displayLine);
  EXPECT_EQ(lines, (std::vector<int32_t>{-500, 0, 0, 15, 35, 20, 52}));
  EXPECT_EQ(ScreenRepLineIndex(wn),
            (std::vector<std::pair<int32_t, int32_t>>{{-500, 0}, {0, 1}, {15, 3}, {35, 4}, {52, 6}}));
  EXPECT_EQ(ScreenRepContentHeight(wn), 52);
  EXPECT_EQ(rows[1].width, 18) << "the report font's headless measure";
  EXPECT_EQ(ScreenReportLines(wn), (std::vector<std::string>{"Head", "abc\tright of", "over", "next", ""}));

  // Right to left the test turns round: a row right of the previous one's
  // left edge moves down.
  WindowDesc(wn)->mirrored = 1;
  StartScreenPrint(wn);
  ScreenWrite(wn, Text(0, 3, "a"));  // 480 - 100 + 26 = 406
  ScreenWrite(wn, Text(0, 7, "b"));  // 480 - 300 + 26 = 206: left of 406, stays
  ScreenWrite(wn, Text(0, 0, "c"));  // 506: right of 206, moves down
  RedoRowbreak(wn);
  EXPECT_EQ(ScreenRepRows(wn)[1].displayLine, 0);
  EXPECT_EQ(ScreenRepRows(wn)[2].displayLine, 15);
}

// A report run on the screen through the output interface: the job opens
// a report window, the header rows lie above the body, the rows and a
// divider follow, and the job end lays them out.
TEST_F(ScreenRows, AScreenReportFillsItsWindow) {
  record rc(NameToVc(ggp, "RcVc"));
  rc.set_cstring("repname", "SalRn");
  rc.set_integer("Media", 0);
  SetThreadReportCriteria(&rc);
  // Without the common page header: the header rows are the report's.
  StartReportTJob("Sales", false);
  EXPECT_EQ(CurrentMedia(), 6);
  const int wn = ThreadReportWindow();
  ASSERT_GT(wn, 0);
  EXPECT_STREQ(WindowDesc(wn)->wclass, "RepWClass");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(WindowDesc(wn)->repname + 1), WindowDesc(wn)->repname[0]),
            "SalRn");
  HdLeft(0, "Sales list");
  HdRight(1, "page");
  HdEnd();
  SetRepCol(3, 200);
  StartFormat(15);
  OutCell name;
  OutStr(name, "Alpha");
  OutCell amount;
  amount.column = 3;
  amount.right = true;
  OutStr(amount, "12.50");
  End2Format();
  Black_Divider(0, 1);
  StartFormat(15);
  OutStr(name, "Beta");
  End2Format();
  End2Job();
  EXPECT_EQ(ThreadReportWindow(), 0);
  EXPECT_EQ(WindowDesc(wn)->jobRunning, 0);
  EXPECT_EQ(WindowDesc(wn)->cra[3], 200);
  EXPECT_EQ(ScreenReportLines(wn), (std::vector<std::string>{"Sales list", "page", "Alpha\t12.50", "", "Beta"}));
  const std::vector<ScreenRepRow>& rows = ScreenRepRows(wn);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0].writtenLine, -485);
  EXPECT_EQ(rows[1].writtenLine, -470);
  EXPECT_EQ(rows[4].kind, kScreenRowDivider);
  EXPECT_EQ(rows[4].writtenLine, 12);
  EXPECT_EQ(rows[5].writtenLine, 16);
}

// Running from the criteria record: medium 0 runs (on the screen), an
// export file with no file chosen does not run, the printer is refused
// where the platform cannot print; the proposed extension of an export.
TEST_F(ScreenRows, RunningFromTheCriteriaRecord) {
  struct Case {
    int16_t media;
    size_t runs;
  } cases[] = {{0, 1}, {6, 1}, {2, 0}, {1, 0}};
  for (const Case& c : cases) {
    ClearReportRuns();
    record rc(NameToVc(ggp, "RcVc"));
    rc.set_cstring("repname", "SalRn");
    rc.set_integer("Media", c.media);
    DoRep3(rc);
    EXPECT_EQ(ReportRuns().size(), c.runs) << c.media;
    EXPECT_EQ(ThreadReportCriteria(), nullptr);
  }
  for (const auto& [name, extension] : std::vector<std::pair<std::string, std::string>>{
           {"ELCON.DAT", "DAT"}, {"Kunde", "TXT"}, {"", "TXT"}, {".ffdata", "TXT"}, {"a.tx", "TXT"}})
    EXPECT_EQ(DefaultExportExtension(name), extension) << name;
}

// The HTML screen writes its HTML into the thread's text and shows it in
// a report window of its own.
TEST_F(ScreenRows, TheHtmlScreenOpensAReportWindow) {
  record rc(NameToVc(ggp, "RcVc"));
  rc.set_cstring("repname", "SalRn");
  rc.set_integer("Media", 26);
  SetThreadReportCriteria(&rc);
  QslStartReportNoHeaderJob("Sales");
  EXPECT_EQ(CurrentMedia(), 24);
  const int wn = ThreadReportWindow();
  ASSERT_GT(wn, 0);
  EXPECT_STREQ(WindowDesc(wn)->wclass, "RepWClass");
  StartFormat(15);
  OutCell name;
  OutStr(name, "Alpha");
  End2Format();
  End2Job();
  EXPECT_EQ(WindowDesc(wn)->jobRunning, 0);
  handle_dummy_struct* h = GetThreadScrTxtH();
  ASSERT_TRUE(h && h != NotLoadedMarker());
  const std::string html(reinterpret_cast<const char*>(h), size_t(HandleSize(h)));
  EXPECT_NE(html.find(">Alpha<"), std::string::npos) << html;
  DisposeThreadScrTxtH();
}

}  // namespace

namespace {
std::string g_screenSent;
void ScreenCapture(m4area* area, unsigned char) {
  hstring h;
  M4AreaToHStr(area, h);
  g_screenSent.append(h.data() ? h.data() : "", size_t(h.length()));
}
}  // namespace

// A report received from the server opens its screen window as the
// scripts' current window; the window remembers the stream, so closing it
// drops the rest of the stream. The mail search's report received so has
// the window's special mode 5, the same report run here has none.
TEST_F(ScreenRows, AReceivedReportsWindowFollowsItsStream) {
  for (const char* repname : {"SearchMailRn", "SalRn"}) {
    record rc(NameToVc(ggp, "RcVc"));
    rc.set_cstring("repname", repname);
    rc.set_integer("Media", 6);
    SetThreadReportCriteria(&rc);
    // The server's side: the job start and one row, as two chunks.
    const ROSendSink saved = SetROSendSink(ScreenCapture);
    g_screenSent.clear();
    SetReportStream(ReportStream{5, 0, 0});
    QslStartReportNoHeaderJob("Found");
    ROFlush(ThreadRepObjArea(), 0);
    const std::string start = g_screenSent;
    g_screenSent.clear();
    StartFormat(15);
    OutCell cell;
    OutStr(cell, "row");
    End2Format();
    End2Job();
    const std::string rest = g_screenSent;
    SetReportStream(ReportStream{});
    SetROSendSink(saved);
    ASSERT_FALSE(start.empty());
    ASSERT_FALSE(rest.empty());
    SetMedia(6);

    SetCurScriptWindow(0);
    GotRepObj(7, 1, 2, start.data(), int(start.size()), 1);
    GotRepObj(7, 1, 2, rest.data(), int(rest.size()), 3);
    EXPECT_TRUE(CheckROqh());
    const int wn = ThreadReportWindow();
    ASSERT_GT(wn, 0) << repname;
    EXPECT_GE(WindowDesc(wn)->roqh, 0);
    EXPECT_EQ(CurScriptWindow(), wn);
    EXPECT_EQ(WindowDesc(wn)->specialMode, std::string(repname) == "SearchMailRn" ? 5 : 0) << repname;
    EXPECT_TRUE(ReportChunkReady());
    WClose(short(wn), 1);
    SetThreadReportWindow(0);
    EXPECT_FALSE(ReportChunkReady()) << "the closed window's stream went on";
    (void)CheckROqh();
    EXPECT_EQ(ReportQueueEntries(), 0);
  }
  // Run here, the mail search's report window has no special mode.
  record rc(NameToVc(ggp, "RcVc"));
  rc.set_cstring("repname", "SearchMailRn");
  rc.set_integer("Media", 6);
  SetThreadReportCriteria(&rc);
  SetMedia(6);
  QslStartReportNoHeaderJob("Found");
  const int wn = ThreadReportWindow();
  ASSERT_GT(wn, 0);
  EXPECT_EQ(WindowDesc(wn)->specialMode, 0);
  EXPECT_EQ(WindowDesc(wn)->roqh, -1);
  End2Job();
}

namespace {

// The drawing calls made while it lives.
struct RepDrawLog {
  std::vector<OSDrawCall> calls;
  RepDrawLog() {
    SetOSDrawSink([this](const OSDrawCall& c) { calls.push_back(c); });
  }
  ~RepDrawLog() { SetOSDrawSink(OSDrawSink()); }
  std::vector<OSDrawCall> Of(const std::string& kind) const {
    std::vector<OSDrawCall> out;
    for (const OSDrawCall& c : calls)
      if (c.kind == kind) out.push_back(c);
    return out;
  }
};

int WindowsOfClass(const char* cls) {
  int n = 0;
  for (int w = 1; w <= 100; w++)
    if (WindowOpen(w) && std::strcmp(WindowDesc(w)->wclass, cls) == 0) n++;
  return n;
}

}  // namespace

// A small report: a header row, a linked row, a rule, an overstruck
// right-aligned amount, a divider and a plain row; its body 60 pixels
// down the window.
class ReportWindowTest : public ScreenRows {
 protected:
  int Report() {
    const int wn = Window();
    WindowDesc(wn)->contentRect = M4Rect{60, 0, 300, 384};
    ThreadPrintJob().rowHeight = 15;
    ScreenWrite(wn, Text(-485, 0, "Head"));
    ScreenRowArgs link = Text(0, 0, "SalRClass");
    link.action = "OpenAnyWindow";
    ScreenWrite(wn, link);                      // row 1
    ScreenWrite(wn, Text(0, 3, "|"));           // row 2
    ScreenRowArgs amount = Text(20, 7, "12.50", -1, true);
    amount.overstrike = 1;
    ScreenWrite(wn, amount);                    // row 3
    ScreenRowArgs divider;
    divider.line = 37;
    divider.kind = kScreenRowDivider;
    divider.column = 0;
    divider.column2 = 1;
    divider.pattern = 5;
    ScreenWrite(wn, divider);                   // row 4
    ScreenWrite(wn, Text(40, 0, "xABCx"));      // row 5
    ScreenWrite(wn, Text(60, 0, std::string(250, 'y') + std::string(10, 'z')));  // row 6, kept to 255 bytes
    RedoRowbreak(wn);
    return wn;
  }
  // A point on the window at v below the body's top, h from the left.
  static int32_t At(int wn, int v, int h) { return MakeM4Point(int16_t(WindowDesc(wn)->contentRect.top + v), int16_t(h)); }
};

// Painting: header rows 3 pixels above their line, a link in pattern 15
// underlined, the selected row highlighted, "|" as a vertical rule, the
// overstrike line 4 pixels above a right-aligned text, dividers at their
// line + 12; nothing before the first layout; no fixed lines while the
// report is being written.
TEST_F(ReportWindowTest, PaintsRowsFromTheStore) {
  const int wn = Report();
  WindowDesc(wn)->selrow = 5;
  RepDrawLog log;
  DispRepHead(short(wn));
  UpSRep(short(wn), 20);
  const auto texts = log.Of("DrawM4Report2String");
  std::vector<std::vector<int>> got;
  std::vector<std::string> shown;
  for (const OSDrawCall& c : texts) {
    got.push_back({c.points[0], c.points[1], c.pattern, c.flags, int(c.value)});
    shown.push_back(c.text);
  }
  ASSERT_EQ(shown.size(), 5u);
  EXPECT_EQ(shown[0], "Head");
  EXPECT_EQ(got[0], (std::vector<int>{10, 12, 2, 2, 0}));        // header: 3 above 15, shaded
  EXPECT_EQ(got[1], (std::vector<int>{10, 80, 15, 4, 0}));       // link: underlined
  EXPECT_EQ(got[2], (std::vector<int>{310, 100, 2, 0, 1}));      // right-aligned at column 7
  EXPECT_EQ(got[3], (std::vector<int>{10, 120, 2, 1, 0}));       // selected
  const ScreenRepRow& amount = ScreenRepRows(wn)[3];
  ASSERT_GT(amount.width, 0);
  bool rule = false, strike = false, divider = false;
  for (const OSDrawCall& c : log.calls) {
    if (c.kind == "LineM4To" && c.points.size() >= 4 &&
        c.points == std::vector<int>{110, 69, 110, 85})
      rule = true;
    if (c.kind == "LineM4To" && c.pattern == 19 && c.points.size() >= 4 && c.points[1] == 96 && c.points[3] == 96 &&
        c.points[0] == 310 - amount.width && c.points[2] == 310)
      strike = true;
    if (c.kind == "ScreenDrawDivider" && c.points.size() >= 4 && c.points[1] == 60 + 12 + 37 && c.points[0] == 10)
      divider = true;
  }
  EXPECT_TRUE(rule);
  EXPECT_TRUE(strike);
  EXPECT_TRUE(divider);

  // Before the first layout nothing is drawn; while the report is written
  // the fixed lines wait.
  const int fresh = Window();
  WindowDesc(fresh)->contentRect = M4Rect{60, 0, 300, 384};
  ScreenWrite(fresh, Text(0, 0, "unlaid"));
  WindowDesc(fresh)->jobRunning = 1;
  RepDrawLog quiet;
  UpSRep(short(fresh), 20);
  UpRepFix(short(fresh));
  EXPECT_TRUE(quiet.Of("DrawM4Report2String").empty());
  EXPECT_TRUE(quiet.Of("LineM4To").empty());
}

// A text cut at its negated second column keeps to the span up to that
// column: the right-aligned amount after it stays on its line, and the
// text is drawn without the characters that would pass the column; a text
// that fits, and one without the cut, are drawn whole.
TEST_F(ReportWindowTest, ATextCutAtItsSecondColumnKeepsToItsSpan) {
  const int wn = Window();
  WindowDesc(wn)->contentRect = M4Rect{60, 0, 300, 384};
  ThreadPrintJob().rowHeight = 15;
  const std::string longText(40, 'w');
  ScreenRowArgs cut = Text(0, 0, longText, -3);  // column 3 at x 110
  cut.wrap = true;
  ScreenWrite(wn, cut);
  ScreenWrite(wn, Text(0, 7, "12.50", -1, true));  // right-aligned at 310
  ScreenRowArgs fits = Text(20, 0, "short", -3);
  fits.wrap = true;
  ScreenWrite(wn, fits);
  ScreenWrite(wn, Text(40, 0, longText, -3));  // not wrapped: not cut
  RedoRowbreak(wn);
  const std::vector<ScreenRepRow>& rows = ScreenRepRows(wn);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1].displayLine, 0) << "the amount stays beside the cut text";
  RepDrawLog log;
  UpSRep(short(wn), 20);
  std::vector<std::string> shown;
  for (const OSDrawCall& c : log.Of("DrawM4Report2String")) shown.push_back(c.text);
  ASSERT_EQ(shown.size(), 4u);
  // The headless measure gives every character the same width.
  const int perChar = rows[0].width / int(longText.size());
  ASSERT_GT(perChar, 0);
  EXPECT_LE(int(shown[0].size()) * perChar, 100) << shown[0];
  EXPECT_GT(int(shown[0].size() + 1) * perChar, 100) << "cut no shorter than the span needs: " << shown[0];
  EXPECT_EQ(shown[1], "12.50");
  EXPECT_EQ(shown[2], "short");
  EXPECT_EQ(shown[3], longText);
}

// The hit band runs from 8 to 23 pixels below a row's line and across its
// width; without a row pointer only rows with an action count. A press
// and release on the linked row drills down (its action opens the window
// class it names) once, a double click too; a release over another row
// does nothing; a plain row is only selected.
TEST_F(ReportWindowTest, ClicksSelectAndDrillDown) {
  const int wn = Report();
  struct Case {
    int v, h;
    bool onRow, onLink;
  } cases[] = {{7, 12, false, false}, {8, 12, true, true}, {23, 12, true, true},
               {24 + 20 - 1, 12, false, false}, {8, 400, false, false}, {48, 12, true, false}};
  for (const Case& c : cases) {
    int row = -1;
    EXPECT_EQ(PtInRepLink(short(wn), At(wn, c.v, c.h), &row, nullptr), c.onRow) << c.v << "," << c.h;
    EXPECT_EQ(PtInRepLink(short(wn), At(wn, c.v, c.h), nullptr, nullptr), c.onLink) << c.v << "," << c.h;
  }
  const int before = WindowsOfClass("SalRClass");
  ASSERT_TRUE(Rep2Hit(wn, At(wn, 10, 12), false, false));
  EndTrackRep(wn, At(wn, 50, 12), false);  // released over row 5
  EXPECT_EQ(WindowsOfClass("SalRClass"), before);
  EXPECT_EQ(WindowDesc(wn)->selrow, -1);
  ASSERT_TRUE(Rep2Hit(wn, At(wn, 10, 12), false, false));
  EndTrackRep(wn, At(wn, 12, 14), false);
  EXPECT_EQ(WindowDesc(wn)->selrow, 1);
  EXPECT_EQ(WindowsOfClass("SalRClass"), before + 1);
  ASSERT_TRUE(Rep2Hit(wn, At(wn, 50, 12), false, false));
  EndTrackRep(wn, At(wn, 50, 12), false);
  EXPECT_EQ(WindowDesc(wn)->selrow, 5);
  EXPECT_EQ(WindowsOfClass("SalRClass"), before + 1);
  // Copy takes the selected row's text.
  CopyRepString(wn);
  EXPECT_EQ(GetM4Scrap(), "xABCx\r");
  // A double click on the link opens its window once: the second click
  // of it only selects.
  WindowDesc(wn)->selrow = -1;
  ASSERT_TRUE(Rep2Hit(wn, At(wn, 10, 12), false, false));
  EndTrackRep(wn, At(wn, 10, 12), false);
  ASSERT_TRUE(Rep2Hit(wn, At(wn, 10, 12), false, true));
  EndTrackRep(wn, At(wn, 10, 12), true);
  EXPECT_EQ(WindowDesc(wn)->selrow, 1);
  EXPECT_EQ(WindowsOfClass("SalRClass"), before + 2);
  // Only report and chat windows take presses.
  const int other = WOpen("SalRClass", nullptr, 0, 0, nullptr);
  EXPECT_FALSE(Rep2Hit(other, At(wn, 10, 12), false, false));
}

// Down walks the rows with a text and past the last clears the selection
// with a beep, then starts again at the top; Up goes back over text rows
// and does nothing without a selection. A search ignores case, continues
// after the selected row and reads only a row's first 255 bytes.
TEST_F(ReportWindowTest, KeysAndSearch) {
  const int wn = Report();
  std::vector<int32_t> walked;
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(HandleRepWKey(wn, 0, 10, false), 1);
    walked.push_back(WindowDesc(wn)->selrow);
  }
  EXPECT_EQ(walked, (std::vector<int32_t>{1, 2, 3, 5, 6, -1}));
  const int beeps = HeadlessBeeps();
  EXPECT_EQ(HandleRepWKey(wn, 0, 10, false), 1);
  EXPECT_EQ(WindowDesc(wn)->selrow, 1);
  EXPECT_EQ(HeadlessBeeps(), beeps);
  EXPECT_EQ(HandleRepWKey(wn, 0, 8, false), 1);  // on the first body row: stays
  EXPECT_EQ(WindowDesc(wn)->selrow, 1);
  WindowDesc(wn)->selrow = 5;
  EXPECT_EQ(HandleRepWKey(wn, 0, 8, false), 1);
  EXPECT_EQ(WindowDesc(wn)->selrow, 3);
  EXPECT_EQ(HandleRepWKey(wn, 0, 12, false), 0);

  WindowDesc(wn)->selrow = -1;
  EXPECT_EQ(RepSearch(wn, "abc"), 5);
  EXPECT_EQ(RepSearch(wn, "abc"), -1);
  EXPECT_EQ(WindowDesc(wn)->selrow, -1);
  EXPECT_EQ(HeadlessBeeps(), beeps + 1);
  EXPECT_EQ(RepSearch(wn, "zzzzzz"), -1);
  EXPECT_EQ(RepSearch(wn, "zzzzz"), 6);
}

// Return searches for the window's search text; with the row preferred
// and a linked row selected it drills down instead.
TEST_F(ReportWindowTest, ReturnSearchesOrDrillsDown) {
  const int wn = Report();
  F4SetStr(WindowFile(wn), GetRa(wn), "searchstr", hstring().copyc("abc"));
  const int before = WindowsOfClass("SalRClass");
  WindowDesc(wn)->selrow = 1;
  RepWOK(wn, false);
  EXPECT_EQ(WindowDesc(wn)->selrow, 5);
  EXPECT_EQ(WindowsOfClass("SalRClass"), before);
  WindowDesc(wn)->selrow = 1;
  RepWOK(wn, true);
  EXPECT_EQ(WindowsOfClass("SalRClass"), before + 1);
  // The drill-down command takes the selected row whatever its action.
  DrillDownRepString(wn);
  EXPECT_EQ(WindowsOfClass("SalRClass"), before + 2);
}

// Output again on the screen: the header rows go to the page header, one
// output row per display line as high as the distance to the next (to a
// divider + 3, the last 15); locally no actions; pictures stay behind.
TEST_F(ReportWindowTest, OutputAgainFromTheRows) {
  const int wn = Report();
  ScreenRowArgs image = Text(20, 0, "");
  image.kind = kScreenRowImage;
  image.image = "GIF89a";
  image.imageWidth = image.imageHeight = 10;
  ScreenWrite(wn, image);
  RedoRowbreak(wn);
  ScreenRepPrint(wn, 6, false, false);
  int copy = 0;
  for (int w = 1; w <= 100; w++)
    if (w != wn && WindowOpen(w) && std::strcmp(WindowDesc(w)->wclass, "RepWClass") == 0) copy = w;
  ASSERT_GT(copy, 0);
  std::vector<std::string> want = ScreenReportLines(wn);
  EXPECT_EQ(ScreenReportLines(copy), want);
  std::vector<int32_t> lines;
  for (const ScreenRepRow& r : ScreenRepRows(copy)) {
    EXPECT_NE(r.kind, kScreenRowImage);
    EXPECT_TRUE(r.action.empty()) << r.text;
    if (r.writtenLine >= 0) lines.push_back(r.writtenLine);
  }
  // Lines 0, 20, the divider at 37 (20 + 17 + 3 - 3), 40, 60 as written.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[2] - lines[0], 20) ;
  EXPECT_EQ(CurrentMedia(), kMediaExportFile);
}
