#include "net/s4events.h"

#include <cstdio>

#include "base/m4alloc.h"
#include "files/f4log.h"
#include "net/s4mainqueue.h"
#include "net/s4received.h"
#include "net/s4socket.h"
#include "wire/c4wireenv.h"
#include "net/s4message.h"
#include "amac/ospump.h"

namespace {

MessageHandler g_handlers[msg_none + 1];  // main thread only

}  // namespace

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

void TreatTxQueue(unsigned char wait) {
  InstallMainEventSource();
  (void)TurnPostponed();
  pthread_mutex_lock(&gwirep->eventListMutex);
  int count = 0;
  for (m4msghdr* m = gwirep->eventListHead; m; m = m->next) count++;
  pthread_mutex_unlock(&gwirep->eventListMutex);
  // Only the events listed now: an event that re-queues itself waits for
  // the next round.
  for (int i = 0; i < count; i++) {
    m4msghdr* message = DequeueMessage();
    if (!message) break;
    TimingData timing{};
    timing.counter[0] = message->value;
    bool counts = MessageCountsInQueue(message);
    unsigned char flush = 0;
    DoTreatMessage(kTxMessageType(message->type), message->data, message->socket, &timing, 0, &flush);
    m4free(message);
    if (counts) EventCountAdd(-1);
  }
}

