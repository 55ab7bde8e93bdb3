#include "sync/y4syncqueue.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <string>

#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "client/m4remotecall.h"
#include "client/m4servermsg.h"
#include "engine/d4open.h"
#include "engine/d4version.h"
#include "files/f4log.h"
#include "records/m4companies.h"
#include "sync/y4autosync.h"
#include "sync/y4syncglue.h"
#include "sync/y4synchelp.h"
#include "sync/y4synccheck.h"
#include "sync/y4syncmsg.h"
#include "sync/y4syncrecv.h"
#include "sync/y4syncresult.h"
#include "sync/y4syncround.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "wire/c4kinds.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"

namespace {

std::deque<SyncQueueItem>& Queue() {
  static auto* queue = new std::deque<SyncQueueItem>();
  return *queue;
}
// The bytes waiting, per slot and in all.
std::map<m4_slot_id, size_t>& SlotBytes() {
  static auto* bytes = new std::map<m4_slot_id, size_t>();
  return *bytes;
}
size_t g_queuedBytes = 0;

void Forget(const SyncQueueItem& item) {
  g_queuedBytes -= std::min(g_queuedBytes, item.body.size());
  auto at = SlotBytes().find(item.slot);
  if (at == SlotBytes().end()) return;
  at->second -= std::min(at->second, item.body.size());
  if (at->second == 0) SlotBytes().erase(at);
}

std::map<int32_t, SyncQueueHandler>& Handlers() {
  static auto* handlers = new std::map<int32_t, SyncQueueHandler>();
  return *handlers;
}

void Log(const std::string& text) { LogCText(text.c_str(), kVerbSilent, nullptr); }

// The slot still serves the session that queued the item.
bool SameSession(const SyncQueueItem& item) {
  return item.slot >= 0 && SlotUsage(item.slot) == kSlotNormal && FindSlot(item.session) == item.slot;
}

// Items whose handling stores nothing: the database is not held for them.
bool StoresNothing(int32_t tag) {
  return tag == smCheckPostResult || tag == smSyncSyncReply || tag == mpRemoteCallNonDest || tag == mpCheckSyncPost ||
         tag == mpSyncSync;
}

bool Spent(int startMs, int budgetMs) { return int(MillisecondsSinceStart()) - startMs >= budgetMs; }

// One item: the server's next, else the client's next; false when none.
bool TakeNext(SyncQueueItem* out, std::string* frame, int32_t* offset, bool* fromServerQueue) {
  if (!Queue().empty()) {
    *out = std::move(Queue().front());
    Queue().pop_front();
    Forget(*out);
    *fromServerQueue = true;
    return true;
  }
  QueuedServerMessage message;
  if (!TakeQueuedSyncMessage(&message)) return false;
  out->tag = message.tag;
  out->slot = -1;
  out->session = 0;
  *frame = std::move(message.frame);
  *offset = message.bodyOffset;
  *fromServerQueue = false;
  return true;
}

void Run(int32_t tag, mem_reader& in) {
  auto h = Handlers().find(tag);
  if (h == Handlers().end()) {
    Log("sync queue: item " + std::to_string(tag) + " dropped: nothing here treats it");
    return;
  }
  h->second(tag, in);
}

// ---- The receivers by tag ----

void OnRecordFromServer(int32_t, mem_reader& in) { NewReceiveSyncPost(in, 0); }
void OnRecordFromClient(int32_t, mem_reader& in) { NewReceiveSyncPost(in, 1); }
void OnDeleteFromServer(int32_t, mem_reader& in) { NewReceiveSyncDelPost(in, 0); }
void OnDeleteFromClient(int32_t, mem_reader& in) { NewReceiveSyncDelPost(in, 1); }
void OnBlockFromServer(int32_t, mem_reader& in) { NewReceiveSyncBlock(in, 0); }
void OnBlockFromClient(int32_t, mem_reader& in) { NewReceiveSyncBlock(in, 1); }
void OnRecordResult(int32_t, mem_reader& in) { NewReceiveSyncResultClient(in); }
void OnDeleteResult(int32_t, mem_reader& in) { NewReceiveSyncDelResult(in); }
void OnBlockResult(int32_t, mem_reader& in) { NewReceiveSyncResultBlock(in); }
void OnServerResult(int32_t, mem_reader& in) { NewReceiveSyncResultServer(in); }
void OnFinished(int32_t, mem_reader& in) { ServerFinishedWithSync(in); }
void OnBarrierReply(int32_t, mem_reader&) {
  if (SyncState().outstandingBarriers > 0) SyncState().outstandingBarriers--;
}
// The barrier: its reply follows the answers to everything before it.
void OnBarrier(int32_t, mem_reader&) { SyncSendToSlot(GetThreadSlotno(), smSyncSyncReply, NewM4Area()); }
void OnCheckPost(int32_t, mem_reader& in) { ReceiveCheckPost(in); }
void OnRemoteCall(int32_t, mem_reader& in) { (void)TreatServerRemoteCall(-1, in); }
void OnProgress(int32_t, mem_reader& in) { ReceiveSyncProgress(in); }

}  // namespace

void ReceiveSyncInit(mem_reader& in) { DoReceiveSyncInit(in, false); }

// One count of outstanding sync starts serves every company and name.
void ServerFinishedWithSync(mem_reader& in) {
  const int16_t company = in.get_int();
  char name[256] = {0};
  in.get_cstring(name, 255);
  if (SyncState().outstandingSyncInits > 0) SyncState().outstandingSyncInits--;
  if (in.complete())
    SyncLog("SYNC: the server has sent everything of " + std::string(name) + " in company " + std::to_string(company),
            kVerbDebug);
}

