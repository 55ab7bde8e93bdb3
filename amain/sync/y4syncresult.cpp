#include "sync/y4syncresult.h"

#include <cstring>
#include <optional>
#include <string>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "engine/d4fatal.h"
#include "engine/d4record.h"
#include "engine/d4slots.h"
#include "engine/d4state.h"
#include "engine/d4types.h"
#include "engine/d4version.h"
#include "engine/d4open.h"
#include "records/m4blocks.h"
#include "records/m4dbseams.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "records/m4shared.h"
#include "sync/y4autosync.h"
#include "sync/y4conflict.h"
#include "sync/y4syncguard.h"
#include "sync/y4synchelp.h"
#include "sync/y4syncmsg.h"
#include "sync/y4syncreq.h"
#include "users/u4recidtext.h"
#include "wire/c4memreader.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

namespace {

constexpr int kFromServer = 1;

bool Before(m4sequence a, m4sequence b) { return uint64_t(a) < uint64_t(b); }

// Records the result of the sequence in the list: an item of the same
// sequence takes it, else a new item goes before the first higher one.
void Record(SyncResultList& list, m4sequence seq, int32_t result) {
  size_t at = 0;
  while (at < list.size() && Before(list[at].seq, seq)) at++;
  if (at < list.size() && list[at].seq == seq) {
    list[at].result = result;
    return;
  }
  list.insert(list.begin() + long(at), SyncResultItem{seq, result});
}

// The length of the leading run of accepted items.
size_t LeadingAccepted(const SyncResultList& list) {
  size_t k = 0;
  while (k < list.size() && list[k].result == kSyncResultAccepted) k++;
  return k;
}

SyncRegPos* FindSrp(const char* name, int company, unsigned char serverToServer) {
  for (auto& e : SyncList().regs) {
    if (std::strcmp(e->name, name) != 0) continue;
    if (serverToServer ? e->localCompany == company : e->linkCompany == company) return e.get();
  }
  return nullptr;
}

SyncBlockPos* FindSbp(const char* name, int company) {
  for (auto& e : SyncList().blocks)
    if (std::strcmp(e->name, name) == 0 && e->company == company) return e.get();
  return nullptr;
}

void SetPos(record& rec, const char* field, m4sequence value) {
  if (SyncHasField(rec.get_fnr(), field, M4ULong64)) rec.set_seqnr(field, uint64_t(value));
}

m4sequence GetPos(const record& rec, const char* field) {
  return SyncHasField(rec.get_fnr(), field, M4ULong64) ? m4sequence(rec.get_seqnr(field)) : 0;
}

// Stores the progress record changed from old, under a hold of its own, in
// the company (0 or less: the thread's).
void StoreProgress(record& progress, record& old, int company) {
  FileDesc2* reg = progress.get_fnr();
  if (!reg) return;
  D4DiskHold();
  {
    SyncCompanyScope scope;
    if (company > 0) scope.Switch(company);
    int16_t error = 0;
    if (!m4_UpdatePostID4(reg, progress.get_dpr(), old.get_dpr(), &error, -1))
      SyncLog("SYNC: the position of " + std::string(reg->cname) + " could not be stored (" +
                  std::to_string(error) + ")",
              kVerbSilent);
  }
  D4DiskFlush();
}

// Records seq as accepted in the list. When that lengthens the leading
// run of accepted sequences, the progress record's field moves to the
// run's last sequence (*confirmed too, when given) and is stored in the
// company, and the run leaves the list: the sequence reached. None when
// the position stays.
std::optional<m4sequence> AcceptInOrder(SyncResultList& list, m4sequence seq, record& progress, const char* field,
                                        int company, m4sequence* confirmed) {
  Record(list, seq, kSyncResultAccepted);
  const size_t k = LeadingAccepted(list);
  if (k == 0) return std::nullopt;
  const m4sequence pos = list[k - 1].seq;
  record old = progress;
  SetPos(progress, field, pos);
  if (confirmed) *confirmed = pos;
  StoreProgress(progress, old, company);
  list.erase(list.begin(), list.begin() + long(k));
  return pos;
}

// The same for a register's or block's results in the direction: from the
// server they move "SyncFromServerPos", to it "SyncToServerPos" and the
// confirmed position.
template <class Pos>
std::optional<m4sequence> AcceptInDirection(Pos& e, m4sequence seq, int direction, int company) {
  if (direction == kFromServer)
    return AcceptInOrder(e.fromServer, seq, e.progress, "SyncFromServerPos", company, nullptr);
  return AcceptInOrder(e.toServer, seq, e.progress, "SyncToServerPos", company, &e.confirmedPos);
}

// The record's "SyncFlags" and "ServerSequence" set in the open record
// windows that show it (their record and their copy as opened).
void UpdateOpenWindows(FileDesc2* reg, const m4_uuid_t& id, int32_t flags, uint64_t serverSeq) {
  const FieldDesc* uuidField = FieldNameDescC(reg, "UUID");
  const FieldDesc* flagsField = FieldNameDescC(reg, "SyncFlags");
  const FieldDesc* seqField = FieldNameDescC(reg, "ServerSequence");
  if (!uuidField || !flagsField || !seqField) return;
  for (int wn = 1; wn <= 100; wn++) {
    if (!WindowDesc(wn) || WindowFile(wn) != reg || WindowType(wn) != 3) continue;
    for (void* image : {GetRa(wn), GetRa2(wn)}) {
      if (!image) continue;
      char* p = static_cast<char*>(image);
      if (std::memcmp(p + uuidField->fo, id.bytes, 20) != 0) continue;
      std::memcpy(p + flagsField->fo, &flags, sizeof flags);
      std::memcpy(p + seqField->fo, &serverSeq, sizeof serverSeq);
    }
  }
}

// What every result message begins with: the result, the company, the
// register's or block's name and, for a record's result, its identifier
// (a block's result names no record and carries none).
struct ResultHead {
  int32_t result = 0;
  int16_t company = 0;
  hstring name;
  m4_uuid_t id{};
};

ResultHead ReadResultHead(mem_reader& in, bool withId) {
  ResultHead head;
  head.result = in.get_int();
  head.company = in.get_int();
  in.get_string(head.name);
  if (withId) in.read(head.id.bytes, 20);
  return head;
}

}  // namespace

