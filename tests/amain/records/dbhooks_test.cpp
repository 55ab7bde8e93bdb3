// Register hooks and field actions, new and duplicate records.
#include <atomic>
#include <cstring>
#include <functional>
#include <vector>

#include "dbfixture.h"
#include "platform/osthread.h"
#include "lists/u4fielderr.h"
#include "records/m4dbseams.h"

namespace {

using namespace dbfixture;

std::atomic<int> g_hook_calls{0};
std::atomic<int> g_servingCalls{0};

int Count(FileDesc2*, void*, void*, int, int, int) {
  g_hook_calls++;
  if (ServingClient()) g_servingCalls++;
  return 0;
}

struct Job {
  std::function<void()> body;
  m4sem_t done;
};

int RunJob(void* p) {
  auto* job = static_cast<Job*>(p);
  InitThisThread(false);
  job->body();
  UnInitThisThread();
  m4sem_post(&job->done);
  return 0;
}

// Runs the bodies at once, each on a new thread of the program, and waits
// for all of them.
void OnThreads(int count, const std::function<void()>& body) {
  std::vector<Job> jobs(size_t(count), Job{body, {}});
  for (Job& job : jobs) ASSERT_EQ(m4sem_init(&job.done, 0), 0);
  for (Job& job : jobs) ASSERT_EQ(m4thread_create(RunJob, &job, "hook test"), 0);
  for (Job& job : jobs) {
    ASSERT_EQ(m4sem_wait_ticks(&job.done, 20000), 0);
    m4sem_free(&job.done);
  }
}

class DbHooks : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    g_hook_calls = 0;
    g_servingCalls = 0;
  }
  int16_t Insert(int32_t n, int window = -1) {
    Rec r(orv);
    FillOrder(r, n);
    int16_t error = 0;
    m4_InsertPost1(orv, r.p(), nullptr, &error, window);
    return error;
  }
};

TEST_F(DbHooks, WithoutHooksWritesSucceedAndTestsAllow) {
  EXPECT_EQ(Insert(1), 0);
  Rec r(orv);
  r.l("SerNr") = 1;
  EXPECT_TRUE(FnOnImportTest(orv, r.p()));
  EXPECT_TRUE(FnOnRemovTest(orv, r.p(), 1));
  EXPECT_TRUE(RecordInIndexHook(orv, "1:ORVc:X", r.p()));
  unsigned char verdict = 1;
  FnOnInvalidateTest(orv, r.p(), &verdict);
  EXPECT_EQ(verdict, 0);
}

TEST_F(DbHooks, RoutinesAreFoundWithoutRegardToCaseAndBoundOnce) {
  RegisterNativeHook("orvcRECORDsave", Count);
  EXPECT_EQ(Insert(1), 0);
  EXPECT_EQ(g_hook_calls, 1);
  // Defined after the register was first used: not called until rebinding.
  RegisterNativeHook("ORVcRecordSaveAfter", Count);
  EXPECT_EQ(Insert(2), 0);
  EXPECT_EQ(g_hook_calls, 2);
  SetAllFideToClosed();
  EXPECT_EQ(Insert(3), 0);
  EXPECT_EQ(g_hook_calls, 4);
}

int CheckReportsAField(FileDesc2*, void*, void*, int, int, int) {
  RecordCheckError(1234, "bad", -1, "Name");
  return 0;
}

TEST_F(DbHooks, AFieldErrorRefusesTheCheckWhateverTheRoutineReturns) {
  RegisterNativeHook("ORVcRecordCheck", CheckReportsAField);
  RegisterNativeHook("ORVcRecordSave", Count);
  EXPECT_EQ(Insert(1), -1);
  EXPECT_EQ(ThreadLastCheckError(), 1234);
  EXPECT_EQ(g_hook_calls, 0);
  EXPECT_EQ(ThreadCheckContext().reg, nullptr);
}

// A check of ORVc that runs the check of RLinkVc inside it.
int NestedCheck(FileDesc2* reg, void* rec, void*, int, int, int) {
  FileDesc2* links = NameToVc(ggp, "RLinkVc");
  Rec other(links);
  FnOnWCheck(links, other.p(), other.p(), 1, 1);
  return ThreadCheckContext().reg == reg && ThreadCheckContext().record == rec ? 0 : 9;
}

TEST_F(DbHooks, ANestedCheckLeavesTheOuterCheckIntact) {
  RegisterNativeHook("ORVcRecordCheck", NestedCheck);
  EXPECT_EQ(Insert(1), 0);
}

TEST_F(DbHooks, TheCheckContextBelongsToItsThread) {
  RegisterNativeHook("ORVcRecordCheck", CheckReportsAField);
  OnThreads(1, [] { RecordCheckError(777, "", -1, "Name"); });
  EXPECT_EQ(ThreadCheckContext().errorNumber, -1);
  EXPECT_EQ(Insert(1), -1);
  EXPECT_EQ(ThreadLastCheckError(), 1234);
}

