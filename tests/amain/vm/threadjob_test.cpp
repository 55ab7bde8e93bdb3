// Script-thread jobs: what a job takes from the allocator it gives back.
#include "vm/m4remote.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "engine/d4file.h"
#include "engine/d4state.h"
#include "engine/d4thread.h"
#include "engine/d4version.h"
#include "platform/osthread.h"
#include "startup/m4global.h"
#include "vm/m4exec.h"
#include "createdthread.h"

namespace {

// The free blocks of every size in the calling thread's allocator context.
std::vector<int> FreeBlocks() {
  std::vector<int> counts;
  for (int order = 0; order <= kMmMaxOrder; order++) counts.push_back(mm_free_count(order));
  return counts;
}

// Each job makes an execution area and a context: both go back to the
// thread's allocator when the job ends, so that many jobs leave the
// thread's free blocks exactly as one job did (a block kept per job would
// show as one missing block of its size per job).
TEST(ThreadJobs, ManyJobsLeaveTheThreadsFreeBlocksAsOneDid) {
  // A stand-in main version: no database is open here.
  DataBaseVersionType* saved_master = D4E().MasterDVp;
  DataBaseVersionType* master = SetupDVP();
  D4E().MasterDVp = master;
  glExecAreasType* before = ggp->last_started_ea;

  OnCreatedThread([&] {
    InitThisThread(true);
    int runs = 0;
    const std::function<void(glExecType*)> work = [&](glExecType* exec) {
      EXPECT_NE(exec, nullptr);
      EXPECT_EQ(GetThreadExec(), exec);
      ASSERT_NE(ggp->last_started_ea, nullptr);
      EXPECT_EQ(ggp->last_started_ea->exec, exec);
      runs++;
    };
    // The first jobs make what the thread keeps between jobs (its database
    // descriptor, cache and version).
    RunWorkAsThreadJob(work);
    RunWorkAsThreadJob(work);
    const std::vector<int> settled = FreeBlocks();
    for (int job = 0; job < 64; job++) RunWorkAsThreadJob(work);
    EXPECT_EQ(FreeBlocks(), settled);
    EXPECT_EQ(runs, 66);
    EXPECT_EQ(GetThreadExec(), nullptr);
    EXPECT_EQ(ggp->last_started_ea, before);
    if (GetThreadDBFD() >= 0) D4FileCloseInThread();
    UnInitThisThread();
  });

  D4E().MasterDVp = saved_master;
  DisposeDVP(master, true);
}

}  // namespace
