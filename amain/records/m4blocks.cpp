#include "records/m4blocks.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "records/m4companies.h"
#include "defs/d8defsenv.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "engine/d4types.h"
#include "engine/d4blockpack.h"
#include "engine/d4open.h"
#include "engine/d4pack.h"
#include "engine/d4damage.h"
#include "engine/d4record.h"
#include "engine/d4segtree.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "files/f4log.h"
#include "records/m4fielderr.h"
#include "records/m4blockcache.h"
#include "records/m4blocksecrets.h"
#include "records/m4dblog.h"
#include "records/m4dbwrite.h"
#include "records/m4dbseams.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4locks.h"
#include "records/m4localdb.h"
#include "records/m4rechooks.h"
#include "values/m4pack.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

// Frees the text buffers of a single block's image; the bytes stay.
void DisposeBlockImageBuffers(const BlockDesc* block, void* image) {
  const FieldDesc* fields = BlockFields(block);
  for (int i = 0; fields && image && i < block->fieldCount; ++i) {
    if (BaseType(fields[i].type) != M4Str) continue;
    hstring* text = reinterpret_cast<hstring*>(static_cast<char*>(image) + fields[i].fo);
    text->~hstring();
    new (text) hstring();
  }
}

bool IsBlockKind(const BlockDesc* block) { return block && (block->kind == 0 || block->kind == 1); }


void LogLine(const std::string& text, kVerbosity level) { LogCText(text.c_str(), level, nullptr); }

// The packed stored form of the data (host order in, turned back after).
handle_dummy_struct* PackData(BlockDesc* block, void* data, int len) {
  if (block->kind == 1) {
    if (!data) return nullptr;
    DBTurnStaticBlock(block, data);
    handle_dummy_struct* packed = D4SBlockPack(block, data);
    DBTurnStaticBlock(block, data);
    return packed;
  }
  if (!data || len <= 0) return nullptr;
  DBTurnDynBlock(block, data, len, kTurnToStored);
  handle_dummy_struct* packed = D4HBlockPack(block, data, len);
  DBTurnDynBlock(block, data, len, kTurnToHost);
  return packed;
}

// The stored bytes of the block in the company (a new handle, null when
// none or unreadable).
handle_dummy_struct* ReadStored(BlockDesc* block, int16_t company) {
  const int32_t size = D4BlockGetSize(block, company);
  if (size <= 0) return nullptr;
  void* buffer = m4malloc(size);
  std::memset(buffer, 0, size_t(size));
  if (!D4BlockRead(block, buffer, size, company)) {
    m4free(buffer);
    return nullptr;
  }
  return static_cast<handle_dummy_struct*>(buffer);
}

// A block image from the wire into a fresh zeroed single-block image.
bool UnpackImage(BlockDesc* block, void* image, const void* packed, int32_t size, bool tolerant) {
  if (!D4SBlockUnpack(block, image, packed, size, tolerant)) return false;
  DBTurnStaticBlock(block, image);
  return true;
}

// One client request about a block: the name and body, the reply read by
// reply(); a broken reply (EndMessage false) is asked once more. False,
// logged, when no usable reply came.
template <typename Body, typename Reply>
bool BlockRequest(int16_t type, BlockDesc* block, Body body, Reply reply) {
  m4area* area = NewM4Area();
  ROSendCStr(area, block->cname);
  body(area);
  bool ok = false;
  for (int attempt = 0; attempt < 2 && !ok; ++attempt) {
    StartMessage();
    handle_dummy_struct* answer = nullptr;
    mem_reader reader;
    const bool sent = SendM4Message(type, area, &answer, &reader);
    if (sent) reply(reader);
    const bool clean = EndMessage(reader);
    if (answer) m4free(answer);
    ok = sent && clean;
    // A refusal or no server is not asked again; only a broken reply is.
    if (!sent) break;
  }
  FreeM4Area(area);
  if (!ok) {
    char text[200];
    std::snprintf(text, sizeof text, "%s (%d) for block %s failed: no usable reply", ClientMessageName(type), type,
                  block->cname);
    LogCText(text, kVerbSilent, nullptr);
  }
  return ok;
}

}  // namespace

bool DBGlobalBlock(const BlockDesc* block) { return block && (block->blockFlags & kBlockForAllCompanies) != 0; }

