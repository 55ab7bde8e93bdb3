// Playing report-object streams back (the executor), the document output
// operations that write them, and the walk a print job makes over its
// HTML blocks before printing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/osprint.h"
#include "platform/osreport.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "base/m4area.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "engine/d4slots.h"
#include "forms/g4docdraw.h"
#include "forms/g4docstate.h"
#include "forms/g4style.h"
#include "impex/i4escape.h"
#include "output/r4docout.h"
#include "output/r4jobarea.h"
#include "output/r4media.h"
#include "output/r4outops.h"
#include "output/r4preflight.h"
#include "output/r4replaystate.h"
#include "output/r4repobj.h"
#include "records/m4runpack.h"
#include "testenv.h"
#include "values/m4val.h"
#include "wire/c4memreader.h"
#include "wire/c4pools.h"
#include "wire/c4stylewire.h"
#include "wire/c4writers.h"

namespace replay_test {

std::string RI(int16_t v) { return std::string{char(v >> 8), char(v & 255)}; }
std::string RL(int32_t v) {
  return std::string{char(v >> 24), char((v >> 16) & 255), char((v >> 8) & 255), char(v & 255)};
}
// A string or sized block: length, bytes, a pad byte when odd.
std::string RS(const std::string& s) { return RL(int32_t(s.size())) + s + (s.size() % 2 ? std::string(1, '\0') : ""); }

std::string g_replaySent;
void ReplayCapture(m4area* area, unsigned char) {
  hstring h;
  M4AreaToHStr(area, h);
  g_replaySent.append(h.data() ? h.data() : "", size_t(h.length()));
}

// What the thread has written since the last call (sent and pending).
std::string TakeWritten() {
  hstring h;
  M4AreaToHStr(ThreadRepObjArea(), h);
  std::string all = g_replaySent + std::string(h.data() ? h.data() : "", size_t(h.length()));
  g_replaySent.clear();
  M4AreaSetSize(ThreadRepObjArea(), 0);
  return all;
}

std::string ScreenText() {
  handle_dummy_struct* h = GetThreadScrTxtH();
  return std::string(h ? reinterpret_cast<const char*>(h) : "", size_t(HandleSize(h)));
}

ValRect Rect(int top, int left, int bottom, int right) { return DocIntRect(top, left, bottom, right); }

class RepObjPlay : public testing::Test {
 protected:
  void SetUp() override {
    SetMedia(kMediaNone);
    SetThreadRepCancel(0);
    SetupPrintJobArea(&ThreadPrintJob());
    ThreadDocReplayJob() = DocReplayJob{};
    DisposeThreadScrTxtH();
  }
  void TearDown() override {
    DisposeThreadScrTxtH();
    SetThreadRepCancel(0);
    SetPageCountingPass(false);
    SetPrinterReplayPass(false);
    ThreadDocReplayJob() = DocReplayJob{};
    SetMedia(kMediaExportFile);
  }
  // Plays bytes with the version; true when the run was not cancelled.
  bool Play(const std::string& bytes, int32_t* version) {
    unsigned char cancelled = 0;
    DoRepObj(bytes.data(), int(bytes.size()), &cancelled, version);
    return cancelled == 0;
  }
};

// A cell text holding the packed value 12 between two letters, and what
// it shows once unpacked.
std::string PackedTwelve() {
  m4val v;
  SetM4IntVal(&v, 12);
  return "x\x06" + std::string(reinterpret_cast<const char*>(v.b), 16) + "y";
}
std::string UnpackedTwelve() {
  const std::string packed = PackedTwelve();
  hstring out;
  RUnpack(reinterpret_cast<const unsigned char*>(packed.data()), int(packed.size()), out);
  return std::string(out.data() ? out.data() : "", size_t(out.length()));
}

// A style block as a sending thread writes it.
std::string StyleBlock() {
  m4style style{};
  style.Code.copyc("S1");
  style.WinSize = 10;
  m4area* a = NewM4Area();
  ROSendStyle(a, &style);
  hstring bytes;
  M4AreaToHStr(a, bytes);
  FreeM4Area(a);
  return std::string(bytes.data(), size_t(bytes.length()));
}

// One row per item with its operands: what the local side shows after it.
TEST_F(RepObjPlay, ItemsCarryOutTheirLocalOperation) {
  const std::string cell = RI(0) + RI(-1) + RS("") + RS("") + RI(0) + RI(0) + RI(0) + RI(0);
  const std::string style0 = RL(0);
  const std::string styled = StyleBlock();
  struct Case {
    const char* what;
    int32_t version;
    std::string bytes;
    std::string text;  // the screen text afterwards ("" to skip)
    bool (*check)();
  };
  const Case cases[] = {
      {"4 in version 0: no mirror column, no spare flag", 0, RI(4) + style0 + cell + RS("ab") + RI(1),
       "ab\t", nullptr},
      {"4 in version 1: the mirror column read", 1, RI(4) + style0 + cell + RS("ab") + RI(1) + RI(-1),
       "ab\t", nullptr},
      {"4 in version 2: mirror column and spare flag", 2,
       RI(4) + style0 + cell + RS("ab") + RI(1) + RI(-1) + RI(1), "ab\t", nullptr},
      {"4 with a style block: the cell read past it", 2,
       RI(4) + styled + cell + RS("ab") + RI(1) + RI(-1) + RI(1), "ab\t", nullptr},
      // Without item 74 the third integer would be read as an item (-1).
      {"74 then 36 reads the mirrored position", 0, RI(74) + RL(1) + RI(36) + RI(3) + RI(120) + RI(-1), "",
       nullptr},
      {"5 below version 2 before 9: no row flag", 1, RI(5) + RI(15) + RI(9), "", nullptr},
      {"5 below version 2 before 200: 200 is the row flag", 1, RI(5) + RI(15) + RI(200), "", nullptr},
      {"80 begins a dialog group", 2, RI(80), "", [] { return PrintDialogGroupState() == 4; }},
      {"81 ends it", 2, RI(81), "", [] { return PrintDialogGroupState() == 2; }},
      {"38 keeps the printer settings and flag", 2, RI(38) + RI(1) + RS("prec"), "",
       [] { return StoredPrintRecord() == "prec" && StoredPrintRecordFlag(); }},
      {"38 with no settings clears them", 2, RI(38) + RI(0) + RL(-1), "",
       [] { return StoredPrintRecord().empty(); }},
      {"66 sets the escape mode", 2, RI(66) + RI(2), "", [] { return EscapeMode() == 2; }},
      {"83 sets the export-write mode, unsigned", 2, RI(83) + RI(-2), "",
       [] { return ThreadExportWriteMode() == 65534; }},
      {"32 with page length 0 keeps the lines, sets the form feed", 2, RI(32) + RI(0) + RI(7) + RI(8) + RI(0), "",
       [] { return ThreadPrintJob().docPageLines == 66 && !ThreadPrintJob().docFormFeed; }},
      {"32 with 40 lines", 2, RI(32) + RI(40) + RI(0) + RI(0) + RI(1), "",
       [] { return ThreadPrintJob().docPageLines == 40 && ThreadPrintJob().docFormFeed; }},
      {"30 at the end without variables ends the job, fax texts kept", 2,
       RI(30) + RS("c") + RS("a") + RS("n") + RS("d") + RI(0), "",
       [] { return FaxText(0) == "c" && FaxText(3) == "d" && !ThreadDocReplayJob().docJobRunning; }},
      {"59 with a nonzero first integer opens nothing", 2, RI(59) + RI(1) + RS("../x") + RI(0), "", nullptr},
      {"4 cuts a text over 255 bytes", 2, RI(4) + style0 + cell + RS(std::string(300, 'a')) + RI(1) + RI(-1) + RI(1),
       std::string(255, 'a') + "\t", nullptr},
      {"4 unpacks a packed value", 2, RI(4) + style0 + cell + RS(PackedTwelve()) + RI(1) + RI(-1) + RI(1),
       UnpackedTwelve() + "\t", nullptr},
  };
  ASSERT_NE(UnpackedTwelve(), PackedTwelve());
  for (const Case& c : cases) {
    SetUp();
    int32_t version = c.version;
    EXPECT_TRUE(Play(c.bytes, &version)) << c.what;
    if (!c.text.empty()) {
      EXPECT_EQ(ScreenText(), c.text) << c.what;
    }
    if (c.check) {
      EXPECT_TRUE(c.check()) << c.what;
    }
  }
  // Item 74 changes the caller's version for its later runs.
  int32_t version = 0;
  EXPECT_TRUE(Play(RI(74) + RL(2), &version));
  EXPECT_EQ(version, 2);
  SetStoredPrintRecord("", false);
  for (int i = 0; i < 4; i++) SetFaxText(i, "");
  SetEscapeMode(0);
  SetThreadExportWriteMode(0);
}

// A printer stream of two jobs: a received stream plays both; the first
// printer pass stops at the second job's start and keeps its position;
// the next pass starts there and, with every page drawn, keeps the end. A
// counting pass never stops nor keeps.
TEST_F(RepObjPlay, PrinterPassesStopAtTheNextJob) {
  const std::string job1 = RI(75) + RS("A") + RL(0) + RI(12);
  const std::string job2 = RI(75) + RS("B") + RL(0) + RI(12);
  const std::string stream = job1 + job2;
  // Outside a printer pass (a received stream) both jobs play.
  SetMedia(1);
  int32_t version = 2;
  EXPECT_TRUE(Play(stream, &version));
  EXPECT_EQ(ThreadDocReplayJob().replayPosition, 0);
  SetPrinterReplayPass(true);
  SetMedia(1);
  EXPECT_TRUE(Play(stream, &version));
  EXPECT_EQ(ThreadDocReplayJob().replayPosition, int32_t(job1.size()));
  SetMedia(1);
  EXPECT_TRUE(Play(stream, &version));
  EXPECT_EQ(ThreadDocReplayJob().replayPosition, int32_t(stream.size()));

  ThreadDocReplayJob().replayPosition = 0;
  SetPageCountingPass(true);
  SetMedia(1);
  EXPECT_TRUE(Play(stream, &version));
  EXPECT_EQ(ThreadDocReplayJob().replayPosition, 0);
  SetPageCountingPass(false);

  // Cancelled before the first item: nothing runs, the position stays.
  ThreadDocReplayJob().replayPosition = 4;
  SetThreadRepCancel(1);
  EXPECT_FALSE(Play(stream, &version));
  EXPECT_EQ(ThreadDocReplayJob().replayPosition, 4);
}

// The count a waiting report request watches: a stream's job end lowers
// it, so does a stream refused part-way; nothing else does, and it never
// goes below 0.
TEST_F(RepObjPlay, AJobEndOrARefusedStreamEndsTheWaitForOutput) {
  const std::string job = RI(75) + RS("A") + RL(0) + RI(12);
  struct Case {
    const char* what;
    std::string bytes;
    int32_t before, after;
  } const cases[] = {
      {"a job end", job, 1, 0},
      {"two jobs, one waiting request", job + job, 1, 0},
      {"a job end with nothing waiting", job, 0, 0},
      {"a job still running", RI(75) + RS("A") + RL(0), 1, 1},
      {"a file name outside the export folder", RI(75) + RS("A") + RL(0) + RI(48) + RS("../x"), 1, 0},
      {"an unknown item", RI(75) + RS("A") + RL(0) + RI(999), 2, 1},
  };
  for (const Case& c : cases) {
    SetUp();
    PendingReports() = c.before;
    int32_t version = 2;
    (void)Play(c.bytes, &version);
    EXPECT_EQ(PendingReports().load(), c.after) << c.what;
  }
  PendingReports() = 0;
}

// Picture pieces join in the job's buffer across runs; a piece numbered
// 1 starts a new picture, a later one appends to what is there, and the
// last piece empties the buffer.
TEST_F(RepObjPlay, PicturePiecesJoinAcrossRuns) {
  int32_t version = 2;
  ThreadDocReplayJob().pictureBuffer = "old";
  EXPECT_TRUE(Play(RI(71) + RI(2) + RS("ab"), &version));
  EXPECT_EQ(ThreadDocReplayJob().pictureBuffer, "oldab");
  EXPECT_TRUE(Play(RI(71) + RI(1) + RS("cd"), &version));
  EXPECT_TRUE(Play(RI(71) + RI(2) + RS("ef"), &version));
  EXPECT_EQ(ThreadDocReplayJob().pictureBuffer, "cdef");
  // A last piece whose payload does not read is logged, not drawn.
  LogCapture log;
  EXPECT_TRUE(Play(RI(72) + RS("gh"), &version));
  EXPECT_TRUE(ThreadDocReplayJob().pictureBuffer.empty());
  EXPECT_NE(log.text().find("picture record does not read"), std::string::npos);
}

class DocSending : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = SetROSendSink(ReplayCapture);
    g_replaySent.clear();
    M4AreaSetSize(ThreadRepObjArea(), 0);
    SetReportStream(ReportStream{5, 0, 0});
    SetMedia(1);
    SetThreadRepCancel(0);
    SetupPrintJobArea(&ThreadPrintJob());
    ThreadDocReplayJob() = DocReplayJob{};
  }
  void TearDown() override {
    SetReportStream(ReportStream{});
    SetMedia(kMediaExportFile);
    M4AreaSetSize(ThreadRepObjArea(), 0);
    SetROSendSink(saved_);
    glDoc2Type* doc = ThreadDocState();
    doc->LabelCols = doc->LabelRows = doc->LabelWidth = doc->LabelHeight = 0;
  }
  ROSendSink saved_ = nullptr;
};

