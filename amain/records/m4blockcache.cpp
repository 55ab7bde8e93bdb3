#include "records/m4blockcache.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>

#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "base/hstring.h"
#include "records/m4companies.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4state.h"
#include "engine/d4thread.h"
#include "files/f4log.h"
#include "records/m4blocks.h"
#include "records/m4rechooks.h"
#include "engine/d4fatal.h"
#include "wire/c4kinds.h"
#include "wire/c4memreader.h"
#include "wire/c4writers.h"

namespace {

constexpr int kBuckets = 1024;

// One cached block; one allocation per entry.
struct BlockEntry {
  BlockEntry* next;
  int16_t company;
  int16_t inr;
  void* readable;  // single: the image; row block: &own
  M4Handle own;    // single: the image; row block: the rows (null: none)
  const BlockDesc* block;
};

struct ThreadTable {
  BlockEntry* heads[kBuckets] = {};
  ~ThreadTable() { Clear(); }
  void Clear() {
    for (BlockEntry*& head : heads) {
      while (head) {
        BlockEntry* gone = head;
        head = gone->next;
        DisposeBlock(gone->block, &gone->own);
        m4free(gone);
      }
    }
  }
};

ThreadTable& Table() {
  thread_local ThreadTable table;
  return table;
}

int Bucket(int inr, int company) {
  const uint32_t n = uint32_t(inr);
  return int(((n >> 6) ^ (n << 4) ^ uint32_t(company)) & 0x3FF);
}

// An entry belongs to its block's descriptor, not only to its inner number:
// definitions loaded again give their blocks the numbers of the blocks
// before them (descriptors are never freed, so their addresses are not
// reused), and the entry of an old block holds data of its layout (an
// image where the new block may keep rows).
BlockEntry* Find(const BlockDesc* block, int company) {
  for (BlockEntry* e = Table().heads[Bucket(block->inr, company)]; e; e = e->next)
    if (e->block == block && e->company == company) return e;
  return nullptr;
}

BlockEntry* NewBlockInCache(const BlockDesc* block, int company) {
  auto* e = static_cast<BlockEntry*>(m4malloc(int32_t(sizeof(BlockEntry))));
  std::memset(e, 0, sizeof *e);
  e->company = int16_t(company);
  e->inr = block->inr;
  e->block = block;
  if (block->kind == 1) {
    EmptyBlock(block, &e->own);
    BlockClear(block, e->own);
    e->readable = e->own;
  } else {
    e->readable = &e->own;
  }
  BlockEntry*& head = Table().heads[Bucket(block->inr, company)];
  e->next = head;
  head = e;
  return e;
}

BlockEntry* FindOrCreate(const BlockDesc* block, int company, bool* created) {
  BlockEntry* e = Find(block, company);
  *created = e == nullptr;
  return e ? e : NewBlockInCache(block, company);
}

// A copy of the entry's data: a new single-block image, or new rows.
M4Handle CopyOfEntry(const BlockEntry* e) {
  M4Handle copy = nullptr;
  if (e->block->kind == 1) {
    EmptyBlock(e->block, &copy);
    CopySBlock(e->block, e->own, copy);
  } else if (e->own) {
    CopyHBlock(e->block, e->own, HandleSize(e->own), &copy);
  }
  return copy;
}

// Puts data into the entry (owned afterwards by the entry).
void TakeInto(BlockEntry* e, M4Handle data) {
  DisposeBlock(e->block, &e->own);
  e->own = data;
  if (e->block->kind == 1) {
    if (!e->own) {
      EmptyBlock(e->block, &e->own);
      BlockClear(e->block, e->own);
    }
    e->readable = e->own;
  } else {
    e->readable = &e->own;
  }
}

// ---- Borrowing the main thread's copy ----

// Shared by the waiting thread and the main thread; whichever lets go last
// frees it, so a waiter that gives up leaves nothing dangling.
struct CopyRequest {
  std::atomic<int> refs{2};
  int16_t company = 0;
  const BlockDesc* block = nullptr;
  M4Handle copy = nullptr;  // made by the main thread
  std::atomic<bool> found{false};
  std::atomic<bool> done{false};
};

void Release(CopyRequest* request) {
  if (request->refs.fetch_sub(1) != 1) return;
  if (request->copy) DisposeBlock(request->block, &request->copy);
  request->~CopyRequest();
  m4free(request);
}

std::atomic<bool> g_resetting{false};
std::atomic<int> g_timeoutMs{2000};

int TreatCopyEvent(kTxMessageType, void* data, socket_ref, TimingData*) {
  CopyRequest* request = data ? *static_cast<CopyRequest**>(data) : nullptr;
  m4free(data);
  if (!request) return 0;
  // Nobody waits any more: nothing to copy.
  if (request->refs.load() > 1) {
    if (BlockEntry* e = Find(request->block, request->company)) {
      request->copy = CopyOfEntry(e);
      request->found.store(true);
    }
  }
  request->done.store(true);
  Release(request);
  return 0;
}

// Asks the main thread for its copy; true when the entry took it.
bool BorrowFromMain(BlockEntry* e, int company) {
  void* mem = m4malloc(int32_t(sizeof(CopyRequest)));
  auto* request = new (mem) CopyRequest();
  request->company = int16_t(company);
  request->block = e->block;
  auto* cell = static_cast<CopyRequest**>(m4malloc(int32_t(sizeof(CopyRequest*))));
  *cell = request;
  gRecordsHooks.enqueueMessage(cell, kTxMessageType(kBlockCopyEvent), -1, 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_timeoutMs.load());
  while (!request->done.load() && !g_resetting.load() && std::chrono::steady_clock::now() < until)
    M4USleep(100, true);
  bool took = false;
  if (request->done.load() && request->found.load()) {
    TakeInto(e, request->copy);
    request->copy = nullptr;
    took = true;
  } else if (!request->done.load()) {
    LogCText((std::string("BlockLoad: no copy of ") + e->block->cname + " from the main thread, read here").c_str(),
             kVerbDebug, nullptr);
  }
  Release(request);
  return took;
}

void LoadDirect(BlockEntry* e) {
  BlockDesc* block = const_cast<BlockDesc*>(e->block);
  if (block->kind == 1) {
    (void)SBlockNGet(block, e->own, 0, true);
    e->readable = e->own;
  } else {
    (void)HBlockNGet(&e->own, block);
    e->readable = &e->own;
  }
}

bool DatabaseOpen() { return gdefsp->localDBOpen || D4E().dbInode != 0; }

}  // namespace

