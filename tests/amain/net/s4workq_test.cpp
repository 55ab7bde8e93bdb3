// The wait of a worker that runs web work (the service-request handler):
// it takes a request only with more than six socket slots free and the
// database in safe mode.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/m4baseenv.h"
#include "base/m4log.h"
#include "platform/osthread.h"
#include "base/m4thread.h"
#include "engine/d4state.h"
#include "net/s4socket.h"
#include "net/s4streams.h"
#include "net/s4workq.h"
#include "testenv.h"

namespace {

TEST(WebWorkRoom, AWorkerWaitsForFreeSocketsAndSafeMode) {
  AllocSocketTable();
  ASSERT_EQ(WaitForWebWorkRoom(5), 0);  // room now: no pause

  LogCapture log;
  const int verbosity = gbasep->verbosity;
  gbasep->verbosity = kVerbVerbose;
  std::vector<socket_ref> taken;
  while (FreeSockets() > kWebWorkFreeSocketFloor) {
    const socket_ref r = DoFindUnusedStream(0);
    ASSERT_GE(r, 0);
    taken.push_back(r);
  }
  static std::atomic<int> pauses;
  pauses = -1;
  ASSERT_EQ(m4thread_create(
                [](void*) {
                  InitThisThread(false);
                  pauses = WaitForWebWorkRoom(5);
                  UnInitThisThread();
                  return 0;
                },
                nullptr, "web work test"),
            0);
  // It pauses and logs the shortage each time it looks.
  const char* const shortage = "insufficient free sockets for running web requests at the moment";
  for (int i = 0; i < 120000 && log.count(shortage) < 2; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(pauses, -1);
  D4E().transactionMode = kTransactionModeUnsafe;
  {
    ServerLock lock;
    ClearSocket(taken.back());
  }
  taken.pop_back();
  // Sockets enough now, but out of safe mode: still waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(pauses, -1);
  D4E().transactionMode = kTransactionModeSafe;
  for (int i = 0; i < 120000 && pauses == -1; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  gbasep->verbosity = verbosity;
  EXPECT_GE(pauses, 2);
  EXPECT_GE(log.count(shortage), 2) << log.text();
  ServerLock lock;
  for (socket_ref r : taken) ClearSocket(r);
}

}  // namespace
