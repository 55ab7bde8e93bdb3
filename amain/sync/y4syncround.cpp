#include "sync/y4syncround.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "client/m4client.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "engine/d4open.h"
#include "engine/d4record.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "engine/d4types.h"
#include "files/f4marker.h"
#include "net/s4socket.h"
#include "records/m4blocks.h"
#include "records/m4companies.h"
#include "records/m4counts.h"
#include "records/m4dbread.h"
#include "records/m4dbseams.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "records/m4shared.h"
#include "sync/y4autosync.h"
#include "sync/y4resync.h"
#include "sync/y4syncglue.h"
#include "sync/y4syncfile.h"
#include "sync/y4synchelp.h"
#include "sync/y4syncmsg.h"
#include "sync/y4syncqueue.h"
#include "sync/y4syncreq.h"
#include "sync/y4syncresult.h"
#include "sync/y4syncserve.h"
#include "sync/y4syncsend.h"
#include "users/m4session.h"
#include "winmgr/w4find.h"
#include "winmgr/w4idle.h"
#include "winmgr/w4window.h"

SyncHooks gSyncHooks;

namespace {

constexpr int kDefaultBudget = 180;
constexpr int kProgressWriteMs = 60000;

bool g_taskMade = false;
m4_slot_id g_resumeSlot = -1;
int64_t g_lastProgressWrite = -1;
std::array<int32_t, 14> g_recordSums{};

int NowMs() { return int(MillisecondsSinceStart()); }

// The number in the marker file "EnSyncPollTicks", read once; 0 without
// the file.
int SyncPollTicksMarker() {
  static const int ticks = [] {
    hstring text;
    if (!TestEnablerFile("EnSyncPollTicks") || !TestEnablerStringFile("EnSyncPollTicks", text)) return 0;
    return std::atoi(std::string(text.data() ? text.data() : "", size_t(text.length())).c_str());
  }();
  return ticks;
}
bool Spent(int startMs, int budgetMs) { return NowMs() - startMs >= budgetMs; }

bool Connected(int retrySeconds) {
  return gSyncHooks.openSyncConnection ? gSyncHooks.openSyncConnection(retrySeconds) : SyncState().connected;
}
bool LoggedIn() { return gSyncHooks.logInToSyncServer ? gSyncHooks.logInToSyncServer() : SyncState().loggedIn; }
void RoundShutDown() {
  if (gSyncHooks.shutDownSyncSocket) gSyncHooks.shutDownSyncSocket();
  else SyncState().connected = SyncState().loggedIn = false;
}

// One block entry of the client's part (see PollSyncClient).
void PollSyncBlock(SyncBlockPos* e, int roundCompany, int wanted) {
  int timer = NowMs();
  SyncingScope syncing;
  SyncCompanyScope scope;
  if (e->company > 0) scope.Switch(e->company);
  BlockDesc* desc = NameToBlock(e->name);
  bool go = true;
  if (wanted == kSyncWantedStarted && e->runState == 0) {
    e->runState = 1;
    e->initStatus = kSyncInitToSend;
  } else if (e->runState != 1) {
    go = false;
  }
  if (go && desc) {
    const CompanyEntry* link = CompanyEntryOf(roundCompany);
    go = link && link->socket >= 0 && (e->company <= 0 || UserIsActive(e->company));
  }
  if (go && desc && e->initStatus == kSyncInitToSend) {
    const m4sequence fromPos = SyncHasField(e->progress.get_fnr(), "SyncFromServerPos", M4ULong64)
                                   ? m4sequence(e->progress.get_seqnr("SyncFromServerPos"))
                                   : 0;
    const m4sequence fromDelPos = SyncHasField(e->progress.get_fnr(), "SyncFromServerDelPos", M4ULong64)
                                      ? m4sequence(e->progress.get_seqnr("SyncFromServerDelPos"))
                                      : 0;
    NewSendSyncInit2(int16_t(e->company), e->name, fromPos, fromDelPos, e->initStatus, false, -1, 0);
    EndLogTimer(timer, "block send init");
  } else if (go && desc && e->initStatus == kSyncInitSent) {
    if (desc->syncDirection == kSyncServerToClient) {
      e->doneThisRound = 1;
    } else {
      const int16_t company = int16_t(e->company > 0 ? e->company : 0);
      const m4sequence current = D4BlockGetSequence(desc, company);
      e->localLast = current;
      if (current != 0 && uint64_t(current) <= uint64_t(e->sentPos)) {
        e->doneThisRound = 1;
      } else {
        block blk(desc, true);
        const bool fixed = desc->kind == 1;
        const bool fields = fixed && SyncBlockHasField(desc, "SyncFlags", M4Long);
        HBlockSyncData* data = fixed ? nullptr : GetHBlockSyncData(desc, company);
        const int32_t flags = fields ? blk.get_long("SyncFlags") : data ? data->flags : 0;
        if (flags & (kSyncFlagChanged | kSyncFlagSent)) {
          NewSendSyncBlock(e->company, blk, current);
          const int32_t now = (flags & ~(kSyncFlagChanged | kSyncFlagSent)) | kSyncFlagSent;
          if (fields) {
            blk.set_long("SyncFlags", now);
            (void)m4_BlockUpdate(desc, blk.updatable_data(), desc->length, false);
          } else if (data) {
            data->flags = now;
          }
          SyncState().windowRecords++;
        } else {
          MarkSequenceOKBlock(desc, current, 2, e->company);
        }
        e->sentPos = current;
        e->doneThisRound = 1;
        EndLogTimer(timer, "block client to server sync");
      }
    }
  }
  EndLogTimer(timer, (std::string("PollSyncBlock block: ") + e->name + " compno " + std::to_string(e->company)).c_str());
}

// The server's per-client progress: one "ClientSyncProgressVc" record per
// client machine with the confirmed position of each register it syncs.
void WriteSyncProgress() {
  FileDesc2* reg = NameToVc(gdefsp, "ClientSyncProgressVc");
  if (!reg || !SyncHasField(reg, "MachineCode", M4Str)) return;
  bool held = false;
  for (m4_slot_id slot : AllSlots()) {
    SyncRequest* requests = SlotSyncRequests(slot);
    if (SlotUsage(slot) != kSlotNormal || !requests || SocketDead(SlotSocket(slot))) continue;
    if (!held) {
      D4DiskHold();
      held = true;
    }
    record progress(reg);
    const std::string machine = SlotMachineName(slot);
    progress.set_cstring("MachineCode", machine.c_str());
    const bool exists = m4_ReadFirstLPMain(reg, progress.get_dpr(), 0, kIxExact, nullptr, nullptr);
    record old = progress;
    if (!exists) {
      progress.clear();
      progress.set_cstring("MachineCode", machine.c_str());
    }
    progress.delete_all_rows();
    row line(reg);
    for (SyncRequest* r = requests; r; r = r->next) {
      FileDesc2* synced = NameToVc(gdefsp, r->name);
      if (!synced || synced->syncDirection == kSyncClientToServer) continue;
      line.clear();
      line.set_cstring("vcname", r->name);
      line.set_seqnr("LastAckSeq", uint64_t(r->confirmed_pos));
      progress.add_row(line);
    }
    (void)m4_SavePost(reg, old.get_dpr(), progress.get_dpr(), exists);
  }
  if (held) D4DiskFlush();
}

// The server's visit of the session slots, resuming after the slot where
// the last round stopped.
void PollSyncServer(int startMs, int budgetMs) {
  SyncCompanyScope scope;
  SyncingScope syncing;
  const m4_slot_id savedSlot = GetThreadSlotno();
  std::vector<m4_slot_id> slots = AllSlots();
  std::sort(slots.begin(), slots.end());
  size_t first = 0;
  while (first < slots.size() && slots[first] <= g_resumeSlot) first++;
  for (size_t i = 0; i < slots.size(); i++) {
    const m4_slot_id slot = slots[(first + i) % slots.size()];
    SetThreadSlotno(slot);
    g_resumeSlot = slot;
    if (gSyncHooks.pollSyncServerSlot(slot, startMs, budgetMs)) break;
  }
  SetThreadSlotno(savedSlot);
}

}  // namespace

