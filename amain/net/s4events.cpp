#include "net/s4events.h"

#include <sys/epoll.h>

#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "base/m4alloc.h"
#include "engine/d4hooks.h"
#include "engine/d4journal.h"
#include "engine/d4open.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "files/f4log.h"
#include "net/s4mainqueue.h"
#include "net/s4poll.h"
#include "net/s4received.h"
#include "net/s4send.h"
#include "net/s4socket.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"
#include "wire/c4wireenv.h"
#include "net/s4message.h"
#include "platform/osmainthread.h"
#include "platform/ospump.h"

namespace {

MessageHandler g_handlers[msg_none + 1];  // main thread only

}  // namespace

bool EventCommitsWrites(const m4msghdr* m) {
  if (m->type != msg_data || m->socket < 0 || !m->data) return false;
  const m4socket* slot = Slot(m->socket);
  if (!slot || __atomic_load_n(&slot->use, __ATOMIC_RELAXED) != s_client) return false;
  RequestHead head;
  if (!ReadRequestHead(m->data, m4blocksize(m->data), &head)) return false;
  switch (head.type) {
    case mpInsertPost:
    case mpUpdatePost2:
    case mpDeletePost:
    case mpInsertPostWithHtml:
    case mpUpdatePostWithHtml:
    case mpRemoteCall:
    // A chat line is stored on the chat's log before its answer.
    case mpChatText:
    case mpLeaveChat:
    case mpInviteToChat:
      return true;
    default:
      return false;
  }
}

namespace {

// Requests that write, listed together, are committed together: one hold
// around them and one flush after the last, so that a round of many
// clients' writes forces the device once instead of once per request.
// Each request's reply is held back until that flush has made its writes
// durable. A lone writing request is a group of one: on a server whose
// syncs are deferred, its device flushes go on while this thread treats
// the requests that come meanwhile, where a commit of its own would hold
// them up until it is durable.
//
// On the journaled server the group's journal commit is forced to the
// device by the journal's sync thread while this thread goes on, and in
// the default mode the commit's header with its two device flushes: the
// replies wait for the end of that work (HoldOutputsUntil), and any reply
// sent meanwhile waits too (the ticket source).
class EvCommitGroup {
 public:
  // Whether this thread may hold the database around several requests: a
  // database in safe mode with no transaction open.
  static bool Possible() {
    const DataBaseVersionType* v = D4Thread().dv;
    return v && v->holdCnt == 0 && D4E().transactionMode == kTransactionModeSafe;
  }
  // The request on socket joins the group (opened at its first request).
  void Join(socket_ref socket) {
    if (!open_) {
      disk_.emplace();
      D4DiskHold();
      open_ = true;
    }
    const m4socket* s = Slot(socket);
    if (!s) return;
    held_.push_back({socket, s->life});
    HoldSocketOutput(socket, true);
  }
  // Commits the group's writes, then lets the replies go: at once after a
  // synchronous commit, else once the sync thread's work on the group's
  // commit has ended. Many replies are sent by the sender thread, woken once,
  // while this thread goes on with the next round's requests. A slot
  // closed meanwhile was cleared; a new connection there was never held.
  void Close() {
    if (!open_) return;
    open_ = false;
    // A request that closed or reopened the database ended the hold.
    const DataBaseVersionType* v = D4Thread().dv;
    // The replies wait for the ticket: the header may be left to the sync thread.
    if (v && v->holdCnt > 0) D4DiskFlushOverlapped();
    // The full disk gave the group's writes up (logged where a write was
    // refused): no reply may tell of them. Each connection closes
    // unanswered, and its client knows the outcome of its change unknown.
    if (disk_ && disk_->Full()) {
      for (const HeldSlot& h : held_) CloseUnanswered(h, "its write was given up for the full disk");
      held_.clear();
    }
    disk_.reset();
    HoldOutputsUntil(std::move(held_), JournalReplyTicket());
    held_.clear();
  }
  // Between two writing requests of a group on the journaled server: when
  // the journal sync under way at the group's start has ended and groups
  // queued their commit behind it, the device waits for this thread. The
  // requests treated so far are then committed now with the queued ones,
  // and their sync runs while the rest, a new group, are treated: the
  // next sync starts one request after the last ended, not at the end of
  // the round.
  void CloseIfJournalIdle() {
    if (!open_ || held_.empty() || !JournalDeferredSync() || !JournalCommitQueued()) return;
    if (JournalCommitsSynced() != JournalCommitsWritten()) return;
    Close();
  }
  // The next request of the round, before it is treated: one that commits
  // writes joins the group, any other closes it.
  void Take(const m4msghdr* event) {
    if (!EventCommitsWrites(event)) {
      Close();
      return;
    }
    CloseIfJournalIdle();
    Join(event->socket);
  }
  ~EvCommitGroup() { Close(); }

 private:
  bool open_ = false;
  std::vector<HeldSlot> held_;
  // Begun with the group's hold: whether the full disk gave it up.
  std::optional<D4DiskFullWatch> disk_;
};

}  // namespace