// A label sheet of 3 columns and 8 rows turns one line into 24 items,
// column by column, each moved by its cell; no columns, no items.
TEST_F(DocSending, LinesRepeatOverTheLabelSheet) {
  glDoc2Type* doc = ThreadDocState();
  doc->LabelCols = 3;
  doc->LabelRows = 8;
  doc->LabelWidth = 100;
  doc->LabelHeight = 40;
  m4val width;
  SetM4IntVal(&width, 1);
  PsDrawLine(Rect(5, 10, 6, 20), width, true);
  const std::string bytes = TakeWritten();
  const size_t itemSize = 2 + 64 + 16 + 2;
  ASSERT_EQ(bytes.size(), 24 * itemSize);
  // The playing side sees the moved rectangles: item 11 (column 1, row 3).
  mem_reader in;
  in.set(bytes.data(), int32_t(bytes.size()), int32_t(11 * itemSize + 2));
  ValRect r{};
  in.get_val_rect(&r);
  EXPECT_EQ(ValToLong(&r.l), 110);
  EXPECT_EQ(ValToLong(&r.t), 125);
  EXPECT_EQ(ValToLong(&r.b), 126);

  doc->LabelCols = 0;
  PsDrawFrame(Rect(5, 10, 6, 20), width, 0);
  EXPECT_TRUE(TakeWritten().empty());
}