void EndLogTimer(int& startMs, const char* name) {
  const int now = NowMs();
  if (now - startMs > 50)
    SyncLog(std::string("Sync function ") + name + " took " + std::to_string(now - startMs) + "ms", kVerbDebug);
  startMs = now;
}

void CreateAutosyncTaskIfNeeded() {
  if (g_taskMade) return;
  g_taskMade = true;
  gSyncHooks.addAutosyncTask();
}

bool AutosyncTaskExists() { return g_taskMade; }

int SyncPollBudget() {
  int budget = kDefaultBudget;
  const int ticks = SyncPollTicksMarker();
  if (ticks > 0) budget = ticks;
  if (gbasep && gbasep->cmd.longSyncPoll) budget = 10000;
  if (SyncState().loggedIn) {
    const int64_t last = gSyncHooks.lastUserInputMs();
    const int64_t idle = last >= 0 ? int64_t(MillisecondsSinceStart()) - last : 0;
    if (idle >= 15000) budget = 3000;
    else if (idle >= 3000) budget = 700;
  }
  return budget;
}

bool SyncBusy() { return SyncState().busy; }

void UpdateSyncLeftToDo() {
  for (auto& e : SyncList().regs) {
    e->recordsLeft = 0;
    FileDesc2* reg = NameToVc(gdefsp, e->name);
    if (!reg || reg->syncDirection == kSyncServerToClient || !(reg->flags & kRegHasSyncIndex)) continue;
    SyncCompanyScope scope(e->localCompany);
    record r(reg);
    int32_t recid = -1, position = 0;
    uint64_t seq = 0;
    if (!m4_ReadFirstSequence(reg, r.get_dpr(), 0, kIxNearest, &recid, &position, &seq, uint64_t(e->confirmedPos),
                              true, nullptr))
      continue;
    e->recordsLeft = ViewSize(reg) - position + (seq > uint64_t(e->confirmedPos) ? 1 : 0);
  }
}

