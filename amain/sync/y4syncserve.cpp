#include "sync/y4syncserve.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "accounting/a4objstr.h"
#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "engine/d4record.h"
#include "engine/d4types.h"
#include "net/s4send.h"
#include "net/s4socket.h"
#include "phone/p4sysmess.h"
#include "records/m4blocks.h"
#include "records/m4counts.h"
#include "records/m4dbread.h"
#include "records/m4dbseams.h"
#include "records/m4livesync.h"
#include "records/m4record.h"
#include "records/m4shared.h"
#include "sync/y4autosync.h"
#include "sync/y4syncglue.h"
#include "sync/y4syncfile.h"
#include "sync/y4syncguard.h"
#include "sync/y4synchelp.h"
#include "sync/y4syncmsg.h"
#include "sync/y4syncreq.h"
#include "sync/y4syncround.h"
#include "sync/y4syncsend.h"
#include "users/m4access.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "users/u4access.h"
#include "users/u4viewfilter.h"
#include "wire/c4kinds.h"
#include "wire/c4memreader.h"
#include "wire/c4writers.h"
#include "winmgr/w4defs.h"

namespace {

int g_syncInits = 0;
int64_t g_nextVisitDue = INT64_MAX;  // the earliest slot due since the last take

// The slot comes due once more than the interval has passed since its
// stamp.
void NoteNextVisit(m4_slot_id slot, int64_t interval) {
  g_nextVisitDue = std::min(g_nextVisitDue, SlotSyncStamp(slot) + interval + 1);
}

int64_t Now() { return int64_t(MillisecondsSinceStart()); }
bool Spent(int start, int budget) { return int(MillisecondsSinceStart()) - start >= budget; }
bool Quitting() { return gbasep && gbasep->quitState != 0; }

bool QueueFull(socket_ref socket) { return SendListSize(socket, true) > kSyncSendQueueLimit; }
bool Blocked(socket_ref socket) { return SocketDead(socket) || QueueFull(socket) || Quitting(); }

std::string Text(const record& r, const char* field) {
  hstring h;
  r.get_string(field, h);
  return std::string(h.data() ? h.data() : "", size_t(std::max(0, h.length())));
}

}  // namespace

int SyncSlotWorkCompany(m4_slot_id slot) {
  const int own = slot >= 0 ? SlotCompany(slot) : 0;
  return own > 0 ? own : GetThreadCompno();
}

bool SyncMayServe(const char* name, int company, bool fromServer) {
  const m4_slot_id slot = GetThreadSlotno();
  if (slot < 0 || SlotUsage(slot) != kSlotNormal) {
    SyncRefused(name, company, "sync-init without a logged-in session");
    return false;
  }
  if (fromServer && (SlotClientType(slot) != kSyncPeerClientType || !SlotUserCanAction(slot, kServerSyncAction, false))) {
    SyncRefused(name, company, "sync-init of a peer server without the right ServerSync");
    return false;
  }
  if (FileDesc2* reg = NameToVc(gdefsp, name)) {
    if (!(reg->flags & kRegSynced) || !SyncHasField(reg, "UUID", M4UUID) ||
        !SyncHasField(reg, "ServerSequence", M4ULong64)) {
      SyncRefused(name, company, "sync-init of a register not synchronised here");
      return false;
    }
    if (reg->syncDirection == kSyncClientToServer) {
      SyncRefused(name, company, "sync-init of a register kept toward the server only");
      return false;
    }
    if (!(company == SyncSlotWorkCompany(slot) || (company == 0 && DBGlobalFile(reg, false)))) {
      SyncRefused(name, company, "sync-init for a company the session does not work in");
      return false;
    }
    if (SlotRegisterAccess(slot, reg->cname) >= kAccessNone) {
      SyncRefused(name, company, "the user may not read the register");
      return false;
    }
    return true;
  }
  if (BlockDesc* block = NameToBlock(name)) {
    if (!(block->blockFlags & kBlockSynced) || block->syncDirection == kSyncClientToServer) {
      SyncRefused(name, company, "sync-init of a block not synchronised toward clients");
      return false;
    }
    if (!(company == SyncSlotWorkCompany(slot) || (company <= 0 && DBGlobalBlock(block)))) {
      SyncRefused(name, company, "sync-init for a company the session does not work in");
      return false;
    }
    if (SlotBlockAccess(slot, block->cname) >= kAccessNone) {
      SyncRefused(name, company, "the user may not read the block");
      return false;
    }
    return true;
  }
  // Neither a register nor a block: nothing to send, answered at once.
  return true;
}