// Pictures: the rectangle less the document origin; a record of exactly
// 2000 bytes goes as one last piece, a larger one as numbered pieces.
TEST_F(DocSending, PicturesGoInPiecesLessTheOrigin) {
  ThreadPrintJob().OriginX = 10;
  ThreadPrintJob().OriginY = 20;
  auto Picture = [](int n) {
    auto* h = static_cast<handle_dummy_struct*>(m4malloc(n));
    std::memset(h, 'p', size_t(n));
    return h;
  };
  handle_dummy_struct* exact = Picture(2000 - 72);
  PrintBMP(exact, Rect(50, 100, 60, 200), 1, 22);
  std::string bytes = TakeWritten();
  ASSERT_EQ(bytes.size(), 2u + 4 + 2000);
  EXPECT_EQ(bytes.substr(0, 6), RI(kROBmpLast) + RL(2000));
  mem_reader in;
  in.set(bytes.data() + 6, 2000, 4 + 2000 - 72);
  ValRect r{};
  in.get_val_rect(&r);
  EXPECT_EQ(ValToLong(&r.l), 90);
  EXPECT_EQ(ValToLong(&r.t), 30);
  m4free(exact);

  handle_dummy_struct* big = Picture(3000);
  PrintHTML(big, Rect(0, 0, 10, 10), 0, 1);
  bytes = TakeWritten();
  EXPECT_EQ(bytes.substr(0, 8), RI(kROHtmlPiece) + RI(1) + RL(2000));
  EXPECT_EQ(bytes.substr(8 + 2000, 6), RI(kROHtmlLast) + RL(3000 + 72 - 2000));
  // Played back on a thread that serves no client, the pieces join and
  // the buffer is empty afterwards.
  SetReportStream(ReportStream{});
  SetMedia(kMediaNone);
  int32_t version = 2;
  unsigned char cancelled = 0;
  DoRepObj(bytes.data(), int(bytes.size()), &cancelled, &version);
  EXPECT_EQ(cancelled, 0);
  EXPECT_TRUE(ThreadDocReplayJob().pictureBuffer.empty());
  m4free(big);
}