// A peer server's progress with one register it sends here.
void ReceiveSyncProgress(mem_reader& in) {
  char name[256] = {0};
  in.get_cstring(name, 255);
  const int32_t company = in.get_long();
  const m4sequence last = m4sequence(in.get_seqnr());
  const m4sequence sent = m4sequence(in.get_seqnr());
  const int32_t left = in.get_long();
  if (!in.complete()) return;
  if (SyncRegPos* e = FindRegEntry(name, company)) {
    e->remoteLast = last;
    e->remoteSent = sent;
    e->remoteLeft = left;
  }
}

void QueueSyncRequest(int32_t tag, m4_slot_id slot, int32_t session, const mem_reader& in) {
  if (Queue().size() >= kMaxSyncQueueItems) {
    Log("sync queue: full, item " + std::to_string(tag) + " of slot " + std::to_string(slot) + " dropped");
    return;
  }
  const size_t bytes = in.pos < in.length ? size_t(in.length - in.pos) : 0;
  auto held = SlotBytes().find(slot);
  const size_t slotBytes = held == SlotBytes().end() ? 0 : held->second;
  if (slotBytes + bytes > kMaxSyncQueueSlotBytes || g_queuedBytes + bytes > kMaxSyncQueueBytes) {
    Log("sync queue: " + std::to_string(slotBytes) + " bytes of slot " + std::to_string(slot) + " and " +
        std::to_string(g_queuedBytes) + " in all wait, item " + std::to_string(tag) + " of " + std::to_string(bytes) +
        " bytes dropped");
    return;
  }
  SyncQueueItem item;
  item.tag = tag;
  item.slot = slot;
  item.session = session;
  if (bytes > 0) item.body.assign(in.data + in.pos, in.data + in.length);
  Queue().push_back(std::move(item));
  SlotBytes()[slot] += bytes;
  g_queuedBytes += bytes;
  LogCText(("sync queue: item " + std::to_string(tag) + " of slot " + std::to_string(slot) + " queued").c_str(),
           kVerbVerbose, nullptr);
  CreateAutosyncTaskIfNeeded();
}

std::vector<SyncQueueItem> SyncQueueItems() { return {Queue().begin(), Queue().end()}; }

void ClearSyncQueue() {
  Queue().clear();
  SlotBytes().clear();
  g_queuedBytes = 0;
}

size_t SyncQueueSlotBytes(m4_slot_id slot) {
  auto at = SlotBytes().find(slot);
  return at == SlotBytes().end() ? 0 : at->second;
}

void SetSyncQueueHandler(int32_t tag, SyncQueueHandler handler) {
  if (handler) Handlers()[tag] = handler;
  else Handlers().erase(tag);
}

void InstallSyncQueueHandlers() {
  SetSyncQueueHandler(smNewSyncPostResult, OnRecordResult);
  SetSyncQueueHandler(smNewSyncDelPostResult, OnDeleteResult);
  SetSyncQueueHandler(smNewSyncPost, OnRecordFromServer);
  SetSyncQueueHandler(vi_smNewSyncPost, OnRecordFromServer);
  SetSyncQueueHandler(smServerFinishedWithSync, OnFinished);
  SetSyncQueueHandler(smNewSyncDelPost, OnDeleteFromServer);
  SetSyncQueueHandler(vi_smNewSyncDelPost, OnDeleteFromServer);
  SetSyncQueueHandler(smNewSyncBlockResult, OnBlockResult);
  SetSyncQueueHandler(smNewSyncBlock, OnBlockFromServer);
  SetSyncQueueHandler(smAsyncVmCall, OnRemoteCall);
  SetSyncQueueHandler(smSyncSyncReply, OnBarrierReply);
  SetSyncQueueHandler(mpNewSyncPost, OnRecordFromClient);
  SetSyncQueueHandler(mpNewSyncDelPost, OnDeleteFromClient);
  SetSyncQueueHandler(mpNewSyncBlock, OnBlockFromClient);
  SetSyncQueueHandler(mpNewSyncPostResult, OnServerResult);
  SetSyncQueueHandler(vi_mpNewSyncPostResult, OnServerResult);
  SetSyncQueueHandler(mpSyncSync, OnBarrier);
  SetSyncQueueHandler(mpCheckSyncPost, OnCheckPost);
  SetSyncQueueHandler(vi_smSyncProgress, OnProgress);
}

int PollSyncQueue(int startMs, int budgetMs, bool flush, bool* didWork) {
  const m4_slot_id savedSlot = GetThreadSlotno();
  const int32_t savedOverride = ModeState().globalOverride;
  if (MixedModeSync(false)) ModeState().globalOverride = 4;
  bool held = false, took = false;
  while (!Spent(startMs, budgetMs)) {
    SyncQueueItem item;
    std::string frame;
    int32_t offset = 0;
    bool server = false;
    if (!TakeNext(&item, &frame, &offset, &server)) break;
    took = true;
    if (didWork) *didWork = true;
    if (server && !SameSession(item)) {
      Log("sync queue: item " + std::to_string(item.tag) + " of slot " + std::to_string(item.slot) +
          " dropped: its session has ended");
      continue;
    }
    if (!held && !StoresNothing(item.tag)) {
      D4DiskHold();
      held = true;
    }
    SetThreadSlotno(item.slot);
    mem_reader in;
    if (server) in.set(item.body.data(), int32_t(item.body.size()), 0);
    else in.set(frame.data(), int32_t(frame.size()), offset);
    Run(item.tag, in);
  }
  SetThreadSlotno(savedSlot);
  ModeState().globalOverride = savedOverride;
  int result = held ? 1 : 0;
  if (flush && held) {
    D4DiskFlush();
    result = 0;
  }
  if (result == 0) SendSyncOutbox();
  if (didWork && !took) *didWork = !Queue().empty() || QueuedSyncMessageCount() > 0;
  return result;
}