namespace {

void SendFinished(int16_t company, const char* name) {
  m4area* body = NewM4Area();
  ROSendInt(body, company);
  ROSendCStr(body, name);
  SyncSendToSlot(GetThreadSlotno(), smServerFinishedWithSync, body);
}

// Whether the slot has room for (or holds already) a request of the
// name that is neither register nor block.
bool KeepsUnknownName(m4_slot_id slot, int16_t company, const char* name) {
  int unknown = 0;
  for (SyncRequest* x = SlotSyncRequests(slot); x; x = x->next) {
    if (x->company == company && std::strncmp(x->name, name, sizeof x->name - 1) == 0) return true;
    if (!NameToVc(gdefsp, x->name) && !NameToBlock(x->name)) unknown++;
  }
  return unknown < kMaxUnknownSyncNames;
}

bool ToPeer(m4_slot_id slot) { return InServerModule() && SlotClientType(slot) == kSyncPeerClientType; }

// Progress figures for a peer server (register requests only).
void SendProgress(m4_slot_id slot, SyncRequest* r, FileDesc2* reg, m4sequence localPos) {
  if (!ToPeer(slot) || !reg) return;
  record probe(reg);
  int32_t recid = -1, position = 0;
  uint64_t seq = 0;
  int32_t left = 0;
  if (m4_ReadFirstSequence(reg, probe.get_dpr(), 0, kIxNearest, &recid, &position, &seq, uint64_t(r->sync_snd_pos) + 1,
                           true, nullptr))
    left = ViewSize(reg) - position;
  if (localPos == r->reported_local_pos && r->sync_snd_pos == r->reported_sent_pos && left == r->reported_left) return;
  m4area* body = NewM4Area();
  ROSendCStr(body, r->name);
  ROSendLong(body, r->requesterCompany);
  ROSendSeqnr(body, uint64_t(localPos));
  ROSendSeqnr(body, uint64_t(r->sync_snd_pos));
  ROSendLong(body, left);
  SyncSendToSlot(slot, vi_smSyncProgress, body);
  r->reported_local_pos = localPos;
  r->reported_sent_pos = r->sync_snd_pos;
  r->reported_left = left;
}

// The records after sync_snd_pos in sequence order; true when the end was
// reached.
bool SendRecords(m4_slot_id slot, SyncRequest* r, FileDesc2* reg, int start, int budget) {
  const socket_ref socket = SlotSocket(slot);
  record rec(reg);
  int32_t recid = -1, position = -1;
  const uint64_t from = uint64_t(r->sync_snd_pos) + 1;
  const int flags = rec.field_number("SyncFlags");
  while (true) {
    bool damaged = false;
    if (!m4_LoopSequence(rec, from, &recid, &position, true, &damaged)) return true;
    if (damaged) {
      LogCText("", kVerbVerbose, nullptr);
      continue;
    }
    const m4sequence seq = D4RecordGetSequence(reg, recid);
    if (uint64_t(seq) <= uint64_t(r->sync_snd_pos)) continue;
    r->sync_snd_pos = seq;
    if (flags >= 0) rec.set_long(flags, 0);
    else rec.set_long("SyncFlags", 0);
    rec.set_seqnr("ServerSequence", uint64_t(seq));
    // A record the session's limited access hides is not sent: the
    // session's copy would hold what its reads never show.
    if (RecordShouldBeSyncedToClient(rec, r->initmode != 0) && SessionMaySeeRecord(reg, rec.get_dpr()))
      NewSendSyncPost2(r, rec, 0, r->initmode != 0);
    if (Blocked(socket) || Spent(start, budget)) return false;
  }
}

// The deletes after sync_del_pos; true when the end was reached.
bool SendDeletes(m4_slot_id slot, SyncRequest* r) {
  const socket_ref socket = SlotSocket(slot);
  bool complete = true;
  const m4sequence last = WalkSyncDeletes(r->name, r->sync_del_pos, [&](record& hist, bool send) {
    if (send && !RemovalHiddenFromSession(NameToVc(gdefsp, r->name), hist)) {
      if (ToPeer(slot)) (void)DoNewSendSyncDelPost(r->company, hist, true, r->requesterCompany);
      else (void)DoNewSendSyncDelPost(r->company, hist, false, -1);
    }
    return !Blocked(socket);
  }, &complete);
  if (last != 0) r->sync_del_pos = last;
  return complete;
}

// One request; true when done.
bool PollSyncRequest(m4_slot_id slot, SyncRequest* r, int start, int budget) {
  SyncCompanyScope scope;
  if (r->company > 0) scope.Switch(r->company);
  FileDesc2* reg = NameToVc(gdefsp, r->name);
  BlockDesc* blk = NameToBlock(r->name);
  m4sequence localPos = 0, localDelPos = 0;
  bool done = false;
  if (reg) {
    if (reg->syncDirection == kSyncClientToServer) {
      SendProgress(slot, r, reg, localPos);
      return false;
    }
    record last(reg);
    int32_t recid = -1;
    uint64_t seq = 0;
    if (m4_ReadLastSequence(reg, last.get_dpr(), 0, kIxNearest, &recid, nullptr, &seq, UINT64_MAX))
      localPos = D4RecordGetSequence(reg, recid);
    localDelPos = GetLastDelSequence(reg->cname);
  } else {
    r->initmode = 0;
    if (blk) {
      localPos = D4BlockGetSequence(blk, int16_t(r->company > 0 ? r->company : 0));
      localDelPos = 0;
    }
  }
  const bool newer = uint64_t(localPos) > uint64_t(r->sync_snd_pos);
  const bool newerDel = r->want_deletes && uint64_t(localDelPos) > uint64_t(r->sync_del_pos);
  if (!newer && !newerDel) {
    done = true;
  } else {
    char sign[21] = {0};
    SlotSign(slot, sign);
    std::string line = "PollSyncRequest syncing " + std::to_string(slot) + "/" + sign + ", register " + r->name +
                       " in company " + std::to_string(r->company) + " initmode " + std::to_string(r->initmode);
    if (newer) line += " local_pos " + std::to_string(localPos) + " sent_pos " + std::to_string(r->sync_snd_pos);
    if (newerDel)
      line += " local_del_pos " + std::to_string(localDelPos) + " sync_del_pos " + std::to_string(r->sync_del_pos);
    SyncLog(line, kVerbVerbose);
    if (!reg && blk) {
      block copy(blk, true);
      const int16_t company = int16_t(r->company > 0 ? r->company : 0);
      if (blk->kind == 1 && SyncBlockHasField(blk, "SyncFlags", M4Long)) {
        copy.set_long("SyncFlags", 0);
        if (SyncBlockHasField(blk, "ServerSequence", M4ULong64)) copy.set_seqnr("ServerSequence", uint64_t(localPos));
      } else if (HBlockSyncData* data = GetHBlockSyncData(blk, company)) {
        data->flags = 0;
        data->seq = int64_t(localPos);
      }
      NewSendSyncBlock(r->company, copy, localPos);
      r->sync_snd_pos = localPos;
      done = true;
    } else if (reg) {
      const socket_ref socket = SlotSocket(slot);
      if (!(SocketDead(socket) || QueueFull(socket)) && SendRecords(slot, r, reg, start, budget)) {
        if (std::strcmp(r->name, "MailReadVc") == 0 || !r->want_deletes) done = true;
        else done = SendDeletes(slot, r);
        if (done && r->initmode) {
          r->initmode = 0;
          SyncLog(std::string("SYNC: initial fill of ") + r->name + " done at " + std::to_string(r->sync_snd_pos),
                  kVerbDebug);
        }
      }
    } else {
      done = true;
    }
  }
  if (reg) SendProgress(slot, r, reg, localPos);
  if (done && r->pending_inits > 0) {
    for (int i = 0; i < r->pending_inits; i++) SendFinished(int16_t(ToPeer(slot) ? r->requesterCompany : r->company), r->name);
    r->pending_inits = 0;
  }
  return done;
}

}  // namespace