// The job end writes the fax texts and an empty variable pool when the
// script has none, flushes as the last piece and empties the fax texts;
// the page start counts pages on the sending side. Played back, the fax
// texts arrive.
TEST_F(DocSending, DocumentJobRoundTrip) {
  for (int i = 0; i < 4; i++) SetFaxText(i, "");
  SetFaxText(2, "555");
  DocStartPage("p");
  DocStartPage("p");
  EXPECT_EQ(ThreadDocReplayJob().docPageCount, 2);
  EXPECT_EQ(ThreadDocReplayJob().pageCount, 2);
  DocEndJob(0);
  EXPECT_EQ(FaxText(2), "");
  const std::string bytes = TakeWritten();
  const std::string end = RI(kRODocEndJob) + RS("") + RS("") + RS("555") + RS("") + RI(0);
  ASSERT_NE(bytes.find(end), std::string::npos);
  EXPECT_GT(bytes.size(), bytes.find(end) + end.size());  // the pool follows

  SendPRecToClient(nullptr, true);
  EXPECT_EQ(TakeWritten(), RI(kROPrintRecord) + RI(1) + RL(-1));
  SetReportStream(ReportStream{});
  SetMedia(kMediaNone);
  SendPRecToClient(nullptr, true);  // nothing on a local thread
  EXPECT_TRUE(TakeWritten().empty());
  int32_t version = 2;
  unsigned char cancelled = 0;
  DoRepObj(bytes.data(), int(bytes.size()), &cancelled, &version);
  EXPECT_EQ(cancelled, 0);
  EXPECT_EQ(FaxText(2), "555");
  SetFaxText(2, "");
}

