#include "net/s4mainqueue.h"

#include <cstring>

#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "startup/m4global.h"
#include "amac/osmessage.h"
#include "amac/osrunloop.h"
#include "amac/osthread.h"

bool MessageCountsInQueue(const m4msghdr* message) {
  if (!message->data) return false;
  if (message->type != msg_data) return true;
  const auto* bytes = static_cast<const unsigned char*>(message->data);
  // A received frame: 6 frame bytes, then the message-type word.
  int word = (bytes[6] << 8) | bytes[7];
  return word != 28;
}

void CommonEnqueueMessage(void* data, kTxMessageType kind, socket_ref socket, int value) {
  auto* message = static_cast<m4msghdr*>(m4malloc(int(sizeof(m4msghdr))));
  std::memset(message, 0, sizeof *message);
  message->type = kind;
  message->socket = socket;
  message->data = data;
  message->value = value;
  message->time = int32_t(MillisecondsSinceStart());
  if (!IsMainThread()) {
    for (int pause = 0; pause < 3 && EventCount() > 2000; pause++) M4USleep(50000, false);
  }
  pthread_mutex_lock(&ggp->eventListMutex);
  if (kind == msg_nullevent && ggp->eventListHead) {
    pthread_mutex_unlock(&ggp->eventListMutex);
    m4free(data);
    m4free(message);
    return;
  }
  message->serial = ++ggp->eventSerial;
  if (MessageCountsInQueue(message)) EventCountAdd(1);
  if (ggp->eventListTail) {
    ggp->eventListTail->next = message;
  } else {
    ggp->eventListHead = message;
  }
  ggp->eventListTail = message;
  pthread_mutex_unlock(&ggp->eventListMutex);
  m4sem_post(ggp->eventListSem);
  OSRunLoopWake();
}

m4msghdr* DequeueMessage() {
  pthread_mutex_lock(&ggp->eventListMutex);
  m4msghdr* message = ggp->eventListHead;
  if (message) {
    ggp->eventListHead = message->next;
    if (!ggp->eventListHead) ggp->eventListTail = nullptr;
    message->next = nullptr;
  }
  pthread_mutex_unlock(&ggp->eventListMutex);
  // One count of the semaphore per listed event.
  if (message) (void)m4sem_trywait(ggp->eventListSem);
  return message;
}
