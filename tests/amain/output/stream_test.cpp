// The report output interface on a thread that sends its output as report
// objects (item bytes as a client reads them) and on the local media (the
// job area, the text handle, the export file).
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4datetypes.h"
#include "base/m4runmodes.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "forms/g4docstate.h"
#include "impex/i4qslfiles.h"
#include "output/r4expfiles.h"
#include "output/r4jobarea.h"
#include "output/r4media.h"
#include "output/r4exmedium.h"
#include "output/r4outops.h"
#include "output/r4repobj.h"
#include "testenv.h"
#include "records/m4convert.h"
#include "records/m4image.h"
#include "startup/m4idle.h"
#include "values/m4val.h"
#include "wire/c4writers.h"

namespace stream_test {

std::string g_sent;
std::vector<unsigned char> g_lasts;
void Capture(m4area* area, unsigned char last) {
  hstring h;
  M4AreaToHStr(area, h);
  g_sent.append(h.data() ? h.data() : "", size_t(h.length()));
  g_lasts.push_back(last);
}

// Hex of bytes, two digits a byte, a blank between.
std::string Hex(const std::string& bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

std::string Pending() {
  hstring h;
  M4AreaToHStr(ThreadRepObjArea(), h);
  return std::string(h.data() ? h.data() : "", size_t(h.length()));
}

// A row of a text cell "a" and a longint cell 7 on an empty object area,
// `inside` run once the row has started: what the area held then.
std::string RowOfTwoCells(void (*inside)()) {
  M4AreaSetSize(ThreadRepObjArea(), 0);
  StartFormat(15);
  const std::string atStart = Pending();
  inside();
  OutCell cell;
  OutStr(cell, "a");
  int32_t n = 7;
  OpM42oR(1, nullptr, &n, M4Long, true, 0, false, false, -1);
  End2Format();
  return atStart;
}

// The thread's screen text, "" when it has none.
std::string ScreenText() {
  handle_dummy_struct* h = GetThreadScrTxtH();
  return h && h != NotLoadedMarker() ? std::string(reinterpret_cast<const char*>(h), size_t(HandleSize(h))) : "";
}

class Sending : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = SetROSendSink(Capture);
    g_sent.clear();
    g_lasts.clear();
    M4AreaSetSize(ThreadRepObjArea(), 0);
    SetReportStream(ReportStream{5, 0, 0});
    SetMedia(1);
    SetThreadRepCancel(0);
    SetupPrintJobArea(&ThreadPrintJob());
  }
  void TearDown() override {
    SetReportStream(ReportStream{});
    SetMedia(kMediaExportFile);
    SetThreadRepCancel(0);
    M4AreaSetSize(ThreadRepObjArea(), 0);
    SetROSendSink(saved_);
  }
  ROSendSink saved_ = nullptr;
};

TEST_F(Sending, ItemsOfTheOperations) {
  m4val seven;
  SetM4IntVal(&seven, 7);
  struct Case {
    const char* what;
    void (*op)();
    const char* hex;
  };
  const Case cases[] = {
      {"SetRepCol(3, 120)", [] { SetRepCol(3, 120); }, "00 24 00 03 00 78 FF FF"},
      {"CopyAccumulator(3, 7): source first", [] { CopyAccumulator(3, 7); }, "00 3C 00 07 00 03"},
      {"HdLeft, odd text padded", [] { HdLeft(1, "abc"); }, "00 02 00 01 00 00 00 03 61 62 63 00"},
      {"HdRight, empty text", [] { HdRight(0, ""); }, "00 03 00 00 00 00 00 00"},
      {"Gray_Divider", [] { Gray_Divider(0, 1); }, "00 08 00 00 00 01 00 04"},
      {"StartFormat2", [] { StartFormat2(15, true); }, "00 05 00 0F 00 01"},
      {"End2Format after a row of 15", [] { StartFormat(15); End2Format(); }, "00 05 00 0F 00 00 00 06 00 0F"},
      {"EndM4Page", [] { EndM4Page(true); }, "00 0B 00 01"},
      {"ClearAccumulator", [] { ClearAccumulator(4); }, "00 37 00 04"},
      {"CreateQSLFile", [] { CreateQSLFile("a.txt"); }, "00 30 00 00 00 05 61 2E 74 78 74 00"},
      {"CreateQSLFile of no name: nothing", [] { CreateQSLFile(""); }, ""},
      {"CloseQSLFile", [] { CloseQSLFile(); }, "00 31"},
      {"OpenExportQSLFile", [] { (void)OpenExportQSLFile("ab", true); }, "00 3B 00 00 00 00 00 02 61 62 00 01"},
      {"M4WritePad", [] { M4WritePad("7", 3, '0', true); }, "00 11 00 00 00 03 30 30 37 00"},
      {"OpM42s of no text: nothing", [] { OpM42s(0, nullptr, nullptr, false); }, ""},
      {"a long value: item 4 with its text",
       [] {
         int32_t n = 42;
         OpM42(2, "Act", &n, M4Long, true);
       },
       "00 04 00 00 00 00 00 02 FF FF 00 00 00 03 41 63 74 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00 02 34 "
       "32 00 01 FF FF 00 01"},
      {"an export field: item 4 with its text, not unpacked", [] { ExM4Text("ab"); },
       "00 04 00 00 00 00 00 00 FF FF 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 02 61 62 00 00 FF FF "
       "00 01"},
      {"a date: item 13 with its three fields",
       [] {
         m4date d{17, 12, 2026, 0};
         OpM42(1, nullptr, &d, M4Date, false);
       },
       "00 0D 00 01 FF FF 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 11 00 0C 07 EA FF FF"},
      {"a time: item 57 with its four byte items",
       [] {
         M4TimeRec t{13, 5, 9, 42};
         OpM42(0, nullptr, &t, M4Time, false);
       },
       "00 39 00 00 FF FF 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 0D 00 05 00 09 00 2A 00 FF FF"},
      {"a duration: item 67, the hours then three byte items",
       [] {
         M4DurationRec d{100, 7, 8, 9, 0};
         OpM42(0, "A", &d, M4Duration, true);
       },
       "00 43 00 00 FF FF 00 00 00 01 41 00 00 00 00 00 00 01 00 00 00 00 00 00 00 64 07 00 08 00 09 00 FF FF"},
  };
  for (const Case& c : cases) {
    M4AreaSetSize(ThreadRepObjArea(), 0);
    c.op();
    EXPECT_EQ(Hex(Pending()), c.hex) << c.what;
  }
  // A decimal goes raw: item 15, its type, the 16 bytes.
  M4AreaSetSize(ThreadRepObjArea(), 0);
  OpM42(0, nullptr, &seven, M4Val, false);
  const std::string item = Pending();
  ASSERT_EQ(item.size(), 2u + 2 + 2 + 4 + 4 + 2 + 2 + 2 + 2 + 2 + 16 + 2);
  EXPECT_EQ(Hex(item.substr(0, 2)), "00 0F");
  EXPECT_EQ(item.substr(item.size() - 18, 16), std::string(reinterpret_cast<const char*>(&seven), 16));
}