void PollSyncClient(int startMs, int budgetMs) {
  const int wanted = SyncWantedStatus();
  if (wanted != kSyncWantedStarted) return;
  const int roundCompany = GetThreadCompno();
  int timer = NowMs();
  [&] {
    UpdateSyncLeftToDo();
    EndLogTimer(timer, "PollSyncClient/UpdateSyncLeftToDo");
    // A server's entries follow other servers over connections of their
    // own (sync/y4syncpeer.h): the live-sync client's connection and login
    // are not theirs.
    const bool peerEntriesOnly = SyncServerSide();
    if (!peerEntriesOnly && SyncState().connected && gSyncHooks.syncServerLost()) {
      SyncLog("PollSyncClient CheckForDeadServer(gp->gSockIdx)==kServerLost", kVerbDebug);
      RoundShutDown();
      StopAllSyncing();
    }
    if (Spent(startMs, budgetMs)) return;
    if (!peerEntriesOnly && !Connected(55)) {
      RoundShutDown();
      StopAllSyncing();
      return;
    }
    if (Spent(startMs, budgetMs)) return;
    if (!peerEntriesOnly && !LoggedIn()) {
      SyncLog("PollSyncClient not logged in", kVerbDebug);
      RoundShutDown();
      return;
    }
    if (Spent(startMs, budgetMs)) return;
    EndLogTimer(timer, "PollSyncClient/preparations");
    // A pass over the entries ends when every one is done; the next round
    // starts a new one.
    bool allDone = true;
    for (auto& e : SyncList().blocks) allDone = allDone && e->doneThisRound;
    for (auto& e : SyncList().regs) allDone = allDone && e->doneThisRound;
    if (allDone) {
      for (auto& e : SyncList().blocks) e->doneThisRound = 0;
      for (auto& e : SyncList().regs) e->doneThisRound = 0;
    }
    for (auto& e : SyncList().blocks)
      if (!e->doneThisRound) PollSyncBlock(e.get(), roundCompany, wanted);
    EndLogTimer(timer, "PollSyncClient/blocks");
    for (auto& e : SyncList().regs) {
      if (Spent(startMs, budgetMs)) return;
      if (gSyncHooks.pollSyncReg) gSyncHooks.pollSyncReg(e.get(), wanted, startMs, budgetMs);
      else e->doneThisRound = 1;
    }
    EndLogTimer(timer, "PollSyncClient/registers");
    if (SyncState().liveSyncReady) CallAutosyncUpdateSerialNumbers(false);
    EndLogTimer(timer, "PollSyncClient/serial numbers");
  }();
  SetServCompany(roundCompany);
  const int ct = 0;
  if (WNameFind("NPTSIVCashDClass", ct) > 0) UpdateNamedWindow("NPTSIVCashDClass");
  else if (WNameFind("RestAccDClass", ct) > 0) UpdateNamedWindow("RestAccDClass");
  EndLogTimer(timer, "PollSyncClient/gui");
}