void* BlockLoad(const BlockDesc* block, bool force) {
  if (!block) return nullptr;
  const int16_t company = ActualBlockCompany(block);
  bool created;
  BlockEntry* e = FindOrCreate(block, company, &created);
  force = force || created;
  const bool client = company >= 0 && CompanyProgMode(company, 0) == 3;
  bool load = client ? force || !(block->blockFlags & kBlockFlagClientCached) : force;
  if (!client && !DatabaseOpen()) load = false;
  if (load && (block->kind == 0 || block->kind == 1)) {
    if (IsMainThread() || !BorrowFromMain(e, company)) {
      // Read here: through this thread's own view of the database.
      if (client || IsMainThread() || OpenThreadDatabaseView()) LoadDirect(e);
    }
  }
  return e->readable;
}

void BlockUnload(const BlockDesc*) {}

void* BlockLoadEmpty(const BlockDesc* block, int company) {
  bool created;
  return FindOrCreate(block, BlockCompanyOf(block, company), &created)->readable;
}

bool GetBlockIfInCache(const BlockDesc* block, int company, M4Handle* target) {
  BlockEntry* e = Find(block, company);
  if (!e || !target) return false;
  if (block->kind == 1) CopySBlock(block, e->own, *target);
  else CopyHBlock(block, e->own, HandleSize(e->own), target);
  return true;
}

void UpdateBlockInCache(const BlockDesc* block, const void* data, int len) {
  BlockEntry* e = Find(block, ActualBlockCompany(block));
  if (!e) return;
  if (block->kind == 0) {
    if (data != e->own) CopyHBlock(block, data, len, &e->own);
  } else if (block->kind == 1 && data && data != e->own) {
    CopySBlock(block, data, e->own);
  }
}

void PurgeBlockFromCache(const BlockDesc* block) {
  for (BlockEntry*& head : Table().heads) {
    BlockEntry** link = &head;
    while (*link) {
      BlockEntry* e = *link;
      if (e->block == block) {
        *link = e->next;
        DisposeBlock(e->block, &e->own);
        m4free(e);
      } else {
        link = &e->next;
      }
    }
  }
}

void ClearBlockCache() {
  Table().Clear();
  if (unsigned char* flags = GetThreadCYBlockFound()) std::memset(flags, 0, kThreadCompanyFlags);
}