void MarkSequence(FileDesc2* reg, m4sequence seq, int32_t result, int direction, int company,
                  unsigned char serverToServer) {
  if (!reg) return;
  SyncRegPos* e = FindSrp(reg->cname, company, serverToServer);
  if (!e) {
    SyncLog(std::string("MarkSequence: FindSrp(") + reg->cname + "," + std::to_string(company) +
                ") failed, status: " + std::to_string(result),
            kVerbSilent);
    return;
  }
  Record(direction == kFromServer ? e->fromServer : e->toServer, seq, result);
}

namespace {

// Whether the sequence was sent to the server and waits for its result.
bool AwaitedToServer(FileDesc2* reg, m4sequence seq, int company, unsigned char serverToServer) {
  const SyncRegPos* e = FindSrp(reg->cname, company, serverToServer);
  if (!e) return false;
  for (const SyncResultItem& item : e->toServer)
    if (item.seq == seq) return item.result == kSyncResultAwaited;
  return false;
}

}  // namespace

void MarkSequenceOK(FileDesc2* reg, m4sequence seq, int direction, int company, unsigned char serverToServer) {
  if (!reg) return;
  SyncRegPos* e = FindSrp(reg->cname, company, serverToServer);
  if (!e) return;
  SyncLog("MarkSequenceOK " + std::to_string(company) + ":" + reg->cname + " " + std::to_string(seq),
          kVerbDebugDetailed);
  const std::optional<m4sequence> pos = AcceptInDirection(*e, seq, direction, company);
  if (!pos) return;
  if (direction == kFromServer)
    SyncLog(std::string("SYNC: updated SRP for register: ") + reg->cname + " position " + std::to_string(*pos),
            kVerbDebug);
  SyncLog(std::string("updating SRP for ") + reg->cname + " seq " +
              std::to_string(GetPos(e->progress, "SyncFromServerPos")),
          kVerbDebugDetailed);
}

