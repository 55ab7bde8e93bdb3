#include "sync/y4syncpoll.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "engine/d4record.h"
#include "engine/d4state.h"
#include "engine/d4types.h"
#include "records/m4dbread.h"
#include "records/m4record.h"
#include "sync/y4autosync.h"
#include "sync/y4conflict.h"
#include "sync/y4synchelp.h"
#include "sync/y4syncpeer.h"
#include "sync/y4syncresult.h"
#include "sync/y4syncround.h"
#include "sync/y4syncsend.h"

namespace {

bool Spent(int start, int budget) { return int(MillisecondsSinceStart()) - start >= budget; }

// The register's changed records after the sent position.
void SendLocalRecords(SyncRegPos* e, FileDesc2* reg, int start, int budget) {
  record rec(reg);
  int32_t recid = -1, position = -1;
  int sent = 0, looked = 0;
  m4sequence last = e->sentPos;
  while (true) {
    bool damaged = false;
    if (!m4_LoopSequence(rec, uint64_t(e->sentPos) + 1, &recid, &position, true, &damaged)) break;
    if (damaged) continue;
    if (Spent(start, budget)) break;
    auto status = gRecidStatuses.find(recid);
    if (status != gRecidStatuses.end() && status->second == 2) continue;
    const int32_t flags = rec.get_long("SyncFlags");
    m4sequence seq = D4RecordGetSequence(reg, recid);
    last = seq;
    looked++;
    if (!(flags & (kSyncFlagChanged | kSyncFlagSent))) {
      MarkSequenceOK(reg, seq, 2, e->linkCompany, 0);
      LogActionToUUID(rec, "not locally updated, not sent");
      continue;
    }
    DoNewSendSyncPost(e->localCompany, rec, seq, kSyncTypeNormal, false, false, -1);
    // Awaited until its result comes: an unchanged record after it does
    // not move the confirmed position past it.
    MarkSequence(reg, seq, kSyncResultAwaited, 2, e->linkCompany, 0);
    record changed = rec;
    changed.set_long("SyncFlags", (flags & ~(kSyncFlagChanged | kSyncFlagSent)) | kSyncFlagSent);
    bool& keep = D4E().syncResultApplying;
    const bool saved = keep;
    keep = true;
    m4sequence kept = seq;
    (void)D4RecordPostUpdate(reg, recid, changed.get_dpr(), rec.get_dpr(), &kept, int16_t(e->linkCompany));
    keep = saved;
    gRecidStatuses[recid] = 2;
    SyncState().windowRecords++;
    sent++;
  }
  if (looked > 0) {
    SyncLog("Sent " + std::to_string(sent) + " records, new sent_pos for " + e->name + " is " + std::to_string(last),
            kVerbDebug);
    e->sentPos = last;
  }
}

void SendLocalDeletes(SyncRegPos* e, int start, int budget) {
  bool complete = true;
  const m4sequence last = WalkSyncDeletes(e->name, e->sentDelPos, [&](record& hist, bool send) {
    if (send) (void)DoNewSendSyncDelPost(e->localCompany, hist, false, -1);
    return !Spent(start, budget);
  }, &complete);
  if (last != 0) e->sentDelPos = last;
}

}  // namespace