// A long integer's cell text is the text M4ToStr gives, at the digit
// counts' edges, the blank (-1) and both ends of the range; the item sent
// holds the same text.
TEST_F(Sending, LongCellsHoldTheTextOfTheValue) {
  for (int32_t n : {0, 1, -1, -2, 9, 10, -10, 99, 100, 999999, -1000000, 2147483647, -2147483647 - 1}) {
    unsigned char old[256], buf[256];
    M4ToStr(&n, M4Long, old);
    const std::string want(reinterpret_cast<const char*>(old + 1), old[0]);
    EXPECT_EQ(std::string(ValueTextView(&n, M4Long, buf)), want) << n;
    M4AreaSetSize(ThreadRepObjArea(), 0);
    OpM42(0, nullptr, &n, M4Long, false);
    const std::string item = Pending();
    // Item 4: code, style length, the cell's operands (20 bytes), the
    // text's length and bytes.
    ASSERT_GE(item.size(), 30 + want.size()) << n;
    EXPECT_EQ(item.substr(30, want.size()), want) << n;
  }
}

// A value of the script's own cells (its action, shift, wrap, fixed and
// mirror given): the same item whether the cell has an action or not,
// and whether it lies in the tail chunk or crosses into a new one.
TEST_F(Sending, ValueCellsOfEveryShapeWriteTheSameItemAtAChunksEdge) {
  m4val seven;
  SetM4IntVal(&seven, 7);
  int32_t n = -305;
  struct Case {
    const char* what;
    const char* action;
    const void* value;
    M4Type type;
    const char* hex;
  };
  const Case cases[] = {
      {"a long, no action", nullptr, &n, M4Long,
       "00 04 00 00 00 00 00 03 FF FF 00 00 00 00 00 00 00 00 00 01 00 02 00 01 00 01 00 00 00 04 2D 33 30 35 00 01 "
       "FF FF 00 01"},
      {"a long, an empty action", "", &n, M4Long,
       "00 04 00 00 00 00 00 03 FF FF 00 00 00 00 00 00 00 00 00 01 00 02 00 01 00 01 00 00 00 04 2D 33 30 35 00 01 "
       "FF FF 00 01"},
      {"a long with an action", "Go", &n, M4Long,
       "00 04 00 00 00 00 00 03 FF FF 00 00 00 02 47 6F 00 00 00 00 00 01 00 02 00 01 00 01 00 00 00 04 2D 33 30 35 "
       "00 01 FF FF 00 01"},
      {"a decimal, no action", nullptr, &seven, M4Val,
       "00 0F 00 03 FF FF 00 00 00 00 00 00 00 00 00 01 00 02 00 01 00 01 00 02 00 07"},
      {"a decimal with an action", "Go", &seven, M4Val,
       "00 0F 00 03 FF FF 00 00 00 02 47 6F 00 00 00 00 00 01 00 02 00 01 00 01 00 02 00 07"},
  };
  const auto item = [](const Case& c) {
    OpM42oR(3, c.action, c.value, c.type, true, 2, true, true, 7);
  };
  for (const Case& c : cases) {
    M4AreaSetSize(ThreadRepObjArea(), 0);
    item(c);
    const std::string alone = Pending();
    std::string hex = Hex(alone);
    if (c.type == M4Val) {
      // The decimal's 16 bytes as held, then the mirror column.
      ASSERT_EQ(alone.size(), 2u + 20 + (c.action && *c.action ? 2u : 0u) + 2 + 16 + 2) << c.what;
      EXPECT_EQ(alone.substr(alone.size() - 18, 16), std::string(reinterpret_cast<const char*>(&seven), 16)) << c.what;
      hex = Hex(alone.substr(0, alone.size() - 18) + alone.substr(alone.size() - 2));
    }
    EXPECT_EQ(hex, c.hex) << c.what;
    // With the tail chunk's room a few bytes short of the item, just
    // the item's, or none: the item follows the (even) filler whole.
    for (const int room : {int(alone.size()) - 4, int(alone.size()), 2, 0}) {
      M4AreaSetSize(ThreadRepObjArea(), 0);
      const std::string filler(size_t(kM4AreaChunkData - room), 'f');
      ROSendBlock(ThreadRepObjArea(), filler.data(), int32_t(filler.size()));
      item(c);
      const std::string both = Pending();
      ASSERT_EQ(both.size(), filler.size() + alone.size()) << c.what << ", room " << room;
      EXPECT_EQ(both.substr(filler.size()), alone) << c.what << ", room " << room;
    }
  }
  M4AreaSetSize(ThreadRepObjArea(), 0);
}