void MarkDelSequence(FileDesc2* reg, m4sequence seq, int32_t result, unsigned char serverToServer) {
  if (!reg) return;
  const int company = ActualFileCompanyInServer(reg, GetThreadCompno());
  SyncRegPos* e = FindSrp(reg->cname, company, serverToServer);
  if (!e) {
    SyncLog(std::string("MarkDelSequence: FindSrp(") + reg->cname + "," + std::to_string(company) +
                ") failed, status: " + std::to_string(result),
            kVerbSilent);
    return;
  }
  Record(e->dels, seq, result);
}

void MarkDelSequenceOK(FileDesc2* reg, m4sequence seq, unsigned char serverToServer) {
  if (!reg) return;
  const int company = ActualFileCompanyInServer(reg, GetThreadCompno());
  SyncLog("MarkDelSequenceOK " + std::to_string(company) + ":" + reg->cname + " " + std::to_string(seq), kVerbDebug);
  SyncRegPos* e = FindSrp(reg->cname, company, serverToServer);
  if (!e) return;
  AcceptInOrder(e->dels, seq, e->progress, "SyncFromServerDelPos", 0, nullptr);
}

void MarkSequenceBlock(BlockDesc* block, m4sequence seq, int32_t result, int direction, int company) {
  if (!block) return;
  SyncBlockPos* e = FindSbp(block->cname, company);
  if (!e) {
    M4Trace("FindSbp failed", block->cname, M4CStr);
    return;
  }
  Record(direction == kFromServer ? e->fromServer : e->toServer, seq, result);
}

void MarkSequenceOKBlock(BlockDesc* block, m4sequence seq, int direction, int company) {
  if (!block) return;
  SyncLog("MarkSequenceOKBlock " + std::to_string(company) + ":" + block->cname + " " + std::to_string(seq),
          kVerbDebug);
  SyncBlockPos* e = FindSbp(block->cname, company);
  if (!e) return;
  AcceptInDirection(*e, seq, direction, e->company);
}

void NewReceiveSyncResultClient(mem_reader& in) {
  SyncingScope syncing;
  SyncCompanyScope scope;
  const auto [result, company, name, id] = ReadResultHead(in, true);
  const m4sequence serverSeq = m4sequence(in.get_seqnr());
  const m4sequence clientSeq = m4sequence(in.get_seqnr());
  FileDesc2* reg = SyncGuardRegister(name, company, in, "record result");
  if (!reg) return;
  if (UUIDIsZero(id)) {
    SyncRefused(reg->cname, company, "record result without identifier");
    return;
  }
  if (company > 0) scope.Switch(company);
  D4DiskHold();
  record local(reg);
  int32_t recid = -1;
  const bool found = ReadByUUID(reg, id, local, &recid, nullptr, ActualFileCompany(reg, GetThreadCompno()));
  const unsigned char serverToServer = SyncServerSide() ? 1 : 0;
  if (found && result == kSyncResultAccepted) {
    record changed = local;
    const int32_t flags = changed.get_long("SyncFlags") & ~kSyncFlagSent;
    changed.set_long("SyncFlags", flags);
    changed.set_seqnr("ServerSequence", uint64_t(serverSeq));
    // Only the sync fields change: the record keeps its sequence (the
    // keep-sequence flag), so it does not look changed.
    bool& keep = D4E().syncResultApplying;
    const bool savedKeep = keep;
    keep = true;
    if (!m4_UpdatePost2(reg, changed.get_dpr(), local.get_dpr(), &recid, ActualFileCompany(reg, GetThreadCompno())))
      SyncLog(std::string("SYNC: the result of ") + reg->cname + " " + UUIDText(id) + " could not be stored",
              kVerbSilent);
    keep = savedKeep;
    MarkSequenceOK(reg, clientSeq, 2, company, serverToServer);
    if (reg->flags & kRegSynced) UpdateOpenWindows(reg, id, flags, uint64_t(serverSeq));
    gRecidStatuses.erase(recid);
  } else if (found && result == kSyncResultConflict) {
    record theirs(reg);
    const bool read = SyncServerSide() ? in.get_vipost(reg, theirs.get_dpr(), 1) : in.get_post(reg, theirs.get_dpr(), 1);
    if (read && !in.failed) {
      MarkSequence(reg, clientSeq, kSyncResultConflict, 2, company, serverToServer);
      gRecidStatuses[recid] = 1;
      ResolveConflict(local, theirs);
    } else {
      SyncRefused(reg->cname, company, "the server's copy does not read");
    }
  } else if (AwaitedToServer(reg, clientSeq, company, serverToServer)) {
    // Answered all the same (the record went meanwhile, or the register's
    // hook decided): nothing awaits it any more. Only a sequence sent from
    // here counts: an answer names no other position.
    MarkSequenceOK(reg, clientSeq, 2, company, serverToServer);
  }
  D4DiskFlush();
}

