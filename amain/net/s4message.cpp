#include "net/s4message.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "net/s4events.h"
#include "net/s4socket.h"
#include "base/m4baseenv.h"
#include "net/s4nethooks.h"
#include "platform/osmainthread.h"

void EventCountAdd(int delta) { __atomic_add_fetch(&gbasep->eventCount, delta, __ATOMIC_RELAXED); }

int EventCount() { return __atomic_load_n(&gbasep->eventCount, __ATOMIC_RELAXED); }

bool UsingQueuedMessages() {
  if (gNetHooks.syncBeforeServerContact()) return true;
  if (gbasep->syncQueueCounter > 0) return true;
  if (gbasep->fastProcessing) return true;
  return gbasep->longOperation != 0 && EventCount() >= 6;
}

namespace {

thread_local int t_batch_depth = 0;
thread_local std::vector<QueuedEvent> t_batch;  // held while a batch is open

m4msghdr* new_direct_message(void* data, kTxMessageType type, socket_ref socket, int value) {
  auto* message = static_cast<m4msghdr*>(m4malloc(int(sizeof(m4msghdr))));
  std::memset(message, 0, sizeof *message);
  message->type = type;
  message->socket = socket;
  message->data = data;
  message->value = value;
  return message;
}

// The pause a posting thread takes while the main thread is far behind
// with received data (never the main thread, never under the server mutex).
void data_back_pressure() {
  if (IsMainThread() || ServerMutexHeld()) return;
  for (int pause = 0; pause < 5 && EventCount() > 300; pause++) M4USleep(50000, false);
}

// Received requests that write wait for the main thread in one list,
// taken whole by one main-thread call (treat_pending_messages): what arrives
// while the main thread commits a group joins the next group. While that
// call is due every message goes behind them, in order.
std::mutex g_main_pending_mutex;
std::vector<m4msghdr*> g_main_pending;  // under g_main_pending_mutex
bool g_main_pending_posted = false;     // under g_main_pending_mutex

void treat_pending_messages(void*);

// Lists the messages for the main thread's pending call when one is due or
// when they hold a request that writes (the call is posted then); false,
// nothing done, otherwise.
bool pend_for_main_thread(void* const* messages, int n, bool writes) {
  {
    std::lock_guard<std::mutex> lock(g_main_pending_mutex);
    const bool due = g_main_pending_posted;
    if (!due && !writes) return false;
    for (int i = 0; i < n; i++) g_main_pending.push_back(static_cast<m4msghdr*>(messages[i]));
    if (due) return true;
    g_main_pending_posted = true;
  }
  // Posted by the main thread itself (its own taker round), the call runs
  // when its pass ends and wakes nobody; from another thread it wakes the
  // main thread once.
  void* none = nullptr;
  OSPerformManyOnMainThread(treat_pending_messages, &none, 1);
  return true;
}

}  // namespace

void OpenMessageBatch() { t_batch_depth++; }

bool MessageBatchOpen() { return t_batch_depth > 0; }

void FlushMessageBatch() {
  if (t_batch.empty()) return;
  std::vector<QueuedEvent> held;
  held.swap(t_batch);
  if (UsingQueuedMessages()) {
    CommonEnqueueMessages(held.data(), int(held.size()));
    return;
  }
  bool data = false;
  std::vector<void*> messages;
  messages.reserve(held.size());
  for (const QueuedEvent& e : held) {
    m4msghdr* message = new_direct_message(e.data, e.kind, e.socket, e.value);
    data = data || e.kind == msg_data;
    messages.push_back(message);
  }
  if (data) data_back_pressure();
  bool writes = false;
  for (void* m : messages) {
    if (MessageCountsInQueue(static_cast<m4msghdr*>(m))) EventCountAdd(1);
    writes = writes || EventCommitsWrites(static_cast<m4msghdr*>(m));
  }
  if (pend_for_main_thread(messages.data(), int(messages.size()), writes)) return;
  OSPerformManyOnMainThread(TreatTarnoMessage, messages.data(), int(messages.size()));
}

void CloseMessageBatch() {
  if (t_batch_depth > 1) {
    t_batch_depth--;
    return;
  }
  FlushMessageBatch();
  t_batch_depth = 0;
}

void EnqueueMessage(void* data, kTxMessageType type, socket_ref socket, int value) {
  if (t_batch_depth > 0) {
    t_batch.push_back(QueuedEvent{data, type, socket, value});
    return;
  }
  if (UsingQueuedMessages()) {
    CommonEnqueueMessage(data, type, socket, value);
    return;
  }
  m4msghdr* message = new_direct_message(data, type, socket, value);
  // Network threads never wait for the user interface: an alert only
  // delays the main thread's treatment (TreatTarnoMessage). The back-pressure
  // pause is not taken by the main thread, which drains the count itself.
  if (type == msg_data) data_back_pressure();
  if (MessageCountsInQueue(message)) EventCountAdd(1);
  void* one = message;
  if (pend_for_main_thread(&one, 1, false)) return;
  OSPerformOnMainThread(TreatTarnoMessage, message, false);
}

namespace {

bool main_alert_showing() {
  return gbasep->errorAlertShowing || __atomic_load_n(&gbasep->systemAlertShowing, __ATOMIC_RELAXED);
}

int g_main_awaits_reply = 0;  // main thread only

// A message the main thread does not treat now: any while an alert shows,
// except received data while the main thread waits for its own reply.
bool held_behind_alert(const m4msghdr* message) {
  if (!main_alert_showing()) return false;
  return !(g_main_awaits_reply > 0 && message->type == msg_data);
}

void treat_main_direct(m4msghdr* message) {
  TimingData timing{};
  timing.counter[0] = message->value;
  bool counts = MessageCountsInQueue(message);
  DoTreatMessage(kTxMessageType(message->type), message->data, message->socket, &timing, 1, nullptr);
  m4free(message);
  if (counts) EventCountAdd(-1);
}

}  // namespace

void TreatTarnoMessage(void* p) {
  auto* message = static_cast<m4msghdr*>(p);
  if (held_behind_alert(message)) {
    // Retried each second until the alert is gone.
    OSPerformAfterDelay(TreatTarnoMessage, message, 1.0);
    return;
  }
  treat_main_direct(message);
}

namespace {

void treat_pending_messages(void*) {
  std::vector<m4msghdr*> taken;
  {
    std::lock_guard<std::mutex> lock(g_main_pending_mutex);
    taken.swap(g_main_pending);
    g_main_pending_posted = false;
  }
  if (main_alert_showing()) {
    std::vector<m4msghdr*> now;
    for (m4msghdr* message : taken) {
      if (held_behind_alert(message)) OSPerformAfterDelay(TreatTarnoMessage, message, 1.0);
      else now.push_back(message);
    }
    taken.swap(now);
  }
  if (!taken.empty()) TreatEventsCommittedTogether(taken.data(), int(taken.size()), treat_main_direct);
}

}  // namespace

MainThreadAwaitsReply::MainThreadAwaitsReply() : counted_(IsMainThread()) {
  if (counted_) g_main_awaits_reply++;
}

MainThreadAwaitsReply::~MainThreadAwaitsReply() {
  if (counted_) g_main_awaits_reply--;
}