void PollSync() {
  const int start = NowMs();
  int timer = start;
  const int32_t savedOverride = ModeState().globalOverride;
  if (MixedModeSync(false)) ModeState().globalOverride = 4;
  const int budget = SyncPollBudget();
  const bool skip = CompanyProgMode(GetThreadCompno(), 1) == 4 && !SyncState().liveSyncReady;
  if (!skip) {
    const bool held = PollSyncQueue(start, budget, false, nullptr) != 0;
    EndLogTimer(timer, "PollSyncQueue");
    if (held) {
      // The results of the queue leave once what they report is committed,
      // and before the records the slot visits send: a client hears that
      // its record was taken before it gets the stored copy back, and no
      // peer is sent a record the server has not committed.
      D4Engine& e = D4E();
      const bool saved = e.delayFlush;
      if (gbasep && gbasep->cmd.delaySyncFlush) e.delayFlush = true;
      D4DiskFlush();
      e.delayFlush = saved;
      EndLogTimer(timer, "flush");
    }
    SendSyncOutbox();
    if (SyncServerSide()) SweepSyncFiles();
    PollSyncServer(start, budget);
    // The next round comes when the first slot is due: its visit follows
    // one interval after the last, not up to the task's next second and
    // the idle pass's gap later.
    if (const int64_t due = TakeNextSlotVisitDue(); due != INT64_MAX)
      gSyncHooks.runRoundWithin(std::max<int64_t>(0, due - int64_t(MillisecondsSinceStart())));
    EndLogTimer(timer, "PollSyncServer");
    PollSyncClient(start, budget);
    EndLogTimer(timer, "PollSyncClient");
    const int64_t now = int64_t(MillisecondsSinceStart());
    if (SyncServerSide() && (g_lastProgressWrite < 0 || now - g_lastProgressWrite >= kProgressWriteMs)) {
      g_lastProgressWrite = now;
      WriteSyncProgress();
      EndLogTimer(timer, "WriteSyncProgress");
    }
    SendSyncOutbox();
  }
  ModeState().globalOverride = savedOverride;

  const int32_t total = g_rec_sent + g_rec_received + g_rec_updated + g_rec_equal + g_rec_nul + g_rec_ign_del;
  int32_t recent = total;
  for (int32_t s : g_recordSums) recent += s;
  std::rotate(g_recordSums.rbegin(), g_recordSums.rbegin() + 1, g_recordSums.rend());
  g_recordSums[0] = total;
  const bool busy = recent > 4;
  if (busy != SyncState().busy) {
    SyncState().busy = busy;
    UpdateNamedWindow("MasterWClass");
  }
  const int took = NowMs() - start;
  if (took > 50 || total > 0)
    SyncLog("PollSync took " + std::to_string(took) + "ms, record counts: " + std::to_string(g_rec_sent) + " sent, " +
                std::to_string(g_rec_received) + " received, " + std::to_string(g_rec_updated) + " updated, " +
                std::to_string(g_rec_equal) + " equal, " + std::to_string(g_rec_ign_del) + " ignored deletes, " +
                std::to_string(g_rec_nul) + " without action since last message",
            kVerbSilent);
  g_rec_sent = g_rec_received = g_rec_updated = g_rec_equal = g_rec_nul = g_rec_ign_del = 0;
}

void ResetSyncRound() {
  g_taskMade = false;
  g_resumeSlot = -1;
  g_lastProgressWrite = -1;
  g_recordSums.fill(0);
}