// The page set-up a server sends with a document becomes the next
// printer job's only while the module settings switch stored print
// records on; the job's end forgets it.
TEST_F(DocSending, AServersPrintRecordIsTheJobsOnlyWithItsSwitch) {
  const std::string flat = FlattenPrintRecord(OSPrintRecord{"paper=A5\n", "copies=2\n", "QueueZ"});
  handle_dummy_struct* h = M4HandleFromMem(flat.data(), int(flat.size()));
  SendPRecToClient(h, false);
  m4free(h);
  const std::string bytes = TakeWritten();
  SetReportStream(ReportStream{});
  SetMedia(kMediaNone);
  const uint8_t saved = gbasep->sw.documentPrintRecord;
  for (uint8_t on : {uint8_t(0), uint8_t(1)}) {
    SCOPED_TRACE(int(on));
    gbasep->sw.documentPrintRecord = on;
    int32_t version = 2;
    unsigned char cancelled = 0;
    DoRepObj(bytes.data(), int(bytes.size()), &cancelled, &version);
    EXPECT_EQ(StoredPrintRecord(), flat);
    OSPrintRecord applied;
    EXPECT_EQ(GetCarbonPageSetupPrinter(&applied), on ? "QueueZ" : "");
    EXPECT_EQ(applied.pageFormat, on ? "paper=A5\n" : "");
    PrintEndJob();
    EXPECT_EQ(GetCarbonPageSetupPrinter(nullptr), "");
  }
  gbasep->sw.documentPrintRecord = saved;
  SetStoredPrintRecord("", false);
}

