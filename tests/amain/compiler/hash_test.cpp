// The routine hash: buckets, levels, load order, unloading, completion,
// and releasing an unloaded object only after the runs that used it.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "builtins/b4dispatch.h"
#include "compiler/q4callin.h"
#include "vmfixture.h"

namespace {

using Hash = VmTest;

unsigned char* P(const char* s, unsigned char* buf) {
  buf[0] = static_cast<unsigned char>(std::strlen(s));
  std::memcpy(buf + 1, s, buf[0]);
  return buf;
}

// A body whose global routine NAME leaves value in its result cell.
std::string Returning(const std::string& name, int value, int kind = 21) {
  QobAsm a;
  a.End();
  a.Entry(kind, name, {});
  a.MakeBlock(1, 0, {});
  a.Int(value).PutVar(STYP_INT, 1, -1).Return();
  return a.Body();
}

int Call(VmTest* t, const char* name) {
  Push_int(-1, t->exec);
  if (!CallQsl(name)) {
    Pop_nul(t->exec);
    return -100;
  }
  return Pop_int(t->exec);
}

TEST(HashBucket, Examples) {
  unsigned char b[256];
  EXPECT_EQ(QslBucket(P("A", b)), 321);
  EXPECT_EQ(QslBucket(P("MAIN", b)), 1061);
  EXPECT_EQ(QslBucket(P("ONCLICK", b)), 259);
  EXPECT_EQ(QslBucket(P("\xC4", b)), 7108);
}

TEST_F(Hash, LaterObjectWinsUntilUnloaded) {
  LoadParts({{"qsl/one.qsl", Returning("X", 1), 0, 0}});
  std::string second = LoadParts({{"qsl/two.qsl", Returning("X", 2), 0, 0}});
  EXPECT_EQ(Call(this, "x"), 2);  // names are upper-cased
  UnmapQob(second.c_str());
  EXPECT_EQ(Call(this, "X"), 1);
}

TEST_F(Hash, LevelsAndModes) {
  LoadParts({{"qsl/l0.qsl", Returning("LV", 10), 0, 0}, {"qsl/l2.qsl", Returning("LV", 12), 2, 0},
             {"qsl/loc.qsl", Returning("LOCALONE", 5, 2), 0, 0}});
  VmRoutine r{};
  unsigned char b[256], path[256], found[256];
  ASSERT_TRUE(QslRoutine("LV", &r, path));
  EXPECT_EQ(r.flags & 0xF, 2u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(path + 1), path[0]), "qsl/l2.qsl");
  ASSERT_TRUE(QslRoutine2(P("LV", b), &r, nullptr, 2, 0, found));
  EXPECT_EQ(r.flags & 0xF, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(found + 1), found[0]), "LV");
  EXPECT_FALSE(QslRoutine2(P("LV", b), &r, nullptr, 0, 0, nullptr));
  EXPECT_TRUE(QslRoutine2(P("LV", b), &r, nullptr, 2, 2, nullptr));
  EXPECT_FALSE(QslRoutine2(P("LV", b), &r, nullptr, 1, 2, nullptr));
  EXPECT_FALSE(QslRoutine2(P("lv", b), &r, nullptr, 0, 1, nullptr));
  EXPECT_FALSE(QslRoutine2(P("LV", b), &r, nullptr, 4, 1, nullptr));
  EXPECT_FALSE(QslRoutine("LOCALONE", &r, nullptr));
  EXPECT_EQ(CountQslRoutinesInQobs("lv", false), 2);
}

TEST_F(Hash, CompletionComparesTheShorterLength) {
  LoadParts({{"qsl/c.qsl", Returning("ABC", 0) , 0, 0}, {"qsl/d.qsl", Returning("ABX", 0), 0, 0},
             {"qsl/e.qsl", Returning("A", 0), 0, 0}, {"qsl/f.qsl", Returning("ABZ", 0), 1, 0},
             {"qsl/g.qsl", Returning("XYZ", 0), 0, 0}});
  unsigned char text[256], name[256];
  P("AB", text);
  int bucket = -1, entry = -1;
  std::set<std::string> got;
  while (QslPrefixInHash(text, &bucket, &entry, name)) got.insert(std::string(reinterpret_cast<char*>(name + 1), name[0]));
  // Other tests' objects are unloaded; level 1 is not offered.
  EXPECT_EQ(got, (std::set<std::string>{"A", "ABC", "ABX"}));
}

TEST(StripQob, Prefix) {
  hstring p;
  p.copyc("/app/qob/startup.qob");
  StripQobPrefix(p);
  EXPECT_TRUE(p.eqc("qob/startup.qob"));
  p.copyc("startup.qob");
  StripQobPrefix(p);
  EXPECT_TRUE(p.eqc("startup.qob"));
}