namespace {

// A server following another server's register: connection, then the
// initialisation (from an initial data file when it holds nothing) and
// the fetch; it sends nothing of its own.
void PollPeerEntry(SyncRegPos* e, FileDesc2* reg, int wanted, int roundStart, int roundBudget) {
  int timer = int(MillisecondsSinceStart());
  SyncingScope syncing;
  SyncCompanyScope scope;
  if (e->localCompany > 0) scope.Switch(e->localCompany);
  if (!SyncPeerConnect(e)) {
    EndLogTimer(timer, "PollSyncRec/server2serverf");
    return SyncPeerWindUp(e);
  }
  if (wanted != kSyncWantedStarted) return SyncPeerWindUp(e);
  if (e->runState == 0) {
    e->initStatus = reg->syncDirection == kSyncClientToServer ? kSyncInitSent : kSyncInitToSend;
    e->runState = 1;
  } else if (e->runState != 1) {
    return SyncPeerWindUp(e);
  }
  if (e->linkCompany <= 0 || e->sessionId <= 0) return SyncPeerWindUp(e);
  switch (e->initStatus) {
    case kSyncInitToSend:
      if (reg->syncDirection == kSyncClientToServer) e->initStatus = kSyncInitSent;
      else if (!SyncHasField(e->progress.get_fnr(), "SyncFromServerPos", M4ULong64) ||
               e->progress.get_seqnr("SyncFromServerPos") != 0)
        NewSendSyncInit(e);
      else (void)SyncPeerAskInitialFile(e);
      EndLogTimer(timer, "PollSyncReg/did init");
      break;
    case kSyncInitFetching:
      SyncPeerFetchInitialFile(e, roundStart, roundBudget);
      EndLogTimer(timer, "PollSyncReg/fetching file");
      break;
    case kSyncInitSent:
      e->doneThisRound = 1;
      EndLogTimer(timer, "PollSyncReg/did sync");
      break;
    default:
      break;
  }
  SyncPeerWindUp(e);
}

}  // namespace

void PollSyncReg(SyncRegPos* e, int wanted, int roundStart, int roundBudget) {
  if (!e) return;
  int timer = int(MillisecondsSinceStart());
  FileDesc2* reg = NameToVc(gdefsp, e->name);
  if (!reg) {
    e->doneThisRound = 1;
    return;
  }
  if (e->serverAddress[0]) {
    if (!SyncServerSide()) {
      e->doneThisRound = 1;
      return;
    }
    PollPeerEntry(e, reg, wanted, roundStart, roundBudget);
    EndLogTimer(timer, (std::string("PollSyncReg for register ") + e->name).c_str());
    return;
  }
  SyncingScope syncing;
  SyncCompanyScope scope;
  if (e->linkCompany > 0) scope.Switch(e->linkCompany);
  if (wanted != kSyncWantedStarted) return;
  if (e->runState == 0) {
    e->initStatus = reg->syncDirection == kSyncClientToServer ? kSyncInitSent : kSyncInitToSend;
    e->runState = 1;
  } else if (e->runState != 1) {
    return;
  }
  switch (e->initStatus) {
    case kSyncInitToSend:
      if (reg->syncDirection == kSyncClientToServer) e->initStatus = kSyncInitSent;
      else NewSendSyncInit(e);
      EndLogTimer(timer, "PollSyncReg/did init");
      return;
    case kSyncInitSent:
      break;
    default:
      return;
  }
  // Kept from the server only, or not marked synchronised (no sync index,
  // so no sequence order to send from): nothing of it goes out.
  if (reg->syncDirection == kSyncServerToClient || !(reg->flags & kRegHasSyncIndex)) {
    e->doneThisRound = 1;
    EndLogTimer(timer, "PollSyncReg/did sync");
    return;
  }
  record last(reg);
  int32_t recid = -1;
  uint64_t seq = 0;
  e->localLast = 0;
  if (m4_ReadLastSequence(reg, last.get_dpr(), 0, kIxNearest, &recid, nullptr, &seq, UINT64_MAX))
    e->localLast = D4RecordGetSequence(reg, recid);
  e->localLastDel = GetLastDelSequence(e->name);
  if (uint64_t(e->localLast) <= uint64_t(e->sentPos) && uint64_t(e->localLastDel) <= uint64_t(e->sentDelPos)) {
    e->doneThisRound = 1;
    return;
  }
  SyncState().lastRegister = e->name;
  SendLocalRecords(e, reg, roundStart, roundBudget);
  if (std::strcmp(e->name, "MailReadVc") != 0 && !Spent(roundStart, roundBudget)) SendLocalDeletes(e, roundStart, roundBudget);
  e->doneThisRound = 1;
  EndLogTimer(timer, "PollSyncReg/did sync");
}