// Which output goes out as report objects: the report-object file always;
// for a client every medium but 15, 21 and 25, unless the document goes
// to it as a preview; a recording always; other local output never.
TEST(ObjectMedia, TheMediumThePeerThePreviewAndARecordingDecide) {
  struct Case {
    short media;
    bool remote, preview, recording, takes;
  };
  const Case cases[] = {
      {2, true, false, false, true},   {1, true, false, false, true},  {2, false, false, false, false},
      {23, false, false, false, true}, {23, true, true, false, true},  {2, true, true, false, false},
      {2, true, true, true, true},     {15, true, false, false, false}, {21, true, false, false, false},
      {25, true, false, false, false}, {25, true, false, true, true},  {15, false, false, true, true},
  };
  glDoc2Type* doc = ThreadDocState();
  for (const Case& c : cases) {
    SetMedia(c.media);
    doc->SendPreview = c.preview ? 1 : 0;
    ThreadPrintJob().recordingFooter = c.recording;
    EXPECT_EQ(MediumTakesReportObjects(c.remote), c.takes)
        << "medium " << c.media << (c.remote ? ", for a client" : ", local") << (c.preview ? ", a preview" : "")
        << (c.recording ? ", recording" : "");
  }
  doc->SendPreview = 0;
  ThreadPrintJob().recordingFooter = false;
  SetMedia(kMediaExportFile);
}

// A job without a header: 75 (title, no record), 74 with version 2, 9 and
// 10 with nothing between, and the job end flushed as the last piece.
TEST_F(Sending, AJobWithoutHeaderFlushesItsEndAsTheLastPiece) {
  QslStartReportNoHeaderJob("T");
  End2Job();
  EXPECT_EQ(Hex(g_sent), "00 4B 00 00 00 01 54 00 00 00 00 00 00 4A 00 00 00 02 00 09 00 0A 00 0C");
  ASSERT_EQ(g_lasts.size(), 1u);
  EXPECT_EQ(g_lasts[0], 1);
  EXPECT_EQ(ThreadJobMarker(), -1);
}

timeval g_noon;
int NoonClock(timeval* now) {
  *now = g_noon;
  return 0;
}

