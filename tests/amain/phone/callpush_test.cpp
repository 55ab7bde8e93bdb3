// The push of a call item: every logged-in session but those of client
// type 5 gets the item's wire form, all the same bytes, in slot order; a
// session in its login, one without a socket and a suppressed item get
// nothing; this program's own phone window takes the item without its
// extra text.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/hstring.h"
#include "base/m4area.h"
#include "phone/p4callnotify.h"
#include "phone/p4callqueue.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "wire/c4kinds.h"

namespace {

struct Sent {
  socket_ref socket;
  int16_t kind;
  std::string bytes;
};
std::vector<Sent> g_sent;
void Capture(socket_ref socket, int16_t kind, const hstring& body) {
  g_sent.push_back({socket, kind, std::string(body.data() ? body.data() : "", size_t(body.length()))});
}

std::string WireForm(const CallItem& item) {
  m4area* body = NewM4Area();
  WriteCallItem(body, item);
  hstring bytes;
  M4AreaToHStr(body, bytes);
  FreeM4Area(body);
  return std::string(bytes.data() ? bytes.data() : "", size_t(bytes.length()));
}

class CallPush : public ::testing::Test {
 protected:
  void SetUp() override {
    InitSlotTable();
    ClearClientCallQueue();
    g_sent.clear();
    SetServerMessageSender(Capture);
  }
  void TearDown() override {
    SetServerMessageSender(nullptr);
    ClearClientCallQueue();
    InitSlotTable();
  }
};

TEST_F(CallPush, EveryLoggedInClientButTypeFiveGetsTheSameBytes) {
  const m4_slot_id ann = OpenSession("ANN", 41);
  const m4_slot_id gateway = OpenSession("GW1", 42);
  SetSlotClientType(gateway, 5);
  (void)OpenSession("BOB", 43);
  const m4_slot_id login = OpenSession("EVE", 44);
  (void)SetSlotUsage(login, kSlotDuringLogin);
  (void)OpenSession("NOSOCK", -1);
  ASSERT_GE(ann, 0);
  CallItem item;
  item.kind = kCallAsteriskLink;
  item.status = kCallConnected;
  item.callerNumber = "200@pbx";
  item.callerName = "Reception";
  item.recipientNumber = "305@pbx";
  item.textKey = "1700000000.1";
  item.extraText = "kvqueue5";
  item.activityNumber = 77;
  item.activityCompany = 2;
  Send_CallItem(item);
  CallItem wire = item;
  wire.extraText.clear();
  const std::string bytes = WireForm(wire);
  ASSERT_EQ(g_sent.size(), 2u);
  EXPECT_EQ(g_sent[0].socket, 41);
  EXPECT_EQ(g_sent[1].socket, 43);
  for (const Sent& s : g_sent) {
    EXPECT_EQ(s.kind, smCallItem);
    EXPECT_EQ(s.bytes, bytes);
  }
  ASSERT_EQ(M4GetClientCallQueueLength(), 1);
  const CallItem* own = M4GetCallFromClientQueueByPos(0);
  EXPECT_EQ(WireForm(*own), bytes);
  EXPECT_TRUE(own->extraText.empty());
  // A suppressed item reaches nobody; a final status ends the window's item.
  g_sent.clear();
  item.suppressed = true;
  Send_CallItem(item);
  EXPECT_TRUE(g_sent.empty());
  item.suppressed = false;
  item.status = kCallEnded;
  Send_CallItem(item);
  EXPECT_EQ(g_sent.size(), 2u);
  EXPECT_EQ(M4GetClientCallQueueLength(), 0);
}

// The window's item takes the report's texts cut to their widths, never
// inside a UTF-8 character, both when it joins and when a later report of
// its key changes it.
TEST_F(CallPush, WindowItemTakesTextsCutToTheirWidths) {
  const std::string wide = std::string(63, 'a') + "\xC3\xA9";  // the last character would end past 64
  CallItem report;
  report.kind = kCallAsteriskLink;
  report.status = kCallRingingHere;
  report.nameKey = "abcdefghijklmnopq";
  report.textKey = "kept";
  report.callerNumber = wide;
  report.callerName = "Ann";
  report.recipientNumber = "305";
  report.recipientName = wide;
  report.activityNumber = 9;
  report.activityCompany = 3;
  struct Case {
    const char* what;
    std::string callerName, userText, shown;
  } cases[] = {{"joins", "Ann", std::string(50, 'u'), std::string(42, 'u')}, {"changes", "Bob", "note", "note"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    report.callerName = c.callerName;
    report.userText = c.userText;
    Send_CallItem(report);
    ASSERT_EQ(M4GetClientCallQueueLength(), 1);
    const CallItem* own = M4GetCallFromClientQueueByPos(0);
    EXPECT_EQ(own->nameKey, "abcdefghijklmn");
    EXPECT_EQ(own->textKey, "kept");
    EXPECT_EQ(own->callerNumber, std::string(63, 'a'));
    EXPECT_EQ(own->recipientName, std::string(63, 'a'));
    EXPECT_EQ(own->callerName, c.callerName);
    EXPECT_EQ(own->recipientNumber, "305");
    EXPECT_EQ(own->userText, c.shown);
    EXPECT_EQ(own->activityNumber, 9);
    EXPECT_EQ(own->activityCompany, 3);
    EXPECT_EQ(own->status, kCallRingingHere);
  }
}

}  // namespace