int SyncIntervalSeconds() {
  int64_t seconds = 0;
  if (!M4BlockGetInt(GetThreadCompno(), "SyncOptionBlock", "Interval", &seconds) || seconds <= 0) return 3;
  return int(seconds);
}

int SyncInitRequests() { return g_syncInits; }

void DoReceiveSyncInit(mem_reader& in, bool fromServer) {
  g_syncInits++;
  const int16_t company = in.get_int();
  char name[256] = {0};
  in.get_cstring(name, 255);
  const m4sequence pos = m4sequence(in.get_seqnr());
  const m4sequence delPos = m4sequence(in.get_seqnr());
  int16_t peerCompany = 0;
  uint8_t wantDeletes = 1;
  if (fromServer) {
    peerCompany = in.get_int();
    wantDeletes = uint8_t(in.get_int() & 0xff);
  }
  if (!in.complete()) {
    SyncDropped(in, name, "sync-init");
    return;
  }
  CreateAutosyncTaskIfNeeded();
  const m4_slot_id slot = GetThreadSlotno();
  if (!SyncMayServe(name, company, fromServer)) {
    // As a server without sync: the requester hears at once that nothing
    // follows, so it does not wait for records it will never get.
    if (slot >= 0 && SlotUsage(slot) == kSlotNormal) SendFinished(fromServer ? peerCompany : company, name);
    return;
  }
  if (!NameToVc(gdefsp, name) && !NameToBlock(name) && !KeepsUnknownName(slot, company, name)) {
    SyncRefused(name, company, "sync-init of a name that is neither register nor block, too many kept already");
    SendFinished(fromServer ? peerCompany : company, name);
    return;
  }
  // A peer that starts following has imported its initial data file.
  if (fromServer) EndSyncFileGrant(slot, SlotSessionId(slot), name);
  {
    SyncCompanyScope scope;
    if (company > 0) scope.Switch(company);
    if (!CheckSyncProperlyConfiguredOnServer(true)) {
      SyncLog("Sync. not properly configured", kVerbSilent);
      if (!fromServer)
        SendSysMess("SYSTEM", "Sync. not properly configured on server, check export of sequence numbers and sync setting");
      return;
    }
  }
  SyncRequest* r = nullptr;
  for (SyncRequest* x = SlotSyncRequests(slot); x; x = x->next)
    if (x->company == company && std::strncmp(x->name, name, sizeof x->name - 1) == 0) r = x;
  if (!r) {
    r = new SyncRequest();
    r->company = company;
    // Names are compared on their first bytes that fit (above).
    const size_t length = strnlen(name, sizeof r->name - 1);
    std::memcpy(r->name, name, length);
    r->name[length] = 0;
    r->requesterCompany = fromServer ? peerCompany : 0;
    r->want_deletes = fromServer ? wantDeletes : 1;
    PushSlotSyncRequest(slot, r);
  }
  r->sync_snd_pos = pos;
  r->confirmed_pos = pos;
  r->sync_del_pos = delPos;
  r->pending_inits++;
  FileDesc2* reg = NameToVc(gdefsp, name);
  r->initmode = 0;
  if (reg && pos == 0 && reg->syncDirection != kSyncClientToServer) {
    // A requester holding nothing needs no delete older than the fill.
    SyncCompanyScope scope;
    if (company > 0) scope.Switch(company);
    r->initmode = 1;
    r->sync_del_pos = std::max(uint64_t(delPos), uint64_t(GetLastDelSequence(reg->cname)));
    SyncLog(std::string("SYNC: initial fill of ") + name + " for slot " + std::to_string(slot), kVerbDebug);
  }
  SyncLog(std::string("SYNC: sync-init for ") + name + " company " + std::to_string(company) + " position " +
              std::to_string(pos) + " delete position " + std::to_string(delPos),
          kVerbDebug);
  const int64_t due = Now() - int64_t(SyncIntervalSeconds()) * 1000 - 2000;
  const int64_t stamp = SlotSyncStamp(slot);
  SetSlotSyncStamp(slot, stamp <= 0 ? due : std::min(stamp, due));
  SetSlotSyncActive(slot, true);
  // Due at once: the round comes at the next idle pass, not up to a
  // second later.
  gSyncHooks.runRoundSoon();
}