void NewReceiveSyncResultServer(mem_reader& in) {
  SyncingScope syncing;
  const auto [result, company, name, id] = ReadResultHead(in, true);
  const m4sequence seq = m4sequence(in.get_seqnr());
  if (!in.complete()) {
    SyncDropped(in, Str(name).c_str(), "record result");
    return;
  }
  if (result != kSyncResultAccepted) return;
  const m4_slot_id slot = GetThreadSlotno();
  for (SyncRequest* r = SlotSyncRequests(slot); r; r = r->next) {
    if (r->company != company || Str(name) != r->name) continue;
    if (Before(r->confirmed_pos, seq)) {
      r->confirmed_pos = seq;
      SetSlotSyncActive(slot, true);
    }
    return;
  }
}

void NewReceiveSyncDelResult(mem_reader& in) {
  SyncingScope syncing;
  SyncCompanyScope scope;
  const auto [result, company, name, id] = ReadResultHead(in, true);
  const m4sequence seq = m4sequence(in.get_seqnr());
  FileDesc2* reg = SyncGuardRegister(name, company, in, "delete result");
  if (!reg) return;
  if (company > 0) scope.Switch(company);
  D4DiskHold();
  if (result == kSyncResultAccepted) MarkDelSequenceOK(reg, seq, SyncServerSide() ? 1 : 0);
  D4DiskFlush();
}

void NewReceiveSyncResultBlock(mem_reader& in) {
  SyncingScope syncing;
  SyncCompanyScope scope;
  const auto [result, company, name, id] = ReadResultHead(in, false);
  const m4sequence seq = m4sequence(in.get_seqnr());
  if (in.failed || in.past_end) {
    SyncDropped(in, Str(name).c_str(), "block result");
    return;
  }
  if (company > 0) scope.Switch(company);
  D4DiskHold();
  BlockDesc* desc = NameToBlock(name);
  if (desc && result == kSyncResultAccepted) {
    if (desc->kind == 1) {
      block blk(desc, true);
      if (SyncBlockHasField(desc, "SyncFlags", M4Long) && SyncBlockHasField(desc, "ServerSequence", M4ULong64)) {
        blk.set_long("SyncFlags", blk.get_long("SyncFlags") & ~kSyncFlagSent);
        blk.set_seqnr("ServerSequence", uint64_t(seq));
        (void)m4_BlockUpdate(desc, blk.updatable_data(), desc->length, false);
      }
    } else if (HBlockSyncData* data = GetHBlockSyncData(desc, company)) {
      data->flags &= ~kSyncFlagSent;
      data->seq = seq;
    }
    MarkSequenceOKBlock(desc, seq, 1, company);
  } else if (desc && result == kSyncResultConflict) {
    MarkSequenceBlock(desc, seq, result, 1, company);
    handle_dummy_struct* theirs = nullptr;
    int size = 0;
    (void)in.get_bln(desc, &theirs, &size);
    if (theirs) m4free(theirs);
    // Logged only: the client keeps its block, and a modal error would
    // hold the sync up (and stop an unattended one) for nothing to decide.
    M4Trace("block conflict handling not supported", desc->cname, M4CStr, 0);
  }
  D4DiskFlush();
}