int16_t BlockCompanyOf(const BlockDesc* block, int company) {
  if (!DBGlobalBlock(block)) return int16_t(company);
  if ((block->blockFlags & kBlockInServer) && company >= 0 && CompanyProgMode(company, 0) == 3)
    return int16_t(company);
  return 0;
}

bool BlockDatabaseOpen(int16_t company) {
  (void)company;
  return gdefsp->localDBOpen || D4E().dbInode != 0;
}

int16_t ActualBlockCompany(const BlockDesc* block) { return BlockCompanyOf(block, GetThreadCompno()); }

bool BlockIsRemote(const BlockDesc* block) {
  const int16_t company = ActualBlockCompany(block);
  return company >= 0 && CompanyProgMode(company, 0) == 3;
}

namespace {

// A block of the local database is written on the main thread only
// (MayWriteRecords); a client's remote block goes to its server.
bool MayWriteBlock(const BlockDesc* block, const char* what) {
  return IsMainThread() || BlockIsRemote(block) || MayWriteLocalDB(what, "block", block->cname);
}

}  // namespace

int32_t BlockSize(BlockDesc* block) {
  if (block->kind == 1) return block->length;
  if (BlockIsRemote(block)) DBCallErr();
  return D4BlockGetSize(block, ActualBlockCompany(block));
}

int32_t BlockRowSize(const BlockDesc* block) { return block->length; }

void DBTurnDynBlock(const BlockDesc* block, void* rows, int len, kTurnDirection direction) {
  if (rows && len > 0) ByteTurnMatrix(BlockMatrix(block), rows, len, direction);
}

void m4_ImportMode() { D4SetRecovery(0); }
void m4_NormalMode() { D4SetRecovery(1); }

// ---- Local reads ----

bool Do_SBlockGet(BlockDesc* block, void* image, int, int16_t company) {
  if (!BlockDatabaseOpen(company) || !image) return false;
  handle_dummy_struct* stored = ReadStored(block, company);
  bool found = false;
  if (stored) {
    found = UnpackImage(block, image, stored, m4blocksize(stored), false);
    m4free(stored);
  }
  if (!found) {
    DisposeBlockImageBuffers(block, image);
    BlockClear(block, image);
  }
  ReadCntUpdate();
  return found;
}

void Do_HBlockGet(handle_dummy_struct** rows, BlockDesc* block, int16_t company) {
  handle_dummy_struct* stored = BlockDatabaseOpen(company) ? ReadStored(block, company) : nullptr;
  DisposeBlock(block, rows);
  if (stored) {
    if (D4HBlockUnpack(block, rows, stored, m4blocksize(stored), false))
      DBTurnDynBlock(block, *rows, HandleSize(*rows), kTurnToHost);
    m4free(stored);
  }
  ReadCntUpdate();
}

bool SBlockNGet(BlockDesc* block, void* image, int len, bool hooks) {
  if (!IsBlockKind(block)) return false;
  const int16_t company = ActualBlockCompany(block);
  bool result = false;
  if (BlockIsRemote(block)) {
    LogLine(std::string("mpSBlockGet (1) ") + block->cname, kVerbDebugDetailed);
    m4area* area = NewM4Area();
    ROSendCStr(area, block->cname);
    StartMessage();
    handle_dummy_struct* answer = nullptr;
    mem_reader reader;
    if (SendM4Message(mpSBlockGet, area, &answer, &reader)) GetSBlockImage(reader, block, image);
    (void)EndMessage(reader);
    if (answer) m4free(answer);
    FreeM4Area(area);
  } else {
    result = Do_SBlockGet(block, image, len, company);
  }
  if (hooks) OnBlockChange(block, image);
  return result;
}

bool HBlockNGet(handle_dummy_struct** rows, BlockDesc* block) {
  if (!IsBlockKind(block)) return false;
  const int16_t company = ActualBlockCompany(block);
  if (!BlockIsRemote(block)) {
    Do_HBlockGet(rows, block, company);
    return true;
  }
  LogLine(std::string("mpSBlockGet (2) ") + block->cname, kVerbDebugDetailed);
  return BlockRequest(mpSBlockGet, block, [](m4area*) {},
                      [&](mem_reader& reader) { GetHBlockImage(reader, block, rows); });
}

