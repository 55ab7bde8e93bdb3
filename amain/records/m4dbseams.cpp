#include "records/m4dbseams.h"

#include <atomic>

#include "base/m4thread.h"
#include "defs/d8dict.h"
#include "engine/d4record.h"
#include "records/m4dbread.h"
#include "records/m4fatal.h"
#include "sync/y4syncglue.h"

namespace {

std::atomic<int64_t> g_reads{0};
std::atomic<int64_t> g_writes{0};

}  // namespace





void AppInsertPost(FileDesc2*, void*) {}

void AppUpdatePost(FileDesc2*, void*) {}

void AppRemovePost(FileDesc2*, void*) {}


void DBCallErr() { M4Fatal("DB Call when in client", nullptr, M4NoType); }

void ReadCntUpdate() { g_reads.fetch_add(1, std::memory_order_relaxed); }

void WriteCntUpdate() { g_writes.fetch_add(1, std::memory_order_relaxed); }

int64_t ReadCount() { return g_reads.load(); }

int64_t WriteCount() { return g_writes.load(); }

void HR_SetupRegister(FileDesc2*) {}

void HR_InsertPost(FileDesc2*, int32_t, void*, int, int) {}

void HR_RemovePost(FileDesc2*, void*) {}

bool IsReadOnlyBlock(const BlockDesc*, bool) { return false; }
bool SyncApplyingReceived() { return false; }
void SetHBlockSyncFlag(const BlockDesc*, int, int) {}