bool PollSyncServerSlot(m4_slot_id slot, int roundStart, int roundBudget) {
  if (SlotUsage(slot) != kSlotNormal) return false;
  const int64_t interval = int64_t(SyncIntervalSeconds()) * 1000;
  if (Spent(roundStart, roundBudget)) {
    if (SlotSyncRequests(slot)) {
      SetSlotSyncStamp(slot, Now() - interval - 2000);
      NoteNextVisit(slot, interval);
    }
    return true;
  }
  if (!SlotSyncRequests(slot) || SocketDead(SlotSocket(slot))) return false;
  const int64_t now = Now();
  int64_t stamp = SlotSyncStamp(slot);
  if (stamp == 0 || stamp == -1) {
    SetSlotSyncStamp(slot, now);
    NoteNextVisit(slot, interval);
    return false;
  }
  if (now - stamp <= interval) {
    SetSlotSyncStamp(slot, std::min(stamp, now));
    NoteNextVisit(slot, interval);
    return false;
  }
  int64_t pollStamp = now;
  const m4_slot_id saved = GetThreadSlotno();
  SetThreadSlotno(slot);
  SyncingScope syncing;
  SyncSendBatch batch(slot);
  for (SyncRequest* r = SlotSyncRequests(slot); r; r = r->next) {
    if (PollSyncRequest(slot, r, roundStart, roundBudget)) continue;
    if (Spent(roundStart, roundBudget)) {
      pollStamp = std::min(pollStamp, Now() - interval - 1000);
      break;
    }
    if (QueueFull(SlotSocket(slot))) {
      pollStamp = std::min(pollStamp, Now() - interval + kSyncFullQueueRetryMs);
      break;
    }
  }
  SetThreadSlotno(saved);
  SetSlotSyncStamp(slot, std::min(pollStamp, Now()));
  NoteNextVisit(slot, interval);
  return false;
}

