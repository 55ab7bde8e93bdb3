#include "sync/y4syncqueue.h"

#include <deque>
#include <map>
#include <string>

#include "base/m4thread.h"
#include "files/f4log.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "wire/c4memreader.h"

namespace {

std::deque<SyncQueueItem> g_queue;
std::map<int32_t, SyncQueueHandler> g_handlers;

void Log(const std::string& text) { LogCText(text.c_str(), kVerbSilent, nullptr); }

// The slot still serves the session that queued the item.
bool SameSession(const SyncQueueItem& item) {
  return item.slot >= 0 && SlotUsage(item.slot) == kSlotNormal && FindSlot(item.session) == item.slot;
}

}  // namespace

void QueueSyncRequest(int32_t tag, m4_slot_id slot, int32_t session, const mem_reader& in) {
  if (g_queue.size() >= kMaxSyncQueueItems) {
    Log("sync queue: full, item " + std::to_string(tag) + " of slot " + std::to_string(slot) + " dropped");
    return;
  }
  SyncQueueItem item;
  item.tag = tag;
  item.slot = slot;
  item.session = session;
  if (in.pos < in.length) item.body.assign(in.data + in.pos, in.data + in.length);
  g_queue.push_back(std::move(item));
  LogCText(("sync queue: item " + std::to_string(tag) + " of slot " + std::to_string(slot) + " queued").c_str(),
           kVerbVerbose, nullptr);
}

std::vector<SyncQueueItem> SyncQueueItems() { return {g_queue.begin(), g_queue.end()}; }

void ClearSyncQueue() { g_queue.clear(); }

void SetSyncQueueHandler(int32_t tag, SyncQueueHandler handler) {
  if (handler) g_handlers[tag] = handler;
  else g_handlers.erase(tag);
}

int PollSyncQueue(int max) {
  int taken = 0;
  while (taken < max && !g_queue.empty()) {
    SyncQueueItem item = std::move(g_queue.front());
    g_queue.pop_front();
    taken++;
    if (!SameSession(item)) {
      Log("sync queue: item " + std::to_string(item.tag) + " of slot " + std::to_string(item.slot) +
          " dropped: its session has ended");
      continue;
    }
    auto h = g_handlers.find(item.tag);
    if (h == g_handlers.end()) {
      Log("sync queue: item " + std::to_string(item.tag) + " dropped: record sync is not available here");
      continue;
    }
    const m4_slot_id saved = GetThreadSlotno();
    SetThreadSlotno(item.slot);
    mem_reader in;
    in.set(item.body.data(), int32_t(item.body.size()), 0);
    h->second(item.tag, in);
    SetThreadSlotno(saved);
  }
  return taken;
}

namespace {
int g_syncInits = 0;
}  // namespace

int SyncInitRequests() { return g_syncInits; }

void DoReceiveSyncInit(mem_reader&, bool) {
  g_syncInits++;
  Log("Sync. not properly configured on server, check export of sequence numbers and sync setting");
}