TEST_F(DbHooks, ConcurrentFirstUsesAllSeeTheBoundHooks) {
  RegisterNativeHook("ORVcRecordReset", Count);
  for (int round = 0; round < 20; ++round) {
    SetAllFideToClosed();
    OnThreads(6, [this] {
      Rec r(orv);
      FnResetOK(orv, r.p());
    });
  }
  EXPECT_EQ(g_hook_calls, 120);
}

int RefuseOnClient(FileDesc2*, void*, void*, int, int, int window) { return window == 42 ? 3 : 0; }

TEST_F(DbHooks, AClientCheckRefusalSendsNothingToTheServer) {
  BecomeClient();
  RegisterNativeHook("ORVcRecordCheckClient", RefuseOnClient);
  RegisterNativeHook("ORVcRecordSaveClient", Count);
  EXPECT_EQ(Insert(1, 42), 3);
  EXPECT_EQ(LoopbackCount(mpInsertPost), 0);
  EXPECT_EQ(Insert(2, 7), 0);
  EXPECT_EQ(LoopbackCount(mpInsertPost), 1);
  EXPECT_EQ(g_hook_calls, 1);  // the user-side hook, on the client
  EXPECT_EQ(g_servingCalls, 0);
}

TEST_F(DbHooks, ALockedRecordIsNotRemovedByTheRemovalTestButTheHookDecidesFirst) {
  RegisterNativeHook("ORVcRecordRemoveTest", [](FileDesc2*, void*, void*, int flag, int shared, int) {
    return flag == 1 && shared == 0 ? 0 : 1;
  });
  Insert(1);
  Rec r(orv);
  r.l("SerNr") = 1;
  EXPECT_TRUE(m4_Remove(orv, r.p(), 0, nullptr, -1));
  EXPECT_EQ(r.l("SerNr"), 1);
  EXPECT_EQ(ViewCKeySize(orv, nullptr), 1);
}

// ---- New and duplicate ----

TEST_F(DbHooks, ANewRecordHasAnEmptyMatrixAndItsDefaults) {
  RegisterNativeHook("ORVcRecordDefaults", [](FileDesc2* reg, void* rec, void*, int, int, int) {
    *reinterpret_cast<int32_t*>(static_cast<char*>(rec) + FieldNameDescC(reg, "Qty")->fo) = 42;
    return 0;
  });
  Rec r(orv);
  FillOrder(r, 5);
  m4_NewPost(orv, r.p());
  EXPECT_EQ(GetSlot(r.at("Math")), nullptr);
  EXPECT_EQ(r.l("Qty"), 42);
  EXPECT_EQ(r.l("SerNr"), -1);
}

TEST_F(DbHooks, InAClientCompanyDefaultsComeFromTheServersHooks) {
  BecomeClient();
  RegisterNativeHook("ORVcRecordDefaults", Count);
  RegisterNativeHook("ORVcRecordDuplicate", Count);
  Rec r(orv);
  m4_NewPost(orv, r.p());
  FillOrder(r, 5);
  m4_DuplicatePost(orv, r.p());
  EXPECT_EQ(r.l("SerNr"), 5);
  EXPECT_EQ(r.rows(), 2);
  EXPECT_EQ(LoopbackCount(mpNewPost), 2);  // FillOrder starts from a new record too
  EXPECT_EQ(LoopbackCount(mpDuplicatePost), 1);
  EXPECT_EQ(g_hook_calls, 3);
  EXPECT_EQ(g_servingCalls, 3);
}

TEST_F(DbHooks, SynchronisedRecordsLoseTheirIdentifierWhenNewOrDuplicatedAndGetOneWhenSaved) {
  FileDesc2* sy = NameToVc(ggp, "SYVc");
  ASSERT_TRUE(sy->flags & kRegSynced);
  Rec r(sy);
  std::memset(r.at("UUID"), 0x5A, 20);
  m4_NewPost(sy, r.p());
  const uint8_t zero[20] = {};
  EXPECT_EQ(std::memcmp(r.at("UUID"), zero, 20), 0);
  r.l("SerNr") = 1;
  int16_t error = 0;
  ASSERT_TRUE(m4_InsertPost1(sy, r.p(), nullptr, &error, -1));
  Rec back(sy);
  back.l("SerNr") = 1;
  ASSERT_TRUE(m4_ReadFirstLPMain(sy, back.p(), 0, kIxExact, nullptr, nullptr));
  EXPECT_NE(std::memcmp(back.at("UUID"), zero, 20), 0);
  EXPECT_EQ(back.l("SyncFlags") & 1, 1);
  m4_DuplicatePost(sy, back.p());
  EXPECT_EQ(std::memcmp(back.at("UUID"), zero, 20), 0);
}

}  // namespace