namespace {

// Whether the main thread has another request to treat: a message handed
// to it and not yet treated (counted, whether listed, waiting in a call
// queued for it, or later in the round under way), a call queued for it,
// an event listed, or a socket with something to read that the listener
// has not taken yet (the set is level-triggered: looking takes nothing
// from it).
bool main_work_ready() {
  if (EventCount() > 0 || OSPendingMainThreadCalls() > 0) return true;
  if (__atomic_load_n(&gwirep->eventListHead, __ATOMIC_ACQUIRE)) return true;
  const int instance = ListenerEventInstance();
  if (instance < 0) return false;
  epoll_event ready;
  return epoll_wait(instance, &ready, 1, 0) > 0;
}

// After a sync: its replies go; a commit that queued meanwhile is written
// by the main thread, woken for it (it may be waiting for events). When
// more was handed to the sync thread meanwhile (the next group's header),
// the sender thread sends the replies and the sync thread starts that
// work's device flush at once; else it sends them itself, sooner than the
// sender's wake-up would.
void journal_synced(uint64_t synced) {
  HeldRepliesReached(synced, !IsMainThread() && JournalCommitsWritten() > synced);
  if (JournalCommitQueued()) SignalMainEvents();
}

// What a treated request or round leaves due: a delayed flush past its
// bound, then a commit queued during a sync that has ended.
void after_treatment() {
  D4FlushDelayedIfDue();
  JournalWriteQueuedCommit();
}

}  // namespace

void HoldRepliesForJournalSyncs() {
  JournalSetSyncedHook(journal_synced);
  JournalSetWorkReadyFn(main_work_ready);
  SetHeldReplyTicketSource(JournalReplyTicket);
  JournalSetDeferredSync(true);
}

void SetMessageHandler(kTxMessageType kind, MessageHandler handler) {
  if (kind >= 0 && kind <= msg_none) g_handlers[kind] = handler;
}

int DoTreatMessage(kTxMessageType kind, void* data, socket_ref socket, TimingData* timing, unsigned char direct,
                   unsigned char* flush) {
  MessageHandler handler = kind >= 0 && kind <= msg_none ? g_handlers[kind] : nullptr;
  int result = 0;
  if (handler) {
    result = handler(kind, data, socket, timing);
  } else if (kind == msg_data) {
    TreatReceivedMessage(data, socket, timing);
  } else if (kind == msg_logthis) {
    TreatQueuedLogLine(data);
  } else if (kind == msg_disconnect) {
    if (socket >= 0) TreatDisconnect(socket);
    m4free(data);
  } else {
    char line[64];
    snprintf(line, sizeof line, "main-thread event of kind %d dropped", int(kind));
    LogCText(line, kVerbDebug, nullptr);
    m4free(data);
  }
  // A received message is treated: its slot may close now.
  if (kind == msg_data && socket >= 0) SocketMessageTreated(socket);
  // A request served alone is answered: a delayed flush that is due costs
  // the next request, not this reply (inside a group the hold defers it to
  // the group's end).
  if (kind == msg_data) after_treatment();
  // A thread waiting for a flag the treatment may have set looks again.
  OSWakeBooleanWaiters();
  return result;
}

void ClearTxQueue() {
  int dropped = 0;
  while (m4msghdr* message = DequeueMessage()) {
    const bool counts = MessageCountsInQueue(message);
    const auto kind = kTxMessageType(message->type);
    if (kind == msg_disconnect && message->socket >= 0) {
      TreatDisconnect(message->socket);
    } else {
      dropped++;
      if (kind == msg_data && message->socket >= 0) SocketMessageTreated(message->socket);
    }
    m4free(message->data);
    m4free(message);
    if (counts) EventCountAdd(-1);
  }
  if (dropped == 0) return;
  char line[64];
  snprintf(line, sizeof line, "%d main-thread events dropped", dropped);
  LogCText(line, kVerbVerbose, nullptr);
}

void TreatEventsCommittedTogether(m4msghdr* const* events, int n, void (*treat)(m4msghdr* event)) {
  int writes = 0;
  for (int i = 0; i < n; i++)
    if (EventCommitsWrites(events[i])) writes++;
  const bool grouping = writes > 0 && EvCommitGroup::Possible();
  EvCommitGroup group;
  for (int i = 0; i < n; i++) {
    if (grouping) group.Take(events[i]);
    treat(events[i]);
  }
  group.Close();
  // The round is answered: a delayed flush that is due costs the next
  // round, never the replies of this one.
  after_treatment();
}

void TreatTxQueue(unsigned char wait) {
  InstallMainEventSource();
  (void)TurnPostponed();
  pthread_mutex_lock(&gwirep->eventListMutex);
  int count = 0, writes = 0;
  for (m4msghdr* m = gwirep->eventListHead; m; m = m->next) {
    count++;
    if (EventCommitsWrites(m)) writes++;
  }
  pthread_mutex_unlock(&gwirep->eventListMutex);
  // The writing requests listed are committed together, a lone one too:
  // its commit's device work then goes on while the next requests are
  // treated. Any other event first ends the group.
  const bool grouping = writes > 0 && EvCommitGroup::Possible();
  EvCommitGroup group;
  // Only the events listed now: an event that re-queues itself waits for
  // the next round.
  for (int i = 0; i < count; i++) {
    m4msghdr* message = DequeueMessage();
    if (!message) break;
    if (grouping) group.Take(message);
    TimingData timing{};
    timing.counter[0] = message->value;
    bool counts = MessageCountsInQueue(message);
    unsigned char flush = 0;
    DoTreatMessage(kTxMessageType(message->type), message->data, message->socket, &timing, 0, &flush);
    m4free(message);
    if (counts) EventCountAdd(-1);
  }
  group.Close();
  after_treatment();
}

