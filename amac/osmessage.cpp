#include "amac/osmessage.h"

#include <cstring>

#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "net/s4events.h"
#include "net/s4socket.h"
#include "startup/m4global.h"
#include "amac/osmainthread.h"

void EventCountAdd(int delta) { __atomic_add_fetch(&ggp->eventCount, delta, __ATOMIC_RELAXED); }

int EventCount() { return __atomic_load_n(&ggp->eventCount, __ATOMIC_RELAXED); }

bool UsingQueuedMessages() {
  if (ggp->syncCounter > 0 && !ggp->contactedServer) return true;
  if (ggp->syncQueueCounter > 0) return true;
  if (ggp->fastProcessing) return true;
  return ggp->longOperation != 0 && EventCount() >= 6;
}

void EnqueueMessage(void* data, kTxMessageType type, socket_ref socket, int value) {
  if (UsingQueuedMessages()) {
    CommonEnqueueMessage(data, type, socket, value);
    return;
  }
  auto* message = static_cast<m4msghdr*>(m4malloc(int(sizeof(m4msghdr))));
  std::memset(message, 0, sizeof *message);
  message->type = type;
  message->socket = socket;
  message->data = data;
  message->value = value;

  // Network threads never wait for the user interface: an alert only
  // delays the main thread's treatment (TreatTarnoMessage). The back-pressure
  // pause is not taken by the main thread, which drains the count itself.
  if (!IsMainThread() && !ServerMutexHeld()) {
    for (int pause = 0; type == msg_data && pause < 5 && EventCount() > 300; pause++) M4USleep(50000, false);
  }
  if (MessageCountsInQueue(message)) EventCountAdd(1);
  OSPerformOnMainThread(TreatTarnoMessage, message, false);
}

void TreatTarnoMessage(void* p) {
  auto* message = static_cast<m4msghdr*>(p);
  if (ggp->errorAlertShowing || __atomic_load_n(&ggp->systemAlertShowing, __ATOMIC_RELAXED)) {
    // Retried each second until the alert is gone.
    OSPerformAfterDelay(TreatTarnoMessage, message, 1.0);
    return;
  }
  TimingData timing{};
  timing.counter[0] = message->value;
  bool counts = MessageCountsInQueue(message);
  DoTreatMessage(kTxMessageType(message->type), message->data, message->socket, &timing, 1, nullptr);
  m4free(message);
  if (counts) EventCountAdd(-1);
}