// The walk before printing: HTML blocks rendered once each, in order, the
// last kept; everything else passed over in step.
TEST(Preflight, RendersEachHtmlBlockOnce) {
  auto HtmlItems = [](const std::string& html, int top, int left) {
    ROSendSink saved = SetROSendSink(ReplayCapture);
    g_replaySent.clear();
    M4AreaSetSize(ThreadRepObjArea(), 0);
    SetReportStream(ReportStream{5, 0, 0});
    SetMedia(1);
    auto* h = static_cast<handle_dummy_struct*>(m4malloc(int(html.size())));
    std::memcpy(h, html.data(), html.size());
    SetupPrintJobArea(&ThreadPrintJob());
    PrintHTML(h, Rect(top, left, 300, 400), 0, 1);
    m4free(h);
    std::string bytes = TakeWritten();
    SetReportStream(ReportStream{});
    SetMedia(kMediaExportFile);
    SetROSendSink(saved);
    return bytes;
  };
  const std::string small = HtmlItems(std::string(1900, 'a'), 1, 2);
  m4area* poolArea = NewM4Area();
  ROSendVarpool(poolArea, nullptr);
  hstring poolBytes;
  M4AreaToHStr(poolArea, poolBytes);
  FreeM4Area(poolArea);
  const std::string emptyPool(poolBytes.data(), size_t(poolBytes.length()));
  const std::string four = HtmlItems(std::string(4000 - 72, 'b'), 40000, -40000);
  OSPrintHtmlState& state = OSThreadPrintHtml();
  struct Case {
    const char* what;
    std::string bytes;
    int blocks;
    char last;
  };
  const std::string other = RI(24) + RL(0) + std::string(64, '\0') + RL(0) + RI(0) + RL(0) + RI(0) + RI(0) +
                            RI(0) + RI(0) + RI(0) + RS("") + RS("");
  const Case cases[] = {
      {"no items", "", 0, 0},
      {"1999 bytes in one last piece", small, 1, 'a'},
      {"4000 bytes in two pieces", four, 1, 'b'},
      {"two blocks: the second kept", small + four, 2, 'b'},
      {"a text area of no lines, then a block", other + small, 1, 'a'},
      {"cut between the pieces", four.substr(0, 8 + 2000), 0, 0},
      {"a job end with variables, then a block", RI(30) + RS("") + RS("") + RS("") + RS("") + RI(0) + emptyPool + small,
       1, 'a'},
      // Unknown items end the walk (logged), they never stop the program.
      {"an unknown item", RI(7) + small, 0, 0},
      {"a block longer than the stream", RI(63) + RL(0) + RL(5000), 0, 0},
  };
  for (const Case& c : cases) {
    state = OSPrintHtmlState{};
    PreflightRenderHTMLOf(c.bytes.data(), int(c.bytes.size()));
    EXPECT_EQ(state.blocks, c.blocks) << c.what;
    if (c.blocks) {
      EXPECT_EQ(state.html.back(), c.last) << c.what;
    }
  }
  // A rectangle beyond 16 bits is cut to its edges.
  state = OSPrintHtmlState{};
  PreflightRenderHTMLOf(four.data(), int(four.size()));
  EXPECT_EQ(state.html.size(), 4000u - 72);
  EXPECT_EQ(state.rect[0], 32767);
  EXPECT_EQ(state.rect[1], -32768);
  // Item 83 takes effect, sign-extended.
  const std::string mode = RI(83) + RI(-2);
  PreflightRenderHTMLOf(mode.data(), int(mode.size()));
  EXPECT_EQ(ThreadExportWriteMode(), -2);
  SetThreadExportWriteMode(0);
  state = OSPrintHtmlState{};
}

// A text cell goes unpacked, its action dropped in a report of kind 8; a
// value cell keeps the action it was given and none when given none.
TEST_F(DocSending, CellsSentWithTheirActionsAsTheReportKindAllows) {
  struct Case {
    int16_t kind;
    const char* action;
    bool unpack;
    const char* sentAction;
  } cases[] = {
      {0, "", true, ""},       {0, "Open", true, "Open"}, {0, "Open", false, "Open"},
      {8, "Open", true, ""},   {8, "", false, ""},        {8, "Open", false, ""},
  };
  const int16_t keptKind = ThreadReportKind();
  for (const Case& c : cases) {
    SetThreadReportKind(c.kind);
    OutCell given;
    given.column = 3;
    given.action = c.action;
    given.unpack = c.unpack;
    OutStr(given, "Alpha");
    const std::string sent = TakeWritten();
    OutCell expected = given;
    expected.action = c.sentAction;
    expected.unpack = true;
    SendOutStr(expected, "Alpha");
    EXPECT_EQ(sent, TakeWritten()) << c.kind << " " << c.action << " " << c.unpack;
  }
  SetThreadReportKind(0);
  const int32_t n = 42;
  for (const char* action : {static_cast<const char*>(nullptr), "", "Go"}) {
    OpM42(2, action, &n, M4Long, true);
    const std::string sent = TakeWritten();
    OutCell expected;
    expected.column = 2;
    expected.action = action ? action : "";
    expected.right = true;
    SendOpM42o(expected, &n, M4Long);
    EXPECT_EQ(sent, TakeWritten()) << (action ? action : "null");
    EXPECT_NE(sent.find("42"), std::string::npos);
  }
  SetThreadReportKind(keptKind);
}

}  // namespace replay_test
