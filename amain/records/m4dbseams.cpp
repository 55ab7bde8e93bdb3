#include "records/m4dbseams.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "base/m4workstate.h"
#include "defs/d8usererr.h"
#include "records/m4companies.h"
#include "defs/d8dict.h"
#include "engine/d4record.h"
#include "engine/d4version.h"
#include "base/m4runmodes.h"
#include "records/m4blockcache.h"
#include "records/m4dbread.h"
#include "engine/d4fatal.h"

namespace {

// Reads are counted per thread: every record a key loop reads counts, and
// one counter shared by the HTTP threads made them fight over its cache
// line on every read. A thread's count lives in its own counter (only
// that thread writes it), registered while the thread lives and folded
// into the ended threads' sum when it ends; the count is their total.
struct ReadCounter {
  std::atomic<int64_t> count{0};
  ReadCounter();
  ~ReadCounter();
};

std::mutex g_readCountersMutex;
std::vector<ReadCounter*> g_readCounters;  // of the living threads
int64_t g_endedReads = 0;                  // of the threads that ended
std::atomic<int64_t> g_writes{0};

ReadCounter::ReadCounter() {
  std::lock_guard<std::mutex> hold(g_readCountersMutex);
  g_readCounters.push_back(this);
}

ReadCounter::~ReadCounter() {
  std::lock_guard<std::mutex> hold(g_readCountersMutex);
  g_endedReads += count.load(std::memory_order_relaxed);
  g_readCounters.erase(std::find(g_readCounters.begin(), g_readCounters.end(), this));
}

}  // namespace





void AppInsertPost(FileDesc2*, void*) {}

void AppUpdatePost(FileDesc2*, void*) {}

void AppRemovePost(FileDesc2*, void*) {}


void DBCallErr() { M4Fatal("DB Call when in client", nullptr, M4NoType); }

// Counted only while the database-actions log switch is on: the key loops
// count every record they read.
void ReadCntUpdate() {
  if (!LogSwitchOn(7)) return;
  thread_local ReadCounter own;
  own.count.store(own.count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  D4CountHoldRead();
}

void WriteCntUpdate() {
  if (!LogSwitchOn(7)) return;
  g_writes.fetch_add(1, std::memory_order_relaxed);
  D4CountHoldSave();
}

int64_t ReadCount() {
  std::lock_guard<std::mutex> hold(g_readCountersMutex);
  int64_t total = g_endedReads;
  for (const ReadCounter* c : g_readCounters) total += c->count.load(std::memory_order_relaxed);
  return total;
}

int64_t WriteCount() { return g_writes.load(); }

void HR_SetupRegister(FileDesc2*) {}

namespace {

[[noreturn]] void hr_absent(const char* operation) { M4Fatal("HR API not available: ", operation, M4CStr); }

}  // namespace

void HR_InsertPost(FileDesc2*, int32_t, void*, int, int) { hr_absent("HR_InsertPost"); }
void HR_RemovePost(FileDesc2*, void*) { hr_absent("HR_RemovePost"); }
void HR_ReadPostLogicalNr(FileDesc2*, void*, int32_t, const char*) { hr_absent("HR_ReadPostLogicalNr"); }
void HR_RecordCount(FileDesc2*, const char*) { hr_absent("HR_RecordCount"); }
void HR_EmptyRegister(FileDesc2*) { hr_absent("HR_EmptyRegister"); }
void HR_Search(FileDesc2*, void*, const char*) { hr_absent("HR_Search"); }
void HR_RecordReadFirst(FileDesc2*, void*, const char*, int) { hr_absent("HR_RecordReadFirst"); }
void HR_ReadPostIDNr(FileDesc2*, void*, int32_t) { hr_absent("HR_ReadPostIDNr"); }
void HR_Close() {}
void HR_Transact() {}
void HR_WriteDV() {}
void HR2_StoreHBlock(BlockDesc*, void*, int) {}
void HR2_StoreSBlock(BlockDesc*, void*, int) {}
void HR_InitShadow() {}
void ExpOracleLoad(void*) {}
bool HREn() { return false; }
bool BuildRDBData(const hstring&) { return false; }
bool ClearRDBData(const hstring&) { return false; }
void HfUnlock(FileDesc2*, void*) {}
void* HBlockLoad2(BlockDesc* block) { return BlockLoad(block, false); }

bool IsReadOnlyBlock(const BlockDesc* block, bool report) {
  if (IsArchivedState(report)) return false;
  if (!block || !(block->blockFlags & kBlockSynced) || SyncStoreRunning()) return false;
  if (block->syncDirection != 1 || std::strcmp(block->cname, "ModuleBlock") == 0) return false;
  if (CompanyProgMode(GetThreadCompno(), 1) != 4) return false;
  if (report) Error0(1759);
  return true;
}

bool SyncApplyingReceived() { return SyncStoreRunning(); }

namespace {

std::mutex g_hblockSyncMutex;

}  // namespace

std::unordered_map<std::string, std::unique_ptr<HBlockSyncData>>& HBlockSyncTable() {
  static auto* table = new std::unordered_map<std::string, std::unique_ptr<HBlockSyncData>>();
  return *table;
}

HBlockSyncData* GetHBlockSyncData(const BlockDesc* block, int company) {
  if (!block) return nullptr;
  std::lock_guard<std::mutex> lock(g_hblockSyncMutex);
  std::unique_ptr<HBlockSyncData>& slot = HBlockSyncTable()[std::string(block->cname) + ":" + std::to_string(company)];
  if (!slot) slot = std::make_unique<HBlockSyncData>();
  return slot.get();
}

void SetHBlockSyncFlag(const BlockDesc* block, int company, int flag) {
  if (HBlockSyncData* data = GetHBlockSyncData(block, company)) data->flags |= flag;
}

void DisposeHBlockSyncData() {
  std::lock_guard<std::mutex> lock(g_hblockSyncMutex);
  HBlockSyncTable().clear();
}

bool IsArchivedState(bool) { return false; }
