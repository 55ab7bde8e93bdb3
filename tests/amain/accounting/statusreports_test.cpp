// The server's status reports printed as text: the run statistics of its
// last five minutes and the events waiting in the main event list.
#include <gtest/gtest.h>

#include <string>

#include "accounting/a4builtinruns.h"
#include "acctfixture.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "base/m4thread.h"
#include "net/s4mainqueue.h"
#include "output/r4media.h"
#include "server/s4runstat.h"
#include "users/m4session.h"

namespace {

class StatusReports : public AcctTest {
 protected:
  void SetUp() override {
    AcctTest::SetUp();
    DisposeThreadScrTxtH();
    SetMedia(kMediaNone);
    ClearRunStatistics();
  }
  void TearDown() override {
    SetMedia(kMediaExportFile);
    DisposeThreadScrTxtH();
    ClearRunStatistics();
    AcctTest::TearDown();
  }
  static std::string Printed() {
    handle_dummy_struct* h = GetThreadScrTxtH();
    if (!h || h == NotLoadedMarker()) return "";
    return std::string(reinterpret_cast<const char*>(h), size_t(HandleSize(h)));
  }
};

// Before any sample the user's line shows blank averages and counts of
// -1; two samples of 0.5 and 1.5 s in the current minute average 1.00.
TEST_F(StatusReports, RunStatisticsShowTheUsersAverageAndCount) {
  record criteria("RcVc");
  RunStatRn(criteria);
  const std::string before = Printed();
  EXPECT_NE(before.find("seconds\t\t\t\t\t\t"), std::string::npos) << before;
  EXPECT_NE(before.find("requests\t-1\t-1\t-1\t-1\t-1\t"), std::string::npos) << before;
  DisposeThreadScrTxtH();
  const std::string sign = SlotUser(GetThreadSlotno());
  AddRunStatisitc("client-net:" + sign, 0.5);
  AddRunStatisitc("client-net:" + sign, 1.5);
  RunStatRn(criteria);
  const std::string after = Printed();
  EXPECT_NE(after.find("seconds\t1.00\t\t\t\t\t"), std::string::npos) << after;
  EXPECT_NE(after.find("requests\t2\t-1\t-1\t-1\t-1\t"), std::string::npos) << after;
}

// Each waiting event is one line: its number, age and kind.
TEST_F(StatusReports, TheQueueReportListsTheWaitingEvents) {
  while (m4msghdr* left = DequeueMessage()) m4free(left);
  CommonEnqueueMessage(nullptr, msg_nullevent, -1, 0);
  ASSERT_EQ(ListQueuedEvents().size(), 1u);
  const int32_t serial = ListQueuedEvents()[0].serial;
  record criteria("RcVc");
  ThreadQueuesRn(criteria);
  while (m4msghdr* left = DequeueMessage()) m4free(left);
  const std::string printed = Printed();
  EXPECT_NE(printed.find("Kind\t"), std::string::npos) << printed;
  EXPECT_NE(printed.find(std::to_string(serial) + "\t"), std::string::npos) << printed;
  EXPECT_NE(printed.find("\tNull event\t"), std::string::npos) << printed;
}

}  // namespace
