#include "sync/y4synchelp.h"

#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "defs/d8lookup.h"
#include "engine/d4byteturn.h"
#include "engine/d4engineenv.h"
#include "engine/d4pack.h"
#include "engine/d4slots.h"
#include "engine/d4state.h"
#include "engine/d4types.h"
#include "engine/d4open.h"
#include "engine/d4version.h"
#include "files/f4log.h"
#include "net/s4syncwin.h"
#include "records/m4companies.h"
#include "records/m4dbread.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "sync/y4syncmsg.h"
#include "users/m4session.h"
#include "users/u4viewfilter.h"

SyncCompanyScope::SyncCompanyScope(int company) : saved_(GetThreadCompno()) { SetServCompany(company); }
SyncCompanyScope::SyncCompanyScope() : saved_(GetThreadCompno()) {}
SyncCompanyScope::~SyncCompanyScope() { SetServCompany(saved_); }
void SyncCompanyScope::Switch(int company) { SetServCompany(company); }

bool SyncHasField(const FileDesc2* reg, const char* name, int type) {
  if (!reg) return false;
  const FieldDesc* f = FieldNameDescC(reg, name);
  return f && BaseType(f->type) == BaseType(type);
}

bool SyncBlockHasField(const BlockDesc* block, const char* name, int type) {
  if (!block) return false;
  const int t = GetBlockFieldType(block, name);
  return t >= 0 && BaseType(t) == BaseType(type);
}

std::string UUIDText(const m4_uuid_t& id) {
  std::string out;
  char hex[3];
  for (int i = 0; i < 20; i++) {
    if (i > 0 && i % 4 == 0) out += '-';
    std::snprintf(hex, sizeof hex, "%02X", id.bytes[i]);
    out += hex;
  }
  return out;
}

bool UUIDIsZero(const m4_uuid_t& id) {
  static const uint8_t zero[20] = {};
  return std::memcmp(id.bytes, zero, sizeof zero) == 0;
}

bool DebugAutosync() { return gbasep && gbasep->cmd.debugAutosync != 0; }

void SyncLog(const std::string& text, kVerbosity level) { LogCText(text.c_str(), level, nullptr); }

// The thread's version stays set once the engine has started, also after
// the database file is closed: the file must be open too, or a join would
// read a closed file.
bool SyncDatabaseOpen() { return D4Thread().dv != nullptr && D4DatabaseIsOpen(); }

bool SyncDatabaseHeld() {
  const DataBaseVersionType* v = D4Thread().dv;
  return v && v->holdCnt > 0;
}

bool ReadByUUID(FileDesc2* reg, const m4_uuid_t& id, record& rec, int32_t* recid, m4sequence* seq, int company) {
  if (!reg || !SyncHasField(reg, "UUID", M4UUID)) return false;
  rec.clear();
  rec.set_uuid("UUID", &id);
  int32_t found = -1;
  uint64_t stored = 0;
  if (!Do_ReadFirstCKey(reg, "UUID", rec.get_dpr(), 0, kIxExact, &found, nullptr, &stored, company) || found < 0) {
    rec.clear();
    return false;
  }
  m4_uuid_t got{};
  rec.get_uuid("UUID", &got);
  if (std::memcmp(got.bytes, id.bytes, 20) != 0) {
    rec.clear();
    return false;
  }
  if (recid) *recid = found;
  if (seq) *seq = m4sequence(stored);
  return true;
}

bool SyncServerSide() { return InServerModule(); }

bool UnpackStoredImage(FileDesc2* reg, void* image, const void* packed, int32_t size) {
  if (!reg || !image) return false;
  DisposePostHandle(reg, image);
  if (!packed || size <= 0 || !D4RecordUnpack(reg, image, packed, size, true)) {
    D4ClearImage(reg, image);
    RecordClear(reg, image);
    return false;
  }
  Do_ByteTurnPost(reg, image, kTurnToHost);
  return true;
}

bool RemovalHiddenFromSession(FileDesc2* reg, const record& entry) {
  const m4_slot_id slot = GetThreadSlotno();
  if (slot < 0 || !reg || SlotLimitedAccess(slot) == 0 || !SyncHasField(entry.get_fnr(), "OriginalImage", M4Blob))
    return false;
  M4Handle image = entry.get_blob("OriginalImage");
  if (!image) return false;
  record old(reg);
  if (!UnpackStoredImage(reg, old.get_dpr(), image, HandleSize(image))) return false;
  return !SessionMaySeeRecord(reg, old.get_dpr());
}

bool SyncJournalReplaying() { return gbasep && genginep && genginep->d4 && D4E().journalApplying; }

SyncHoldScope::SyncHoldScope() { D4DiskHold(); }
SyncHoldScope::~SyncHoldScope() { D4DiskFlush(); }

bool SyncFirstTimeFor(const std::string& key) {
  static auto* seen = new std::unordered_set<std::string>();
  if (seen->size() >= 10000) seen->clear();
  return seen->insert(key).second;
}

SyncReceiveEnd::~SyncReceiveEnd() {
  UpdateSyncWn();
  SendSyncOutbox();
}
