#include "net/s4mainqueue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4hand.h"
#include "files/f4log.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "net/s4poll.h"
#include "net/s4received.h"
#include "net/s4socket.h"
#include "wire/c4memreader.h"
#include "wire/c4wireenv.h"
#include "wire/c4writers.h"
#include "net/s4message.h"
#include "platform/ospump.h"
#include "platform/osrunloop.h"
#include "platform/osthread.h"

bool MessageCountsInQueue(const m4msghdr* message) {
  if (!message->data) return false;
  if (message->type != msg_data) return true;
  // Only a 6-byte frame carries a message-type word (bytes 6..7); other
  // kinds' messages may be shorter or mean something else there. A slot
  // with messages queued keeps its kind, so it is read without the server
  // mutex (which must not be taken under the event-list mutex).
  // A message from outside the socket table is read as a frame.
  const m4socket* slot = Slot(message->socket);
  if (slot && !IsFramedKind(__atomic_load_n(&slot->use, __ATOMIC_RELAXED))) return true;
  if (m4blocksize(message->data) < 8) return true;
  const auto* bytes = static_cast<const unsigned char*>(message->data);
  int word = (bytes[6] << 8) | bytes[7];
  return word != 28;
}

std::vector<QueuedEventInfo> ListQueuedEvents() {
  std::vector<QueuedEventInfo> out;
  pthread_mutex_lock(&gwirep->eventListMutex);
  for (const m4msghdr* m = gwirep->eventListHead; m; m = m->next)
    out.push_back(QueuedEventInfo{m->serial, m->time, kTxMessageType(m->type)});
  pthread_mutex_unlock(&gwirep->eventListMutex);
  return out;
}

void CommonEnqueueMessage(void* data, kTxMessageType kind, socket_ref socket, int value) {
  const QueuedEvent event{data, kind, socket, value};
  CommonEnqueueMessages(&event, 1);
}

void CommonEnqueueMessages(const QueuedEvent* events, int n) {
  if (n <= 0) return;
  // A producer holding the server mutex never waits: the threads it
  // would stall are the ones that drain the list.
  if (!IsMainThread() && !ServerMutexHeld()) {
    for (int pause = 0; pause < 3 && EventCount() > 2000; pause++) M4USleep(50000, false);
  }
  const int32_t now = int32_t(MillisecondsSinceStart());
  std::vector<m4msghdr*> made(size_t(n), nullptr);
  for (int i = 0; i < n; i++) {
    auto* message = static_cast<m4msghdr*>(m4malloc(int(sizeof(m4msghdr))));
    std::memset(message, 0, sizeof *message);
    message->type = events[i].kind;
    message->socket = events[i].socket;
    message->data = events[i].data;
    message->value = events[i].value;
    message->time = now;
    made[size_t(i)] = message;
  }
  int listed = 0;
  pthread_mutex_lock(&gwirep->eventListMutex);
  for (m4msghdr*& message : made) {
    if (message->type == msg_nullevent && gwirep->eventListHead) continue;  // dropped below
    message->serial = ++gwirep->eventSerial;
    if (MessageCountsInQueue(message)) EventCountAdd(1);
    if (gwirep->eventListTail) {
      gwirep->eventListTail->next = message;
    } else {
      gwirep->eventListHead = message;
    }
    gwirep->eventListTail = message;
    message = nullptr;
    listed++;
  }
  pthread_mutex_unlock(&gwirep->eventListMutex);
  for (m4msghdr* dropped : made) {
    if (!dropped) continue;
    m4free(dropped->data);
    m4free(dropped);
  }
  if (listed == 0) return;
  for (int i = 0; i < listed; i++) m4sem_post(gwirep->mainEventSemaphore);
  if (InWaitingTakerRound()) return;
  // The main thread's run loop waits on the event descriptor once its
  // source is in: that one write wakes it.
  if (!MainEventSourceInstalled()) OSRunLoopWake();
  SignalMainEvents();
}

m4msghdr* DequeueMessage() {
  pthread_mutex_lock(&gwirep->eventListMutex);
  m4msghdr* message = gwirep->eventListHead;
  if (message) {
    gwirep->eventListHead = message->next;
    if (!gwirep->eventListHead) gwirep->eventListTail = nullptr;
    message->next = nullptr;
  }
  pthread_mutex_unlock(&gwirep->eventListMutex);
  // One count of the semaphore per listed event.
  if (message) (void)m4sem_trywait(gwirep->mainEventSemaphore);
  return message;
}

namespace {

int g_eventFd = -1;
std::once_flag g_eventFdOnce;

}  // namespace

int MainEventFd() {
  std::call_once(g_eventFdOnce, [] { g_eventFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); });
  return g_eventFd;
}

void SignalMainEvents() {
  const int fd = MainEventFd();
  if (fd < 0) return;
  const uint64_t one = 1;
  (void)!write(fd, &one, sizeof one);
  OSWakeMainWaiter();
}

bool QueueLogThis(const hstring& text, int file, int number, const hstring& text2, bool flag1, bool flag2) {
  m4area* area = NewM4Area();
  ROSendStrm(area, text);
  ROSendLong(area, file);
  ROSendLong(area, number);
  ROSendStrm(area, text2);
  ROSendBool(area, flag1 ? 1 : 0);
  ROSendBool(area, flag2 ? 1 : 0);
  handle_dummy_struct* h = M4AreaToHandle(area);
  FreeM4Area(area);
  if (!h) return false;
  CommonEnqueueMessage(h, msg_logthis, -1, 0);
  return true;
}

void TreatQueuedLogLine(void* data) {
  if (!data) return;
  auto* h = static_cast<handle_dummy_struct*>(data);
  mem_reader reader;
  reader.set(h, m4blocksize(h), 0);
  hstring line, text;
  reader.get_string(line);
  const int32_t file = reader.get_long();
  const int32_t number = reader.get_long();
  reader.get_string(text);
  const bool system = reader.get_bool() != 0;
  const bool show = reader.get_bool() != 0;
  if (reader.complete()) DoLogThis(line, file, number, text, system, show);
  m4free(h);
}
