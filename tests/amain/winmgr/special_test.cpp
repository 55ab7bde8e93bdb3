// Special windows: pushed images and notifications, download names and
// saved reports.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "testnumbered.h"
#include "platform/osnotify.h"
#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4hand.h"
#include "defs/d8lang.h"
#include "impex/i4transfile.h"
#include "output/r4repobj.h"
#include "winfixture.h"
#include "winmgr/w4attach.h"
#include "phone/p4callnotify.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "wire/c4kinds.h"
#include "winmgr/w4find.h"
#include "winmgr/w4frames.h"
#include "winmgr/w4push.h"
#include "winmgr/w4workflow.h"
#include "links/l4panelrows.h"
#include "values/m4date.h"
#include "wire/c4memreader.h"
#include "wire/c4writers.h"

namespace {

namespace fs = std::filesystem;

constexpr const char kImageUnit[] =
    "WINDOW ImageWClass BEGIN WINDOWBEGIN(\"Image\", ImageWClass, 0, \"\"); EndWindow; END;\n";

class PushTest : public WinTest {
 protected:
  void SetUp() override {
    WinTest::SetUp();
    std::vector<unsigned char> base, extra;
    ASSERT_EQ(CompileUnitText(exec, comp, kWinUnits, &base), "");
    ASSERT_EQ(CompileUnitText(exec, comp, kImageUnit, &extra), "");
    LoadParts({{"qsl/win.qsl", std::string(base.begin(), base.end()), 0, 0},
               {"qsl/image.qsl", std::string(extra.begin(), extra.end()), 0, 0}});
    HeadlessNotificationsReset();
  }
  void TearDown() override {
    HeadlessNotificationsReset();
    WinTest::TearDown();
  }
  // Reads the body through the same reader the client's push path uses.
  static int Receive(const std::string& body) {
    mem_reader in;
    in.set(body.data(), int32_t(body.size()), 0);
    return ReceiveDisplayImage(in);
  }
  // The area's bytes; the area is freed.
  static std::string Body(m4area* area) {
    hstring bytes;
    M4AreaToHStr(area, bytes);
    FreeM4Area(area);
    return std::string(bytes.data() ? bytes.data() : "", size_t(bytes.length()));
  }
};

std::string SpecialBe32(int32_t v) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) s += char((uint32_t(v) >> shift) & 0xFF);
  return s;
}

// An odd image is followed by one pad byte before the type, an even one is
// not; the window gets a copy of the bytes and its new-image flag; length
// -1 still opens a window, without data.
TEST_F(PushTest, ImagesOpenTheImageWindowWithTheirBytesAndPadding) {
  m4area* odd = NewM4Area();
  m4area* even = NewM4Area();
  m4area* none = NewM4Area();
  Send_DisplayImage(odd, "abc", 3, 3);
  Send_DisplayImage(even, "abcd", 4, 2);
  Send_DisplayImage(none, nullptr, 0, 0);
  const std::string oddBody = Body(odd), noneBody = Body(none);
  EXPECT_EQ(oddBody, SpecialBe32(3) + std::string("abc\0\0\3", 6));
  EXPECT_EQ(Body(even), SpecialBe32(4) + std::string("abcd\0\2", 6));
  EXPECT_EQ(noneBody, SpecialBe32(-1) + std::string("\0\0", 2));
  const int wn = Receive(oddBody);
  ASSERT_GT(wn, 0);
  WindDesc* d = WindowDesc(wn);
  ASSERT_NE(d->imageHandle, nullptr);
  hstring image;
  image.copy(static_cast<handle_dummy_struct*>(d->imageHandle));
  EXPECT_EQ(std::string(image.data(), size_t(image.length())), "abc");
  EXPECT_EQ(d->imageFlag, 1);
  const int empty = Receive(noneBody);
  ASSERT_GT(empty, 0);
  EXPECT_EQ(WindowDesc(empty)->imageHandle, nullptr);
  EXPECT_EQ(WindowDesc(empty)->imageFlag, 1);
}

// Lengths the body cannot hold (2 GB, below -1, one byte short, a missing
// type) allocate nothing and open nothing.
TEST_F(PushTest, ImagesWhoseLengthTheBodyCannotHoldOpenNothing) {
  const int before = OpenCount();
  for (const std::string& body : {SpecialBe32(0x7FFFFFF0) + "xy\0\3", SpecialBe32(-2) + std::string("\0\1", 2),
                                  SpecialBe32(5) + "abcd", SpecialBe32(4) + "abcd", SpecialBe32(3)}) {
    EXPECT_EQ(Receive(body), 0) << body.size();
  }
  EXPECT_EQ(OpenCount(), before);
}