// A job started with the header writes the common page header after the
// header start: line 0 the title at the left and text 1413, today as a
// typed date (type 6, formatted where it is shown) and the time at the
// right, line 1 the company's name. Two reports write their own header.
TEST_F(Sending, AJobWithTheHeaderWritesTheCommonPageHeader) {
  tm parts{};
  parts.tm_year = 2026 - 1900;
  parts.tm_mon = 11;
  parts.tm_mday = 17;
  parts.tm_hour = 12;
  parts.tm_min = 5;
  g_noon.tv_sec = timegm(&parts);
  g_noon.tv_usec = 0;
  SetWallClock(NoonClock);
  SetCurregdate();
  tm local{};
  localtime_r(&g_noon.tv_sec, &local);
  char clock[8];
  std::snprintf(clock, sizeof clock, " %02d:%02d", local.tm_hour, local.tm_min);
  for (const char* repname : {"SalRn", "Trans2Rn"}) {
    g_sent.clear();
    ReportRecordState state;
    state.media = 1;
    state.repname = repname;
    SetThreadReportRecord(state);
    M4AreaSetSize(ThreadRepObjArea(), 0);
    StartReportTJob("T", true);
    const std::string items = Pending();
    const std::string start = "00 4B 00 00 00 01 54 00 00 00 00 00 00 4A 00 00 00 02 00 09";
    ASSERT_EQ(Hex(items.substr(0, 20)), start) << repname;
    if (std::string(repname) == "Trans2Rn") {
      EXPECT_EQ(items.size(), 20u);
      continue;
    }
    // Line 0 left: the title.
    EXPECT_EQ(Hex(items.substr(20, 10)), "00 02 00 00 00 00 00 01 54 00");
    // Line 0 right: the date as a typed value, then the time.
    EXPECT_EQ(Hex(items.substr(30, 4)), "00 03 00 00");
    const std::string date = std::string("\x05\x00\x06", 3) + std::string("\x00\x11\x00\x0C\x07\xEA\x00\x00", 8);
    EXPECT_NE(items.find(date + clock), std::string::npos) << Hex(items);
    // Line 1 left: the company's name (none here).
    EXPECT_EQ(Hex(items.substr(items.size() - 8)), "00 02 00 01 00 00 00 00");
  }
  SetWallClock(nullptr);
  SetThreadReportRecord(ReportRecordState{});
}

// Cancelled: the row start writes nothing but keeps its height, and the
// job end still flushes.
// The report generator's job start sends its design width (600) as column
// 1 right after the job start, before the header start, so that the
// receiver places the common header in it; a script report's stream has
// no such item (the receiver's 480 holds).
TEST_F(Sending, AGeneratorJobSendsItsDesignWidthBeforeTheHeader) {
  ReportRecordState state;
  state.media = 1;
  state.repname = "SalRn";
  SetThreadReportRecord(state);
  StartReportTJob("T", true);
  const std::string script = Pending();
  M4AreaSetSize(ThreadRepObjArea(), 0);
  SetRepColBiDi(1, 600, 600);
  const std::string column = Pending();
  M4AreaSetSize(ThreadRepObjArea(), 0);
  StartRepGenJob("T", true);
  const std::string generator = Pending();
  // The job start's items are the first 18 bytes; the header start (9)
  // follows.
  ASSERT_EQ(Hex(script.substr(18, 2)), "00 09");
  EXPECT_EQ(Hex(generator), Hex(script.substr(0, 18) + column + script.substr(18)));
}

TEST_F(Sending, ACancelledReportKeepsTheRowHeightAndStillEnds) {
  RpStartJob("T");
  SetThreadRepCancel(1);
  M4AreaSetSize(ThreadRepObjArea(), 0);
  StartFormat2(20, false);
  SetRepCol(2, 10);
  EXPECT_EQ(Pending(), "");
  SetThreadRepCancel(0);
  End2Format();
  EXPECT_EQ(Hex(Pending()), "00 06 00 14");
  End2Job();
  ASSERT_FALSE(g_lasts.empty());
  EXPECT_EQ(g_lasts.back(), 1);
}

// A row asks once whether it sends; a switch inside the row (the medium,
// the report stream, a recording started) makes its later cells and its
// new line ask again, and the next row asks anew.
TEST_F(Sending, ASwitchInsideARowDecidesTheRestOfTheRow) {
  struct Case {
    const char* what;
    bool sendingBefore;
    void (*inside)();
    const char* hex;   // the area after the row
    const char* text;  // the screen text after the row
  };
  const Case cases[] = {
      {"the medium switched to the screen text", true, [] { SetMedia(kMediaNone); }, "00 05 00 0F 00 00",
       "a\t7\t\r"},
      {"the stream ended", true,
       [] {
         SetReportStream(ReportStream{});
         SetMedia(kMediaNone);
       },
       "00 05 00 0F 00 00", "a\t7\t\r"},
      {"the stream started", false,
       [] {
         SetReportStream(ReportStream{5, 0, 0});
         SetMedia(1);
       },
       "00 04 00 00 00 00 00 00 FF FF 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 61 00 00 01 FF "
       "FF 00 01 00 04 00 00 00 00 00 01 FF FF 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00 01 37 00 "
       "00 01 FF FF 00 01 00 06 00 0F",
       ""},
  };
  for (const Case& c : cases) {
    DisposeThreadScrTxtH();
    SetReportStream(c.sendingBefore ? ReportStream{5, 0, 0} : ReportStream{});
    SetMedia(c.sendingBefore ? 1 : kMediaNone);
    (void)RowOfTwoCells(c.inside);
    EXPECT_EQ(Hex(Pending()), c.hex) << c.what;
    EXPECT_EQ(ScreenText(), c.text) << c.what;
  }
  // A recording started inside a sending row takes the row's later
  // cells into the recording, as it takes every other output.
  SetReportStream(ReportStream{});
  SetMedia(kMediaNone);
  DisposeThreadScrTxtH();
  M4AreaSetSize(ThreadRepObjArea(), 0);
  StartFormat(15);
  StartFooter(10, false);
  OutCell cell;
  OutStr(cell, "f");
  EndFooter();
  End2Format();
  EXPECT_EQ(Hex(ThreadPrintJob().footerObjects).substr(0, 5), "00 04") << Hex(ThreadPrintJob().footerObjects);
  EXPECT_EQ(GetThreadScrTxtH() && GetThreadScrTxtH() != NotLoadedMarker() ? HandleSize(GetThreadScrTxtH()) : 0, 1)
      << "the row's new line alone is local";
  DisposeThreadScrTxtH();
}