// ---- Writes ----

bool BlockSet(BlockDesc* block, void* data, int len, int company) {
  if (!IsBlockKind(block) || !MayWriteBlock(block, "block store")) return false;
  handle_dummy_struct* packed = PackData(block, data, len);
  // Nothing packed (no rows): an empty segment.
  static const uint8_t kNothing = 0;
  bool ok = packed ? D4BlockStore(block, packed, m4blocksize(packed), int16_t(company))
                   : D4BlockStore(block, &kNothing, 0, int16_t(company));
  if (packed) m4free(packed);
  return ok;
}

bool SessionBlockRefused(const BlockDesc* block, int use) {
  const m4_slot_id slot = GetThreadRightsSlot();
  if (!block || slot == BlankSlotId() || !gRecordsHooks.slotRefusesBlock(slot, block->cname, use)) return false;
  // A block read refused gives a blank block, as a client's refused read
  // leaves it: only a refused change counts against the run.
  if (use != 0) NoteThreadRightsRefusal();
  return true;
}

int16_t m4_BlockUpdate(BlockDesc* block, void* data, int len, bool checks) {
  if (!IsBlockKind(block)) return 0;
  const int16_t company = ActualBlockCompany(block);
  if (BlockIsRemote(block)) return Send_BlockUpdate(block, data, len, company);
  if (SessionBlockRefused(block, 1)) return kBlockWriteRefused;
  return Do_BlockUpdate(block, data, len, company, checks);
}

int16_t Do_BlockUpdate(BlockDesc* block, void* data, int len, int16_t company, bool checks) {
  if (!IsBlockKind(block)) return 0;
  if (!MayWriteBlock(block, "block store")) return kBlockWriteRefused;
  D4DiskHold();
  int16_t status = 0;
  handle_dummy_struct* replacement = nullptr;
  if (IsReadOnlyBlock(block, false)) {
    status = -1;
  } else {
    if (checks && gbasep->importRunning) {
      // The import hook may hand back a replacement; the caller's data is
      // still what an import stores.
      (void)gRecordsHooks.blockImport(block, data, len, &replacement);
    } else if (checks) {
      status = gRecordsHooks.blockCheck(block, data, len, &replacement);
      if (status == 0 && replacement) {
        data = replacement;
        len = block->kind == 1 ? block->length : HandleSize(replacement);
      }
    }
    if (status == 0) {
      OnBlockChange(block, data);
      UpdateBlockInCache(block, data, len);
      (void)BlockSet(block, data, len, company);
      Do_ReleaseBlockLock(block, company);
      gRecordsHooks.blockUpdate(block, data, len);
      // The company table follows its list (a company made or renamed).
      if (std::strcmp(block->cname, "CompaniesBlock") == 0 && IsMainThread()) SetUpCompanyList();
      // The change-log rules follow their settings at once, not at the
      // next start.
      if (std::strcmp(block->cname, "RHistSetBlock") == 0) SetLogFlags();
      // Clients keep their copies of such blocks current from this push.
      PushBlockUpdateToAll(block);
      WriteCntUpdate();
    }
  }
  if (replacement) DisposeBlock(block, &replacement);
  D4DiskFlush();
  return status;
}

int16_t Send_BlockUpdate(BlockDesc* block, void* data, int len, int16_t company) {
  if (!IsLoggedIn()) {
    LogLine(std::string("mpBlockUpdate: not logged in, block ") + block->cname + " not written", kVerbSilent);
    return kBlockWriteRefused;
  }
  int16_t status = kBlockWriteRefused;
  bool ok = BlockRequest(
      mpBlockUpdate, block, [&](m4area* area) { ROSendBln2(area, block, data, len); },
      [&](mem_reader& reader) {
        const int16_t replied = reader.get_int();
        FieldErrorLocation at;
        at.field = reader.get_int();
        at.row = reader.get_int();
        at.rowField = reader.get_int();
        if (reader.failed) return;
        ThreadFieldError() = at;
        if (GetBlockToCache(reader, block, company)) status = replied;
      });
  return ok ? status : kBlockWriteRefused;
}