int64_t TakeNextSlotVisitDue() {
  const int64_t due = g_nextVisitDue;
  g_nextVisitDue = INT64_MAX;
  return due;
}

bool RecordShouldBeSyncedToClient(record& rec, bool initial) {
  FileDesc2* reg = rec.get_fnr();
  if (!reg) return false;
  const char* name = reg->cname;
  if (std::strcmp(name, "MailVc") == 0) {
    const int32_t box = GetCurMailBoxNr();
    const int rows = rec.count_rows();
    for (int i = 0; i < rows; i++) {
      row line(reg);
      rec.get_row(i, line);
      if (line.get_long("Mailbox") == box) return true;
    }
    return false;
  }
  if (std::strcmp(name, "MailReadVc") == 0) return rec.get_long("mailBoxNr") == GetCurMailBoxNr();
  if (std::strcmp(name, "ActVc") == 0) {
    std::string persons = Text(rec, "MainPersons");
    if (!persons.empty() && persons.back() != ',') persons += ",";
    persons += Text(rec, "CCPersons");
    if (persons.empty() || persons == ",") return true;
    char sign[21] = {0};
    SlotSign(GetThreadSlotno(), sign);
    return OldSetInSet(persons, sign);
  }
  return initial ? PostShouldBeSyncedInitially(reg, rec.get_dpr(), "") : PostShouldBeSynced(reg, rec.get_dpr(), "");
}

bool GetSyncReceiveProgress(const hstring& reg, m4sequence* localPos, m4sequence* sentPos, int* left,
                            m4sequence* fromServerPos) {
  *localPos = 0;
  *sentPos = 0;
  *left = -1;
  *fromServerPos = 0;
  if (!InServerModule()) return false;
  FileDesc2* desc = NameToVc(gdefsp, reg);
  if (!desc) return false;
  SyncRegPos* e = FindRegEntry(desc->cname, GetThreadCompno());
  if (!e) return false;
  *localPos = e->remoteLast;
  *sentPos = e->remoteSent;
  *left = e->remoteLeft;
  if (SyncHasField(e->progress.get_fnr(), "SyncFromServerPos", M4ULong64))
    *fromServerPos = m4sequence(e->progress.get_seqnr("SyncFromServerPos"));
  return true;
}