// What a row's answer rests on besides the medium and the stream: the
// client the thread serves (its slot) and a document's preview. A switch
// of one inside the row (a request treated inline, a document printed from
// a cell's code) decides the row's later cells anew: none of them goes to
// a client the thread no longer serves or past the preview's medium.
TEST_F(Sending, TheServedSlotOrAPreviewSwitchedInsideARowDecidesTheRestOfTheRow) {
  struct Case {
    const char* what;
    bool servingBefore;
    m4_slot_id slotBefore;
    void (*inside)();
    bool sendsAfter;
  };
  const Case cases[] = {
      {"serving ended", true, 3, [] { SetServingClient(false); }, false},
      {"the slot left", true, 3, [] { SetThreadSlotno(-1); }, false},
      {"a slot taken", true, -1, [] { SetThreadSlotno(3); }, true},
      {"serving started", false, 3, [] { SetServingClient(true); }, true},
      {"a preview for the client", true, 3, [] { ThreadDocState()->SendPreview = 1; }, false},
  };
  const bool serving = ServingClient();
  const m4_slot_id slot = GetThreadSlotno();
  SetReportStream(ReportStream{});
  for (const Case& c : cases) {
    SetMedia(5);  // a text medium: local cells go to the screen text
    SetServingClient(c.servingBefore);
    SetThreadSlotno(c.slotBefore);
    DisposeThreadScrTxtH();
    const std::string before = RowOfTwoCells(c.inside);
    ThreadDocState()->SendPreview = 0;
    const std::string text = ScreenText();
    if (c.sendsAfter) {
      EXPECT_NE(Pending().find('a'), std::string::npos) << c.what << ": " << Hex(Pending());
      EXPECT_EQ(text.find('a'), std::string::npos) << c.what;
    } else {
      EXPECT_EQ(Pending(), before) << c.what << ": " << Hex(Pending());
      EXPECT_EQ(text, "a\t7\t\r") << c.what;
    }
  }
  SetServingClient(serving);
  SetThreadSlotno(slot);
  DisposeThreadScrTxtH();
}

// A long report goes out in pieces cut at the first item boundary past
// 10,000 bytes.
TEST_F(Sending, PiecesAreCutAtItemBoundariesPastTenThousandBytes) {
  const std::string text(101, 'x');
  for (int i = 0; i < 100; i++) HdLeft(1, text);
  ASSERT_EQ(g_lasts.size(), 1u);
  const size_t item = 2 + 2 + 4 + 102;
  EXPECT_EQ(g_sent.size() % item, 0u);
  EXPECT_GT(g_sent.size(), 10000u);
  EXPECT_LE(g_sent.size(), 10000u + item);
}

// The tab text of medium 12: a value's text and a TAB, a line end one CR,
// even after the report was cancelled.
TEST_F(Sending, TabTextCarriesPlainText) {
  SetMedia(12);
  int32_t n = 12;
  OpM42(0, nullptr, &n, M4Long, false);
  SetThreadRepCancel(1);
  m4date d{1, 2, 2026, 0};
  OpM42(0, nullptr, &d, M4Date, false);
  SetThreadRepCancel(0);
  // An export field's text, cut to 255 bytes.
  ExM4Text(std::string(300, 'e'));
  NewLin2(1);
  const std::string got = Pending();
  ASSERT_GE(got.size(), 3u + 256 + 1);
  EXPECT_EQ(got.substr(0, 3), "12\t");
  EXPECT_EQ(got.substr(got.size() - 257), std::string(255, 'e') + "\t\r");
  EXPECT_EQ(got.back(), '\r');
  EXPECT_EQ(got[got.size() - 2], '\t');
  EXPECT_TRUE(g_sent.empty());
}

// ---- Local media ----

class Local : public testing::Test {
 protected:
  void SetUp() override {
    SetReportStream(ReportStream{});
    SetThreadRepCancel(0);
    SetupPrintJobArea(&ThreadPrintJob());
  }
  void TearDown() override {
    SetMedia(kMediaExportFile);
    DisposeThreadScrTxtH();
  }
  std::string TextHandle() {
    handle_dummy_struct* h = GetThreadScrTxtH();
    if (!h || h == NotLoadedMarker()) return "";
    return std::string(reinterpret_cast<const char*>(h), size_t(HandleSize(h)));
  }
};