TEST_F(Hash, HookSlotsFollowReloads) {
  LoadParts({{"qsl/h1.qsl", Returning("HOOKED", 1), 0, 0}});
  QslHookSlot slot;
  QslHookSlotInit(&slot, "hooked");
  VmRoutine r{};
  ASSERT_TRUE(QslHookSlotGet(&slot, &r));
  const unsigned char* firstBase = r.codeBase;
  std::string second = LoadParts({{"qsl/h2.qsl", Returning("HOOKED", 2), 0, 0}});
  ASSERT_TRUE(QslHookSlotGet(&slot, &r));
  EXPECT_NE(r.codeBase, firstBase);
  UnmapQob(second.c_str());
  ASSERT_TRUE(QslHookSlotGet(&slot, &r));
  EXPECT_EQ(r.codeBase, firstBase);
}

// A built-in that unloads the object whose code is running, then
// releases the idle unmappings: the mapping must survive until the run
// is over.
std::string g_unload_path;
int UnloadDuringRun(glExecType*, unsigned char*) {
  UnmapQob(g_unload_path.c_str());
  DoUnmapFilesOnIdle();
  return 1;
}

TEST_F(Hash, UnloadedObjectStaysMappedWhileItRuns) {
  SetBuiltin(kFamilyGeneral1, 200, UnloadDuringRun);
  QobAsm a;
  a.End();
  a.Entry(21, "SELFUNLOAD", {});
  a.MakeBlock(1, 0, {});
  a.u8(kOpGeneral1).u8(200);
  // Code after the unload still runs from the same mapping.
  a.Int(77).PutVar(STYP_INT, 1, -1).Return();
  g_unload_path = Load(a);
  Push_int(0, exec);
  ASSERT_TRUE(CallQsl("SELFUNLOAD"));
  EXPECT_EQ(Pop_int(exec), 77);
  EXPECT_EQ(PendingUnmapCount(), 1);
  DoUnmapFilesOnIdle();
  EXPECT_EQ(PendingUnmapCount(), 0);
  SetBuiltin(kFamilyGeneral1, 200, nullptr);
}

// The same for a run on another thread, whose ticket the main thread's
// release must see: the object is unloaded on the main thread while the
// other thread's run waits inside it.
std::atomic<int> g_wait_stage{0};
int WaitInsideRun(glExecType*, unsigned char*) {
  g_wait_stage = 1;
  while (g_wait_stage.load() != 2) std::this_thread::yield();
  return 1;
}

TEST_F(Hash, RunOnAnotherThreadKeepsAnUnloadedObjectMapped) {
  SetBuiltin(kFamilyGeneral1, 200, WaitInsideRun);
  QobAsm a;
  a.End();
  a.Entry(21, "WAITINSIDE", {});
  a.MakeBlock(1, 0, {});
  a.u8(kOpGeneral1).u8(200);
  a.Int(55).PutVar(STYP_INT, 1, -1).Return();
  const std::string path = Load(a);
  g_wait_stage = 0;
  int got = 0;
  std::atomic<bool> ended{false};
  std::thread runner([&] {
    InitThreadIfNeeded();
    glExecType* own = NewExecp();
    Push_int(0, own);
    if (CallQsl("WAITINSIDE")) got = Pop_int(own);
    Stack_dispose(own);
    m4free(own);
    SetThreadExec(nullptr);
    mm_shutdown_this_thread();
    ended = true;
  });
  while (g_wait_stage.load() != 1 && !ended.load()) std::this_thread::yield();
  if (ended.load()) {
    runner.join();
    SetBuiltin(kFamilyGeneral1, 200, nullptr);
    FAIL() << "the run on the other thread did not reach the built-in";
  }
  UnmapQob(path.c_str());
  DoUnmapFilesOnIdle();
  EXPECT_EQ(PendingUnmapCount(), 1) << "released while the other thread runs it";
  g_wait_stage = 2;
  runner.join();
  EXPECT_EQ(got, 55);
  DoUnmapFilesOnIdle();
  EXPECT_EQ(PendingUnmapCount(), 0);
  SetBuiltin(kFamilyGeneral1, 200, nullptr);
}

TEST_F(Hash, LookupsRaceWithLoads) {
  LoadParts({{"qsl/r.qsl", Returning("RACE", 3), 0, 0}});
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      VmRoutine r{};
      unsigned char name[256];
      unsigned char p[256];
      EXPECT_TRUE(QslRoutine2(P("RACE", p), &r, nullptr, 0, 1, name));
    }
  });
  for (int i = 0; i < 30; i++) {
    std::string path = LoadParts({{"qsl/n.qsl", Returning("OTHER" + std::to_string(i), i), 0, 0}});
    UnmapQob(path.c_str());
  }
  stop = true;
  reader.join();
}

}  // namespace