bool BlockCachedInClient(const BlockDesc* block) {
  if (!(block->blockFlags & kBlockFlagClientCached)) return false;
  return !((block->blockFlags & kBlockForAllCompanies) && !(block->blockFlags & kBlockInServer));
}

bool GetBlockToCache(mem_reader& in, BlockDesc* block, int company) {
  M4Handle data = nullptr;
  int32_t size = 0;
  if (!GetBlnImage(in, block, &data, &size)) return false;
  bool created;
  BlockEntry* e = FindOrCreate(block, BlockCompanyOf(block, company), &created);
  TakeInto(e, data);
  OnBlockChange(block, e->readable == &e->own ? static_cast<void*>(&e->own) : e->own);
  return true;
}

// smUpdateBlock body: company (int32), block name (string), block image.
int PushBlockUpdateToAll(BlockDesc* block) {
  if (!block || !BlockCachedInClient(block) || std::strcmp(block->cname, "LogActionBlock") == 0) return 0;
  // The stored image is read only when some session will get it.
  if (!gRecordsHooks.serverMessagesWanted()) return 0;
  const int16_t company = ActualBlockCompany(block);
  m4area* body = NewM4Area();
  ROSendLong(body, company);
  ROSendCStr(body, block->cname);
  ROSendBln(body, block, company);
  hstring bytes;
  M4AreaToHStr(body, bytes);
  FreeM4Area(body);
  return gRecordsHooks.sendServerMessageToAll(smUpdateBlock, bytes);
}

bool TreatUpdateBlockMessage(mem_reader& in) {
  const int32_t company = in.get_long();
  hstring name;
  in.get_string(name);
  if (in.failed) return false;
  hstring cut;
  name.left(255, cut);
  BlockDesc* block = NameToBlock(cut);
  if (!block) {
    char text[256];
    cut.tocstr(text, 255);
    LogCText((std::string("block not found ") + text).c_str(), kVerbSilent, nullptr);
    return false;
  }
  return GetBlockToCache(in, block, company);
}

void RequestBlocks(m4area* area) {
  for (int i = 0; i < BlockCount(); i++) {
    BlockDesc* block = GetBlpFromIntNr(i);
    if (!block || !BlockCachedInClient(block)) continue;
    LogBlockCache(block, -1, nullptr, "requesting initially");
    ROSendCStr(area, block->cname);
  }
  ROSendCStr(area, "");
}

void ReceiveBlocks(mem_reader& in) {
  for (int i = 0; i < BlockCount() && !in.failed; i++) {
    BlockDesc* block = GetBlpFromIntNr(i);
    if (!block || !BlockCachedInClient(block)) continue;
    if (!in.get_bool()) continue;
    LogBlockCache(block, -1, nullptr, "received from server");
    if (!GetBlockToCache(in, block, GetThreadCompno())) break;
  }
}

int16_t ServerGetBlocks(mem_reader& in, m4area* out) {
  int16_t status = 0;
  for (;;) {
    hstring name;
    in.get_string(name);
    if (in.failed || name.length() == 0) break;
    hstring cut;
    name.left(255, cut);
    BlockDesc* block = NameToBlock(cut);
    if (!block) {
      ROSendBool(out, 0);
      M4TraceText("Client asked to send non existing block 2", cut);
      status = 13;
      continue;
    }
    ROSendBool(out, 1);
    ROSendBln(out, block, ActualBlockCompany(block));
  }
  return status;
}

void LogBlockCache(const BlockDesc*, int, const void*, const char*) {}

void InstallBlockCacheEvents() { gRecordsHooks.setMessageHandler(kTxMessageType(kBlockCopyEvent), TreatCopyEvent); }
void SetBlockCacheResetting(bool on) { g_resetting.store(on); }
void SetBlockHandOverTimeout(int milliseconds) { g_timeoutMs.store(milliseconds); }

void* EmptyBlockRow(const BlockDesc* block, M4Handle* handle) {
  *handle = nullptr;
  if (!block || block->length <= 0) return nullptr;
  *handle = static_cast<M4Handle>(m4malloc(block->length));
  std::memset(*handle, 0, size_t(block->length));
  return *handle;
}

void DisposeBlockRow(const BlockDesc* block, M4Handle* handle) {
  if (!handle || !*handle) return;
  ClearBlockRow(block, *handle);
  m4free(*handle);
  *handle = nullptr;
}