TEST_F(Local, ColumnsAccumulatorsAndHeaderLinesStayInTheirTables) {
  SetMedia(1);
  SetRepCol(3, 120);
  EXPECT_EQ(ThreadPrintJob().columns[3], 120);
  EXPECT_EQ(ThreadPrintJob().columnsRight[3], -1);
  ASSERT_NE(GetJobCra(), nullptr);
  SetMedia(kMediaNone);
  EXPECT_EQ(GetJobCra(), nullptr);

  m4val five;
  SetM4IntVal(&five, 5);
  AddToAccumulator(7, five);
  CopyAccumulator(3, 7);
  CopyAccumulator(2, 40);  // out of range: nothing
  EXPECT_EQ(ValToLong(&ThreadPrintJob().accumulators[3]), 5);
  EXPECT_TRUE(M4ValBlankTest(&ThreadPrintJob().accumulators[2]));
  m4val got = GetAccumulator(30);
  EXPECT_TRUE(M4ValBlankTest(&got));

  SetMedia(1);
  DoHdStart();
  HdLeft(12, "past the table");
  HdRight(-3, "before it");
  EXPECT_EQ(ThreadPrintJob().headerLeft[9], "past the table");
  EXPECT_EQ(ThreadPrintJob().headerRight[0], "before it");
  EXPECT_EQ(ThreadPrintJob().headerCount, 9);
}

// A job's column 1 is the design width in which the common header and the
// rows are placed: 600 for the report generator's job, 480 for any other,
// also for the next job after a generator's on the same thread.
TEST_F(Local, TheGeneratorsJobStartsItsColumnsAt600AndOthersAt480) {
  for (short medium : {short(16), short(17)}) {
    SetMedia(medium);
    StartRepGenJob("T", true);
    EXPECT_EQ(ThreadPrintJob().columns[1], 600) << medium;
    EXPECT_EQ(ThreadPrintJob().columnsRight[1], 600) << medium;
    EXPECT_EQ(ThreadPrintJob().columns[10], 480) << medium;
    SetMedia(medium);
    StartReportTJob("T", true);
    EXPECT_EQ(ThreadPrintJob().columns[1], 480) << medium;
    EXPECT_EQ(ThreadPrintJob().columnsRight[1], 480) << medium;
  }
}

namespace {
bool g_taskRan = false;
std::string* g_taskLog = nullptr;
LogCapture* g_taskCapture = nullptr;
// An idle task that starts a clipboard job (a medium with the wait window)
// and keeps what the log had when the start returned.
int StartClipboardJobTask(idle_task*) {
  SetMedia(5);
  RpStartJob("T");
  *g_taskLog = g_taskCapture->text();
  g_taskRan = true;
  return 0;
}
}  // namespace

// A job that shows the wait window at its start shows none while an idle
// task runs it; the same start outside a task shows it (here, without
// window definitions, as its log line alone and no failed window open).
TEST_F(Local, NoWaitWindowForAJobStartedByAnIdleTask) {
  LogCapture log;
  std::string inTask;
  g_taskLog = &inTask;
  g_taskCapture = &log;
  g_taskRan = false;
  SetIdleTaskAction(kTaskNoAction16, StartClipboardJobTask);
  AddPeriodicBuiltInTask(kTaskNoAction16, 3600, "JOBSTARTWAIT", "job start");
  RunTaskSoon("JOBSTARTWAIT");
  TreatIdleTaskQueue();
  SetIdleTaskAction(kTaskNoAction16, nullptr);
  RemoveTask("JOBSTARTWAIT");
  g_taskLog = nullptr;
  g_taskCapture = nullptr;
  ASSERT_TRUE(g_taskRan);
  EXPECT_EQ(inTask.find("Wait: "), std::string::npos) << inTask;
  SetMedia(5);
  RpStartJob("T");
  EXPECT_NE(log.text().find("Wait: "), std::string::npos) << log.text();
  EXPECT_EQ(log.text().find("NewWd failed"), std::string::npos) << log.text();
}

TEST_F(Local, TextMediaTakeCellsWithTabsAndLinesWithCR) {
  SetMedia(kMediaNone);
  RpStartJob("T");
  OutCell cell;
  OutStr(cell, "a");
  int32_t n = 7;
  OpM42(1, nullptr, &n, M4Long, true);
  NewLin2(1);
  SetThreadRepCancel(1);
  OutStr(cell, "dropped");
  SetThreadRepCancel(0);
  EXPECT_EQ(TextHandle(), "a\t7\t\r");
}

