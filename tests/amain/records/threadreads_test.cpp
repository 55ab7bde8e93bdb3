// Reads of the database off the main thread: every kind of thread the
// program starts reads a settings block and a record through a view of
// the database of its own, and sees what the main thread wrote since.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/osthread.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "dbfixture.h"
#include "engine/d4version.h"
#include "net/s4workq.h"
#include "records/m4blockcache.h"
#include "records/m4blocks.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "vm/m4routines.h"

namespace {

using dbfixture::Rec;

int g_company = 1;  // the main thread's company, which the jobs work in

struct ReadsSeen {
  std::string block;
  std::string name;
  bool found = false;
  std::atomic<bool> done{false};
};

class ThreadReads : public dbfixture::DbTest {
 protected:
  void DeclareTestRegisters() override {
    Declare({{BlockBegin, "CloudSettingsBlock"}, {RecordField, "CCAddr", M4Str, 60}, {EndBlock}});
  }
  void SetUp() override {
    DbTest::SetUp();
    if (HasFatalFailure()) return;
    // The main thread answers no hand-over here: the threads read alone.
    SetBlockHandOverTimeout(0);
    Write("controller-1", "Order one");
  }
  void TearDown() override {
    SetBlockHandOverTimeout(2000);
    DbTest::TearDown();
  }
  void Write(const char* address, const char* name) {
    hstring text;
    M4BlockSetText(kInstallationBlocks, "CloudSettingsBlock", "CCAddr", text.copyc(address));
    Rec r(orv);
    FillOrder(r, 1);
    r.set("Name", name);
    ASSERT_TRUE(RecordStore(orv, r.p(), true));
  }
  // What a thread read: the block's address and order 1's name.
  static void Read(ReadsSeen* seen, FileDesc2* orv) {
    SetThreadCompno(g_company);
    hstring value;
    if (M4BlockGetText(kInstallationBlocks, "CloudSettingsBlock", "CCAddr", value))
      seen->block.assign(value.data() ? value.data() : "", size_t(value.length()));
    Rec r(orv);
    r.l("SerNr") = 1;
    seen->found = m4_ReadFirstLPMain(orv, r.p(), 0, kIxExact, nullptr, nullptr);
    seen->name = r.str("Name");
    seen->done = true;
  }
  static bool Wait(const ReadsSeen& seen) {
    for (int i = 0; i < 1000 && !seen.done.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return seen.done.load();
  }
};

struct PlainThread {
  ReadsSeen* seen;
  FileDesc2* orv;
  bool database;  // started as a database thread
  int company;
  std::atomic<bool>* next;
  std::atomic<bool>* stop;
};

// A thread started as the network, mail, service and channel threads
// start (or as a database thread), reading twice: before and after the
// main thread writes again.
int PlainMain(void* arg) {
  auto* p = static_cast<PlainThread*>(arg);
  InitThisThread(p->database);
  // The company the main thread works in, as a job of it would be given.
  SetThreadCompno(p->company);
  auto read = [&](ReadsSeen* seen) {
    hstring value;
    if (M4BlockGetText(kInstallationBlocks, "CloudSettingsBlock", "CCAddr", value))
      seen->block.assign(value.data() ? value.data() : "", size_t(value.length()));
    dbfixture::Rec r(p->orv);
    r.l("SerNr") = 1;
    seen->found = m4_ReadFirstLPMain(p->orv, r.p(), 0, kIxExact, nullptr, nullptr);
    seen->name = r.str("Name");
    seen->done = true;
  };
  read(&p->seen[0]);
  while (!p->next->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ClearBlockCache();
  read(&p->seen[1]);
  UnInitThisThread();
  p->stop->store(true);
  return 0;
}

TEST_F(ThreadReads, ThreadsStartedEitherWayReadAndSeeLaterWrites) {
  for (bool database : {false, true}) {
    SCOPED_TRACE(database ? "database thread" : "plain thread");
    Write("controller-1", "Order one");
    ReadsSeen seen[2];
    std::atomic<bool> next{false}, stop{false};
    PlainThread p{seen, orv, database, GetThreadCompno(), &next, &stop};
    ASSERT_EQ(m4thread_create(PlainMain, &p, "reader"), 0);
    ASSERT_TRUE(Wait(seen[0]));
    EXPECT_EQ(seen[0].block, "controller-1");
    EXPECT_TRUE(seen[0].found);
    EXPECT_EQ(seen[0].name, "Order one");
    Write("controller-2", "Order two");
    next = true;
    ASSERT_TRUE(Wait(seen[1]));
    EXPECT_EQ(seen[1].block, "controller-2");
    EXPECT_EQ(seen[1].name, "Order two");
    for (int i = 0; i < 500 && !stop.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The program's own worker threads: the script-job worker and the script
// thread pool, each given a job that reads.
FileDesc2* g_orv = nullptr;
ReadsSeen* g_reads_seen = nullptr;

TEST_F(ThreadReads, TheProgramsWorkerThreadsRead) {
  g_orv = orv;
  g_company = GetThreadCompno();
  {
    ReadsSeen seen;
    g_reads_seen = &seen;
    ASSERT_TRUE(QueueScriptJob(kJobIdleQslToThread, [](void*) { ThreadReads::Read(g_reads_seen, g_orv); }, nullptr));
    ASSERT_TRUE(Wait(seen));
    EXPECT_EQ(seen.block, "controller-1");
    EXPECT_TRUE(seen.found);
    EXPECT_EQ(seen.name, "Order one");
  }
  {
    ReadsSeen seen;
    g_reads_seen = &seen;
    SetQslJobRunner([](void*, kTxMessageType) { ThreadReads::Read(g_reads_seen, g_orv); });
    QueueQSLToThread(nullptr, kTxMessageType(0));
    const bool ran = Wait(seen);
    SetQslJobRunner(nullptr);
    ASSERT_TRUE(ran);
    EXPECT_EQ(seen.block, "controller-1");
    EXPECT_EQ(seen.name, "Order one");
  }
}

// While the main thread holds the database in the middle of its writes
// (as it does for a whole web login), threads that start reading or start
// a script job see the last committed state; once the hold ends, the next
// read sees the write.
TEST_F(ThreadReads, WhileTheMainThreadHoldsThreadsReadTheCommittedState) {
  g_orv = orv;
  g_company = GetThreadCompno();
  D4DiskHold();
  Rec r(orv);
  FillOrder(r, 1);
  r.set("Name", "Order two");
  ASSERT_TRUE(RecordStore(orv, r.p(), true));

  ReadsSeen job;
  g_reads_seen = &job;
  ASSERT_TRUE(QueueScriptJob(kJobIdleQslToThread, [](void*) { ThreadReads::Read(g_reads_seen, g_orv); }, nullptr));
  ReadsSeen seen[2];
  std::atomic<bool> next{false}, stop{false};
  PlainThread p{seen, orv, true, GetThreadCompno(), &next, &stop};
  ASSERT_EQ(m4thread_create(PlainMain, &p, "reader"), 0);
  const bool jobRan = Wait(job), threadRead = Wait(seen[0]);
  D4DiskFlush();
  ASSERT_TRUE(jobRan);
  ASSERT_TRUE(threadRead);
  EXPECT_TRUE(job.found);
  EXPECT_EQ(job.name, "Order one");
  EXPECT_TRUE(seen[0].found);
  EXPECT_EQ(seen[0].name, "Order one");

  next = true;
  ASSERT_TRUE(Wait(seen[1]));
  EXPECT_EQ(seen[1].name, "Order two");
  for (int i = 0; i < 500 && !stop.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ReadsSeen after;
  g_reads_seen = &after;
  ASSERT_TRUE(QueueScriptJob(kJobIdleQslToThread, [](void*) { ThreadReads::Read(g_reads_seen, g_orv); }, nullptr));
  ASSERT_TRUE(Wait(after));
  EXPECT_EQ(after.name, "Order two");
}

}  // namespace