void Do_HBlockSet(BlockDesc* block, handle_dummy_struct* rows, int16_t company) {
  if (!MayWriteBlock(block, "block store")) return;
  UpdateBlockInCache(block, rows, HandleSize(rows));
  (void)BlockSet(block, rows, HandleSize(rows), company);
}

void HBlockSet(BlockDesc* block, handle_dummy_struct* rows) {
  if (!IsBlockKind(block)) return;
  const int16_t company = ActualBlockCompany(block);
  if (BlockIsRemote(block)) (void)Send_BlockUpdate(block, rows, HandleSize(rows), company);
  else Do_HBlockSet(block, rows, company);
}

int16_t HBlockSet2(BlockDesc* block, handle_dummy_struct* data) {
  return m4_BlockUpdate(block, data, data ? HandleSize(data) : 0, true);
}

// ---- Wire form ----

void ROSendClientBln(m4area* area, BlockDesc* block, int16_t company) {
  if (block->kind != 0 && block->kind != 1) {
    ROSendLong(area, 0);
    return;
  }
  M4Handle data = nullptr;
  int len = 0;
  if (block->kind == 1) {
    data = static_cast<M4Handle>(m4malloc(block->length));
    std::memset(data, 0, size_t(block->length));
    len = Do_SBlockGet(block, data, block->length, company) ? block->length : 0;
  } else {
    Do_HBlockGet(&data, block, company);
    len = data ? HandleSize(data) : 0;
  }
  if (len <= 0) {
    ROSendLong(area, 0);
  } else {
    BlankBlockSecrets(block, data, len);
    ROSendBln2(area, block, data, len);
  }
  DisposeBlock(block, &data);
}

void ROSendBln(m4area* area, BlockDesc* block, int16_t company) {
  // A block holding a secret goes out with it blank.
  if (BlockHasSecrets(block)) return ROSendClientBln(area, block, company);
  handle_dummy_struct* stored =
      IsBlockKind(block) && BlockDatabaseOpen(company) ? ReadStored(block, company) : nullptr;
  if (!stored) {
    ROSendLong(area, 0);
    return;
  }
  ROSendSzBlock(area, stored, m4blocksize(stored));
  m4free(stored);
}

void ROSendBln(m4area* area, BlockDesc* block) { ROSendBln(area, block, ActualBlockCompany(block)); }

void SendBlockData(m4area* area, BlockDesc* block, void* data, int len) {
  if (!IsBlockKind(block) || (block->kind == 0 && (!data || len <= 0))) {
    ROSendLong(area, 0);
    return;
  }
  handle_dummy_struct* packed = PackData(block, data, len);
  if (!packed) {
    ROSendLong(area, 0);
    return;
  }
  ROSendSzBlock(area, packed, m4blocksize(packed));
  m4free(packed);
}

// The block images of a message are read by the codec's block readers
// (wire/c4records.cpp); a refused image marks the reader failed.
bool GetSBlockImage(mem_reader& in, BlockDesc* block, void* image) { return in.get_sblock(block, image, 0); }

bool GetHBlockImage(mem_reader& in, BlockDesc* block, handle_dummy_struct** rows) {
  DisposeBlock(block, rows);
  return in.get_hblock(block, rows, 0) && !in.failed;
}

bool GetBlnImage(mem_reader& in, BlockDesc* block, handle_dummy_struct** data, int32_t* size) {
  *data = nullptr;
  int n = 0;
  (void)in.get_bln(block, data, &n);
  *size = n;
  return !in.failed;
}

void OnBlockChange() { gRecordsHooks.blockChanged(); }

// ---- Stored segments ----

handle_dummy_struct* LoadSegmentAsHandle(const int& segment) {
  handle_dummy_struct* read = D4SegmentHRead(segment, 0, nullptr, nullptr, nullptr, D4Thread().dv, false);
  if (!read) {
    DBDamTrace("LoadSegmentAsHandle failed");
    return nullptr;
  }
  handle_dummy_struct* unpacked = M4UnpackHandle(read, m4blocksize(read));
  m4free(read);
  return unpacked;
}

void RemoveSegment(const int& segment) {
  if (!MayWriteLocalDB("delete", "segment", std::to_string(segment).c_str())) return;
  m4_DBHold();
  D4SegmentRelease(segment, D4Thread().dv, false);
  (void)m4_DBFlush();
}