TEST_F(Local, PaddedStringsAreExactlyTheirWidth) {
  struct Case {
    const char* text;
    int width;
    bool left;
    const char* want;
  };
  const Case cases[] = {
      {"abc", 6, true, "...abc"}, {"abc", 6, false, "abc..."}, {"abcdefgh", 4, true, "abcd"},
      {"abcdefgh", 4, false, "abcd"}, {"", 2, false, ".."}, {"x", 0, true, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(M4WritePadText(c.text, c.width, '.', c.left), c.want) << c.text;
}

// ---- Replay ----

// The same report written as a stream and replayed on the text medium
// gives what it gives when it runs here.
void SampleReport() {
  QslStartReportNoHeaderJob("Sample");
  SetRepCol(3, 200);
  m4val v;
  SetM4IntVal(&v, 3);
  AddToAccumulator(1, v);
  AddToAccumulator(1, v);
  CopyAccumulator(2, 1);
  for (int i = 0; i < 3; i++) {
    StartFormat(15);
    std::string t = "row" + std::to_string(i);
    OpM42s(0, nullptr, &t, false);
    int32_t n = i * 10;
    OpM42(3, nullptr, &n, M4Long, true);
    End2Format();
  }
  StartFormat(15);
  OutAccumulator(0, 2, M4Val, true);
  End2Format();
  End2Job();
}

TEST(Replay, AStreamReplayedGivesTheLocalOutput) {
  // Local.
  SetReportStream(ReportStream{});
  SetMedia(kMediaNone);
  SampleReport();
  handle_dummy_struct* h = GetThreadScrTxtH();
  const std::string local(h ? reinterpret_cast<const char*>(h) : "", size_t(HandleSize(h)));
  DisposeThreadScrTxtH();
  ASSERT_EQ(local, "row0\t0\t\rrow1\t10\t\rrow2\t20\t\r6.00\t\r");

  // Sent, then replayed.
  ROSendSink saved = SetROSendSink(Capture);
  g_sent.clear();
  SetReportStream(ReportStream{5, 0, 0});
  SetMedia(1);
  SampleReport();
  SetReportStream(ReportStream{});
  SetROSendSink(saved);
  SetMedia(kMediaNone);
  unsigned char cancelled = 0;
  int32_t version = 2;
  DoRepObj(g_sent.data(), int(g_sent.size()), &cancelled, &version);
  EXPECT_EQ(cancelled, 0);
  EXPECT_EQ(ReplayStreamVersion(), 2);
  h = GetThreadScrTxtH();
  EXPECT_EQ(std::string(h ? reinterpret_cast<const char*>(h) : "", size_t(HandleSize(h))), local);
  DisposeThreadScrTxtH();
  SetMedia(kMediaExportFile);
}

// The bytes a run of cells writes on the export file here, and the bytes
// the same cells sent as report objects write when a client plays them on
// its export file (the stream cut after its first cut bytes when given).
struct ExportBytes {
  std::string local, played;
};
ExportBytes ExportBothWays(const std::string& folder, void (*cells)(), size_t cut = std::string::npos) {
  auto write = [&](const char* name, auto&& run) {
    const std::string path = folder + "/" + name;
    std::remove(path.c_str());
    hstring h;
    h.copyc(path.c_str());
    EXPECT_TRUE(DoOpenExportQSLFile(h, false));
    run();
    CloseQSLFile();
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  };
  ExportBytes out;
  SetThreadRepCancel(0);
  SetMedia(kMediaExportFile);
  out.local = write("local.txt", cells);
  ROSendSink saved = SetROSendSink(Capture);
  g_sent.clear();
  M4AreaSetSize(ThreadRepObjArea(), 0);
  SetReportStream(ReportStream{5, 0, 0});
  SetMedia(1);
  cells();
  std::string stream = g_sent + Pending();
  M4AreaSetSize(ThreadRepObjArea(), 0);
  SetReportStream(ReportStream{});
  SetROSendSink(saved);
  if (cut < stream.size()) stream.resize(cut);
  SetMedia(kMediaExportFile);
  out.played = write("played.txt", [&] {
    int32_t version = 2;
    DoRepObj(stream.data(), int(stream.size()), nullptr, &version);
  });
  SetThreadRepCancel(0);
  return out;
}

std::string g_cellText;

// Every kind of cell the replay takes apart on the export file: a plain
// text, a linked one (action and argument), one cut at 255 bytes, one with
// a control byte, numbers, an amount, a date and an empty text.
void MixedCells() {
  StartFormat(15);
  OpM42c(0, nullptr, "plain", false);
  OpM42c(1, "OpenAnyWindow", "linked", true);
  OutCell linked;
  linked.column = 2;
  linked.action = "OpenAnyWindow";
  linked.actionArg = "SalRClass";
  OutStr(linked, "with argument");
  const std::string longText(300, 'w');
  OpM42s(3, nullptr, &longText, false);
  OpM42c(4, nullptr, "tab\there", false);
  int32_t n = -1234567;
  OpM42(5, nullptr, &n, M4Long, true);
  m4val v;
  SetM4IntVal(&v, 42);
  OpM42(6, nullptr, &v, M4Val, true);
  m4date d{};
  d.day = 31;
  d.month = 12;
  d.year = 2026;
  OpM42(7, nullptr, &d, M4Date, true);
  OpM42c(8, nullptr, "", false);
  End2Format();
}

void OneCell() {
  StartFormat(15);
  OpM42s(0, nullptr, &g_cellText, false);
  End2Format();
}

TEST(Replay, OnTheExportFileAPlayedStreamWritesWhatTheLocalRunWrites) {
  TempFolder folder;
  const ExportBytes mixed = ExportBothWays(folder.path(), MixedCells);
  EXPECT_NE(mixed.local.find("plain\tlinked\twith argument\t"), std::string::npos) << mixed.local;
  EXPECT_NE(mixed.local.find("\t" + std::string(255, 'w') + "\t"), std::string::npos);
  EXPECT_NE(mixed.local.find("-1234567\t42.00\t"), std::string::npos) << mixed.local;
  EXPECT_EQ(mixed.played, mixed.local);

  // A packed-value tag (4, 5, 6) with too few bytes after it ends the
  // unpacked text, at every place in texts of 1 to 20 bytes: the tag is
  // found in the first, middle and last word of the text and in a text
  // shorter than one; bytes next to the tags (3, 7, and the tags with the
  // top bit) are text.
  for (size_t length = 1; length <= 20; length++) {
    for (size_t at = 0; at < length; at++) {
      for (unsigned char tag : {4, 5, 6, 3, 7, 0x84, 0x86}) {
        g_cellText.assign(length, 'a');
        g_cellText[at] = char(tag);
        const bool packed = tag >= 4 && tag <= 6;
        // A tag 6 needs 16 bytes after it, 4 and 5 two.
        const bool ends = packed && (tag == 6 ? length - at - 1 < 16 : length - at - 1 < 2);
        if (packed && !ends) continue;
        const std::string expected = (packed ? g_cellText.substr(0, at) : g_cellText) + "\t";
        const ExportBytes one = ExportBothWays(folder.path(), OneCell);
        const std::string what = std::to_string(length) + " bytes, " + std::to_string(tag) + " at " + std::to_string(at);
        EXPECT_EQ(one.local.substr(0, expected.size()), expected) << what;
        EXPECT_EQ(one.played, one.local) << what;
      }
    }
  }

  // A stream cut inside a cell's head or text writes no part of that
  // cell: the cells before it are written.
  const ExportBytes whole = ExportBothWays(folder.path(), MixedCells);
  size_t written = 0;
  std::string longest;
  for (size_t cut = 0; cut < 80; cut++) {
    const ExportBytes part = ExportBothWays(folder.path(), MixedCells, cut);
    EXPECT_EQ(whole.local.compare(0, part.played.size(), part.played), 0) << "cut at " << cut << ": " << part.played;
    EXPECT_TRUE(part.played.empty() || part.played.back() == '\t') << "cut at " << cut << ": " << part.played;
    // A longer stream writes no less.
    EXPECT_GE(part.played.size(), written) << "cut at " << cut;
    written = part.played.size();
    longest = part.played;
  }
  EXPECT_NE(longest.find("plain\t"), std::string::npos) << "80 bytes of the stream hold the first cell: " << longest;
  SetMedia(kMediaExportFile);
}

// Damaged streams end the replay with the report cancelled and a log
// line naming the offset; nothing stops the program and no file is
// written outside "Export/".
TEST(Replay, DamagedStreamsAreRefusedWithTheirOffset) {
  auto I = [](int16_t v) { return std::string{char(v >> 8), char(v & 255)}; };
  auto L = [](int32_t v) { return std::string{char(v >> 24), char((v >> 16) & 255), char((v >> 8) & 255), char(v & 255)}; };
  struct Case {
    const char* what;
    std::string bytes;
    bool cancels;
    const char* offset;
  };
  const Case cases[] = {
      {"a string longer than the stream", I(2) + I(0) + L(1000) + "ab", true, "item 2 at offset 0"},
      {"an item cut short", I(74) + L(2) + I(5) + I(15), true, "item 5 at offset 6"},
      {"an odd byte at the end", I(9) + std::string(1, '\0'), true, "at offset 2"},
      {"a path in a file name", I(48) + L(8) + "../x.txt", true, "item 48 at offset 0"},
      {"an absolute file name", I(48) + L(6) + "/x.txt", true, "item 48 at offset 0"},
      {"a code the replay skips", I(21) + I(9), true, "item 21 at offset 0"},
      // What follows an unknown code cannot be read as items.
      {"a code nothing writes", I(9) + I(7) + I(9), true, "item 7 at offset 2"},
      {"a code out of range", I(99) + I(9), true, "item 99 at offset 0"},
  };
  SetMedia(kMediaNone);
  for (const Case& c : cases) {
    LogCapture log;
    SetThreadRepCancel(0);
    unsigned char cancelled = 0;
    int32_t version = 2;
    DoRepObj(c.bytes.data(), int(c.bytes.size()), &cancelled, &version);
    EXPECT_EQ(cancelled != 0, c.cancels) << c.what;
    if (c.cancels) { EXPECT_NE(log.text().find(c.offset), std::string::npos) << c.what << "\n" << log.text(); }
  }
  SetThreadRepCancel(0);
  DisposeThreadScrTxtH();
  SetMedia(kMediaExportFile);
}

}  // namespace stream_test
