#include "records/m4dbseams.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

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

// Counted only while the database-actions log switch is on (a look at
// what a hold did), so the shared counters cost a read nothing otherwise.
std::atomic<int64_t> g_reads{0};
std::atomic<int64_t> g_writes{0};

}  // namespace





void AppInsertPost(FileDesc2*, void*) {}

void AppUpdatePost(FileDesc2*, void*) {}

void AppRemovePost(FileDesc2*, void*) {}


void DBCallErr() { M4Fatal("DB Call when in client", nullptr, M4NoType); }

void ReadCntUpdate() {
  if (!LogSwitchOn(7)) return;
  g_reads.fetch_add(1, std::memory_order_relaxed);
  D4CountHoldRead();
}

void WriteCntUpdate() {
  if (!LogSwitchOn(7)) return;
  g_writes.fetch_add(1, std::memory_order_relaxed);
  D4CountHoldSave();
}

int64_t ReadCount() { return g_reads.load(); }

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