// An empty title shows UI text 20920; a body cut inside the text shows
// nothing.
TEST_F(PushTest, NotificationsShowTheirTextsAndAStandardTitle) {
  hstring title, text;
  text.copyc("Backup finished");
  ShowUserNotification(title, text);
  hstring standard;
  HSetStr(standard, 20920);
  m4area* body = NewM4Area();
  ROSendCStr(body, "Stock");
  ROSendCStr(body, "Item 7 is low");
  mem_reader in;
  const std::string bytes = Body(body);
  in.set(bytes.data(), int32_t(bytes.size()), 0);
  ReceiveUserNotification(in);
  mem_reader cut;
  cut.set(bytes.data(), int32_t(bytes.size() - 3), 0);
  ReceiveUserNotification(cut);
  const auto& shown = HeadlessNotifications();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].first, std::string(standard.data() ? standard.data() : "", size_t(standard.length())));
  EXPECT_EQ(shown[0].second, "Backup finished");
  EXPECT_EQ(shown[1].first, "Stock");
  EXPECT_EQ(shown[1].second, "Item 7 is low");
}

// A notification a server sends to a user reaches that user's sessions
// only, in the form the client reads back into the desktop notification.
TEST_F(PushTest, ANotificationSentToAUserReachesOnlyThatUsersSessions) {
  static std::vector<std::pair<socket_ref, std::string>> sent;
  sent.clear();
  SetServerMessageSender([](socket_ref socket, int16_t kind, const hstring& body) {
    if (kind == smUserNotification)
      sent.emplace_back(socket, std::string(body.data() ? body.data() : "", size_t(body.length())));
  });
  CloseAllSessions();
  const m4_slot_id ann = OpenSession("ANN", 5), bob = OpenSession("BOB", 6), ann2 = OpenSession("ANN", 7);
  (void)SetSlotUsage(ann, kSlotNormal);
  (void)SetSlotUsage(bob, kSlotNormal);
  (void)SetSlotUsage(ann2, kSlotNormal);
  EXPECT_TRUE(SendLocalNotificationToUser("ANN", "Stock", "Item 7 is low"));
  EXPECT_FALSE(SendLocalNotificationToUser("CARL", "Stock", "x"));
  SetServerMessageSender(nullptr);
  CloseAllSessions();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].first + sent[1].first, 12);
  mem_reader in;
  in.set(sent[0].second.data(), int32_t(sent[0].second.size()), 0);
  ReceiveUserNotification(in);
  ASSERT_FALSE(HeadlessNotifications().empty());
  EXPECT_EQ(HeadlessNotifications().back(), std::make_pair(std::string("Stock"), std::string("Item 7 is low")));
}

