// The record check report of a live-sync client against a real server:
// its wait for the barrier's reply ends while an error alert shows, as
// every wait of the main thread for its own reply does.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "accounting/a4syncreports.h"
#include "amain/sync/syncfixture.h"
#include "client/m4client.h"
#include "output/r4media.h"
#include "records/m4companies.h"
#include "records/m4dbwrite.h"
#include "sync/y4resync.h"
#include "sync/y4syncconn.h"
#include "sync/y4syncqueue.h"
#include "sync/y4syncround.h"
#include "sync/y4syncsend.h"
#include "users/m4usersenv.h"

namespace {

using namespace synctest;

class SyncCheckWait : public SyncProcessTest {
 protected:
  void SetUp() override {
    SyncProcessTest::SetUp();
    ClearAutoSync();
    ClearSyncQueue();
    ClearSyncOutbox();
    ResetSyncRound();
    ResetSyncConnection();
  }
  void TearDown() override {
    ShutDownSyncSocket();
    ClearAutoSync();
    ClearSyncQueue();
    ClearSyncOutbox();
    SetCompanyProgMode(1, 0);
    SetMedia(kMediaExportFile);
    SyncProcessTest::TearDown();
  }
};

TEST_F(SyncCheckWait, TheBarriersReplyIsTakenWhileAnErrorAlertShows) {
  auto server = StartServer();
  ASSERT_TRUE(server && server->Running());
  SetThreadCompno(1);
  for (int n = 1; n <= 3; n++) {
    record r = TstRecord(n);
    int32_t id = 0;
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(tst, r.get_dpr(), &id, &error, -1));
  }
  ASSERT_NO_FATAL_FAILURE(BecomeLiveSyncClient());
  ASSERT_TRUE(DoSyncUntilDone(&SyncList(), false)) << ReadWholeFile(server_.file("tarno.log"));

  // Messages are handed over as the desktop program does, through the
  // main thread's run loop, and an error alert shows. Should the wait
  // hold its reply, the alert is taken away after a long bound so that
  // the run still ends (and the test fails).
  SetMedia(kMediaNone);
  const uint8_t fast = ggp->fastProcessing;
  ggp->fastProcessing = 0;
  ggp->errorAlertShowing = 1;
  std::atomic<bool> reportEnded{false}, alertTakenAway{false};
  std::thread bound([&] {
    for (int i = 0; i < 1200 && !reportEnded.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!reportEnded.load()) {
      alertTakenAway = true;
      ggp->errorAlertShowing = 0;
    }
  });
  record spec(tst);
  SyncCheckReport(spec);
  reportEnded = true;
  bound.join();
  ggp->errorAlertShowing = 0;
  ggp->fastProcessing = fast;
  EXPECT_FALSE(alertTakenAway.load()) << "the barrier's reply waited for the alert to go";
  EXPECT_EQ(SyncState().outstandingBarriers, 0);
  server->Stop(SIGTERM);
}

}  // namespace
