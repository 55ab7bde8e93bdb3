// Reads of the database off the main thread: every kind of thread the
// program starts reads a settings block and a record through a view of
// the database of its own, and sees what the main thread wrote since.
// Writes asked for there are refused, each with a line in the log.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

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
#include "records/m4rebuild.h"
#include "testenv.h"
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
    // Texts and a number only: reads of it by key are kept.
    Declare({{RecordBegin, "TLVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Name", M4Str, 40},
             {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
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

// The writes a thread other than the main one asks for, with what each
// answered.
struct WriteTries {
  FileDesc2* orv;
  int company;
  void* fresh;    // a new order 2
  void* stored;   // order 1 as stored
  void* changed;  // order 1 renamed
  std::vector<std::pair<const char*, bool>> answers;
};

int WriterMain(void* arg) {
  auto* w = static_cast<WriteTries*>(arg);
  InitThisThread(true);
  SetThreadCompno(w->company);
  int32_t id = -1;
  int16_t error = 0;
  w->answers.push_back({"RecordInsert", RecordInsert(w->orv, w->fresh)});
  w->answers.push_back({"window insert", m4_InsertPost1(w->orv, w->fresh, &id, &error, -1) || error != 1});
  w->answers.push_back({"RecordStore", RecordStore(w->orv, w->changed, true)});
  w->answers.push_back({"RecordUpdate", RecordUpdate(w->orv, w->stored, w->changed, -1)});
  w->answers.push_back({"full update", Do_UpdatePost4(w->orv, w->changed, w->stored, &id, &error) || error != 1});
  w->answers.push_back({"SavePost", m4_SavePost(w->orv, w->stored, w->changed, true)});
  w->answers.push_back({"delete", Do_DeletePost(w->orv, w->stored)});
  hstring address;
  M4BlockSetText(kInstallationBlocks, "CloudSettingsBlock", "CCAddr", address.copyc("controller-9"));
  DropAllRecords(w->orv);
  UnInitThisThread();
  return 0;
}

// No write reaches the storage engine off the main thread (there it would
// stop the program): each answers false with one line naming its register
// or block, nothing changed, and the main thread goes on writing.
TEST_F(ThreadReads, WritesOffTheMainThreadAreRefusedAndLogged) {
  LogCapture log;
  Rec fresh(orv), stored(orv), changed(orv);
  FillOrder(fresh, 2);
  stored.l("SerNr") = 1;
  ASSERT_TRUE(m4_ReadFirstLPMain(orv, stored.p(), 0, kIxExact, nullptr, nullptr));
  CopyPost(orv, stored.p(), changed.p());
  changed.set("Name", "Renamed");
  WriteTries w{orv, GetThreadCompno(), fresh.p(), stored.p(), changed.p(), {}};
  pthread_t writer;
  ASSERT_EQ(m4thread_create(&writer, WriterMain, &w, "writer"), 0);
  pthread_join(writer, nullptr);

  ASSERT_EQ(w.answers.size(), 7u);
  for (const auto& [what, answer] : w.answers) EXPECT_FALSE(answer) << what;
  Rec order(orv);
  order.l("SerNr") = 2;
  EXPECT_FALSE(m4_ReadFirstLPMain(orv, order.p(), 0, kIxExact, nullptr, nullptr));
  order.l("SerNr") = 1;
  ASSERT_TRUE(m4_ReadFirstLPMain(orv, order.p(), 0, kIxExact, nullptr, nullptr));
  EXPECT_EQ(order.str("Name"), "Order one");
  hstring address;
  ASSERT_TRUE(M4BlockGetText(kInstallationBlocks, "CloudSettingsBlock", "CCAddr", address));
  EXPECT_EQ(std::string(address.data(), size_t(address.length())), "controller-1");
  for (const char* line : {"RecordInsert of register ORVc", "insert of register ORVc", "RecordStore of register ORVc",
                           "RecordUpdate of register ORVc", "update of register ORVc", "SavePost of register ORVc",
                           "delete of register ORVc", "block store of block CloudSettingsBlock",
                           "drop of the records of register ORVc"})
    EXPECT_GE(log.count(std::string(line) + " refused: may not write on this thread"), 1) << line << log.text();
  EXPECT_EQ(log.count("may not write on this thread"), 9) << log.text();

  Write("controller-3", "Order three");
  order.l("SerNr") = 1;
  ASSERT_TRUE(m4_ReadFirstLPMain(orv, order.p(), 0, kIxExact, nullptr, nullptr));
  EXPECT_EQ(order.str("Name"), "Order three");
}

// A thread's kept reads by key and the main thread's writes: one step at a
// time, the thread reads when the main thread asks and says what it read.
struct KeptReads {
  FileDesc2* reg;
  int company;
  std::mutex mutex;
  std::condition_variable changed;
  int asked = 0, answered = 0;  // reads asked for and done
  bool quit = false;
  std::vector<std::pair<std::string, std::string>> seen;  // kept, fresh
};

int KeptReaderMain(void* arg) {
  auto* k = static_cast<KeptReads*>(arg);
  InitThisThread(true);
  SetThreadCompno(k->company);
  {
    KeyLookup kept(k->reg, "SerNr");
    std::unique_lock<std::mutex> lock(k->mutex);
    for (;;) {
      k->changed.wait(lock, [&] { return k->quit || k->asked > k->answered; });
      if (k->quit) break;
      lock.unlock();
      Rec a(k->reg), b(k->reg);
      a.l("SerNr") = 1;
      b.l("SerNr") = 1;
      const bool keptFound = kept.read(a.p(), 1, kIxExact);
      const bool freshFound = m4_ReadFirstCKey(k->reg, "SerNr", b.p(), 1, kIxExact);
      lock.lock();
      k->seen.push_back({keptFound ? a.str("Name") : "-", freshFound ? b.str("Name") : "-"});
      k->answered++;
      k->changed.notify_all();
    }
  }
  UnInitThisThread();
  return 0;
}

// What the main thread acknowledged the thread's kept read sees, as its
// fresh read does: a write inside a hold only once the hold ends.
TEST_F(ThreadReads, AThreadsKeptReadsSeeWhatTheMainThreadCommitted) {
  FileDesc2* tl = NameToVc(ggp, "TLVc");
  ASSERT_NE(tl, nullptr);
  auto store = [&](const char* name) {
    Rec r(tl);
    m4_NewPost(tl, r.p());
    r.l("SerNr") = 1;
    r.set("Name", name);
    ASSERT_TRUE(RecordStore(tl, r.p(), true));
  };
  store("One");
  KeptReads k;
  k.reg = tl;
  k.company = GetThreadCompno();
  auto read = [&] {
    std::unique_lock<std::mutex> lock(k.mutex);
    k.asked++;
    k.changed.notify_all();
    k.changed.wait(lock, [&] { return k.answered == k.asked; });
    return k.seen.back();
  };
  pthread_t reader;
  ASSERT_EQ(m4thread_create(&reader, KeptReaderMain, &k, "kept reader"), 0);
  using Seen = std::pair<std::string, std::string>;
  EXPECT_EQ(read(), Seen("One", "One"));
  EXPECT_EQ(read(), Seen("One", "One"));
  D4DiskHold();
  store("Two");
  EXPECT_EQ(read(), Seen("One", "One"));
  D4DiskFlush();
  EXPECT_EQ(read(), Seen("Two", "Two"));
  store("Three");
  EXPECT_EQ(read(), Seen("Three", "Three"));
  {
    std::lock_guard<std::mutex> lock(k.mutex);
    k.quit = true;
    k.changed.notify_all();
  }
  pthread_join(reader, nullptr);
}

}  // namespace