// Download names from records always make one plain file directly in tmp/.
TEST(DownloadNames, RecordFileNamesBecomePlainFilesInTmp) {
  const std::string longName = std::string(199, 'x') + "\xC3\xA9" + "tail";
  const struct {
    std::string name, path;
  } cases[] = {
      {"a/b\\c.txt", "tmp/a_b_c.txt"},
      {"../../.bashrc", "tmp/_._.._.bashrc"},
      {".hidden", "tmp/_hidden"},
      {"..", "tmp/_."},
      {std::string("a\0b\nc\x7f", 6), "tmp/a_b_c_"},
      {"", "tmp/_"},
      {longName, "tmp/" + std::string(199, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(MakeTmpFileName(c.name), c.path) << c.name;
}

// A file under tmp/ is written as a new file: a link standing at its path is
// replaced, never followed, and the file is not executable.
TEST(DownloadNames, ALinkInTmpIsReplacedNotFollowed) {
  const fs::path top = fs::temp_directory_path() / ("dltarget_" + std::to_string(getpid()));
  fs::create_directories(top / "work" / "tmp");
  std::ofstream(top / "victim") << "keep";
  const fs::path saved = fs::current_path();
  fs::current_path(top / "work");
  fs::create_symlink(top / "victim", "tmp/report.pdf");
  const int fd = OpenDownloadTarget(MakeTmpFileName("report.pdf"));
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "new", 3), 3);
  close(fd);
  struct stat st {};
  ASSERT_EQ(lstat("tmp/report.pdf", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0111, 0u);
  std::ifstream victim(top / "victim");
  std::string kept;
  victim >> kept;
  EXPECT_EQ(kept, "keep");
  fs::current_path(saved);
  fs::remove_all(top);
}

// A saved report replays its stream from 8 + N; one whose N reaches past
// the file or is negative replays nothing; the file goes either way.
TEST(SavedReports, TheStreamStartsAfterTheCriteriaAndABadLengthShowsNothing) {
  const fs::path file = fs::temp_directory_path() / ("savedrep_" + std::to_string(getpid()));
  auto write = [&file](const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; };
  const std::string stream(40, 'r');
  struct {
    std::string bytes;
    bool shown;
    int64_t replayed;
  } cases[] = {
      {MakeSavedReport("", stream), true, 40},
      {MakeSavedReport("RcVc\r\n\r\n", stream), true, 40},
      {MakeSavedReport("", ""), true, 0},
      {SpecialBe32(1) + SpecialBe32(41) + stream, false, 0},
      {SpecialBe32(1) + SpecialBe32(0x7FFFFFFF) + stream, false, 0},
      {SpecialBe32(1) + SpecialBe32(-8) + stream, false, 0},
      {"short", false, 0},
  };
  for (const auto& c : cases) {
    write(c.bytes);
    const int64_t before = RepObjBytesTaken();
    EXPECT_EQ(ShowDownloadedReport(file.string()), c.shown) << c.bytes.size();
    EXPECT_EQ(RepObjBytesTaken() - before, c.replayed);
    EXPECT_FALSE(fs::exists(file));
  }
}

constexpr const char kFrameUnits[] =
    "WINDOW PocketBgWClass BEGIN WINDOWBEGIN(\"Pocket\", PocketBgWClass, 0, \"\"); SETWRECT(0, 0, 360, 260); "
    "EndWindow; END;\n"
    "WINDOW PhMasterWClass BEGIN WINDOWBEGIN(\"Ph\", PhMasterWClass, 0, \"\"); EndWindow; END;\n"
    "WINDOW WideWClass BEGIN WINDOWBEGIN(\"Wide\", WideWClass, 0, \"\"); SETWRECT(0, 0, 300, 700); "
    "SIZEABLE(500, 100, -1, -1); EndWindow; END;\n"
    "WINDOW WiderWClass BEGIN WINDOWBEGIN(\"Wider\", WiderWClass, 0, \"\"); SETWRECT(0, 0, 300, 700); "
    "SIZEABLE(600, 100, -1, -1); EndWindow; END;\n"
    "WINDOW RepWClass BEGIN WINDOWBEGIN(\"Rep\", RepWClass, 0, \"\"); EndWindow; END;\n"
    "WINDOW N82BgWClass BEGIN WINDOWBEGIN(\"N82\", N82BgWClass, 0, \"\"); EndWindow; END;\n"
    "WINDOW E70BgWClass BEGIN WINDOWBEGIN(\"E70\", E70BgWClass, 0, \"\"); EndWindow; END;\n";

class FrameTest : public WinTest {
 protected:
  void SetUp() override {
    WinTest::SetUp();
    std::vector<unsigned char> base, extra;
    ASSERT_EQ(CompileUnitText(exec, comp, kWinUnits, &base), "");
    ASSERT_EQ(CompileUnitText(exec, comp, kFrameUnits, &extra), "");
    LoadParts({{"qsl/win.qsl", std::string(base.begin(), base.end()), 0, 0},
               {"qsl/frames.qsl", std::string(extra.begin(), extra.end()), 0, 0}});
  }
  static std::vector<int> R(const M4Rect& r) { return {r.top, r.left, r.bottom, r.right}; }
};

// The Pocket screen is portrait only for a frame 260 wide; the frame keeps
// its pane rectangle and opens its master inside.
TEST_F(FrameTest, PocketScreensFollowTheFrameWidth) {
  EXPECT_EQ(R(FrameScreenRect("PocketBgWClass", 260, false)), (std::vector<int>{10, 10, 330, 250}));
  EXPECT_EQ(R(FrameScreenRect("PocketBgWClass", 340, false)), (std::vector<int>{10, 10, 250, 330}));
  EXPECT_EQ(R(FrameScreenRect("NoSuchBgWClass", 0, false)), (std::vector<int>{10, 10, 218, 186}));
  const int frame = OpenPocketWindow();
  ASSERT_GT(frame, 0);
  EXPECT_EQ(R(WindowDesc(frame)->panert), (std::vector<int>{35, 10, 306, 250}));
  EXPECT_GT(WNameFind("PhMasterWClass", CurCompileType()), 0);
  M4Rect r{};
  SetPocketBgRect(frame, &r);
  M4Rect w{};
  GetWrt(frame, &w);
  EXPECT_EQ(R(r), R(FrameScreenRect("PocketBgWClass", w.right - w.left, false)));
}

// Communicator bars by the pane's class and minimum width; Series 60 bars
// by the pane's frame; the E70 open state moves its screen.
TEST_F(FrameTest, BarsFollowThePaneAndItsFrame) {
  const int wide = Open("WideWClass"), wider = Open("WiderWClass"), plain = Open("PlainWClass");
  const int rep = Open("RepWClass");
  const struct {
    int pane;
    std::vector<int> bars;
  } cases[] = {{plain, {93, 6, 20, 80}}, {wide, {32, 0, 20, 80}}, {wider, {0, 0, 20, 80}}, {rep, {0, 0, 0, 80}}};
  for (const auto& c : cases) {
    int l = -1, t = -1, ti = -1, r = -1;
    GetCommunicatorBars(c.pane, &l, &t, &ti, &r);
    EXPECT_EQ((std::vector<int>{l, t, ti, r}), c.bars) << c.pane;
  }
  const int n82 = Open("N82BgWClass");
  const int shown = Open("PlainWClass");
  WindowDesc(shown)->hostwn = n82;
  int l, t, r, x, b;
  GetSeries60Bars(shown, &l, &t, &r, &x, &b);
  EXPECT_EQ((std::vector<int>{t, b}), (std::vector<int>{29, 13}));
  WindowDesc(rep)->hostwn = n82;
  GetSeries60Bars(rep, &l, &t, &r, &x, &b);
  EXPECT_EQ((std::vector<int>{t, b}), (std::vector<int>{0, 0}));
  const int e70 = Open("E70BgWClass");
  M4Rect screen{};
  SetSeries60BgRect(e70, &screen);
  EXPECT_EQ(R(screen), (std::vector<int>{30, 10, 238, 186}));
  ToggleE70Open(e70);
  SetSeries60BgRect(e70, &screen);
  EXPECT_EQ(R(screen), (std::vector<int>{30, 10, 206, 218}));
}

// The workflow order: urgency 19, 9, 7, any other, 0; then the earlier date
// (blank first), the earlier time (blank first); then the greater target
// identifier byte-wise first.
TEST(WorkflowOrder, UrgencyDateTimeAndTarget) {
  auto make = [](const char* id, int32_t urgency, int16_t day, int8_t hour) {
    rm_row r{};
    r.recid[0] = uint8_t(std::strlen(id));
    std::memcpy(r.recid + 1, id, r.recid[0]);
    r.colour = urgency;
    r.date = day > 0 ? m4date{day, 3, 2026, 0} : m4date{0, 0, 0, 0};
    r.time = hour >= 0 ? M4TimeRec{hour, 0, 0, 0} : M4TimeRec{-1, 0, 0, 0};
    return r;
  };
  std::vector<rm_row> rows = {make("a", 0, 1, 1),  make("b", 7, 1, 1),  make("c", 3, 1, 1),  make("d", 9, 1, 1),
                              make("e", 19, 5, 1), make("f", 19, 2, 9), make("g", 19, 2, 8), make("h", 19, 0, 1),
                              make("i", 19, 2, -1), make("k", 19, 2, 8)};
  std::vector<rm_row*> order;
  for (rm_row& r : rows) order.push_back(&r);
  hqsort(order.data(), 0, int(order.size()) - 1, CompareRMRowPtr);
  std::string ids;
  for (rm_row* r : order) ids += char(r->recid[1]);
  EXPECT_EQ(ids, "hikgfedbca");
}

// A large panel of few distinct urgencies, dates and times (many rows equal
// in all but the target, some fully equal) comes out in panel order with
// every row kept.
TEST(WorkflowOrder, ALargePanelWithManyEqualKeysSorts) {
  std::vector<rm_row> rows(5000);
  uint32_t seed = 7;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  for (rm_row& r : rows) {
    const std::string id = NumberedText("A", next() % 50);
    r.recid[0] = uint8_t(id.size());
    std::memcpy(r.recid + 1, id.data(), id.size());
    const int32_t urgencies[] = {0, 9, 18, 19, 7, -5};
    r.colour = urgencies[next() % 6];
    // Blank dates (year 0) and times (hour -1) with other fields left set
    // are equal to every other blank; years and minutes below zero too.
    const int16_t years[] = {2026, 0, -3};
    r.date = m4date{int16_t(1 + next() % 2), int16_t(next() % 3), years[next() % 3], 0};
    r.time = M4TimeRec{int8_t(next() % 2 ? 8 : -1), int8_t(int(next() % 3) - 1), 0, 0};
  }
  std::vector<rm_row*> order;
  for (rm_row& r : rows) order.push_back(&r);
  hqsort(order.data(), 0, int(order.size()) - 1, CompareRMRowPtr);
  for (size_t k = 1; k < order.size(); k++) ASSERT_LE(CompareRMRowPtr(order[k - 1], order[k]), 0) << k;
  std::vector<rm_row*> seen(order);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
}

}  // namespace
