#include "m4entrystubs.h"

#include <cstdio>
#include <cstring>

#include "f4log.h"
#include "m4alloc.h"
#include "m4global.h"
#include "m4localdb.h"
#include "m4thread.h"
#include "m4time.h"
#include "osapp.h"
#include "osmessage.h"
#include "osrunloop.h"
#include "osthread.h"

// ---- Message dispatch ----

namespace {

MessageHandler g_handlers[msg_none + 1];  // main thread only

}  // namespace

void SetMessageHandler(kTxMessageType kind, MessageHandler handler) {
  if (kind >= 0 && kind <= msg_none) g_handlers[kind] = handler;
}

int DoTreatMessage(kTxMessageType kind, void* data, socket_ref socket, TimingData* timing, unsigned char direct,
                   unsigned char* flush) {
  MessageHandler handler = kind >= 0 && kind <= msg_none ? g_handlers[kind] : nullptr;
  if (handler) return handler(kind, data, socket, timing);
  char line[64];
  snprintf(line, sizeof line, "main-thread event of kind %d dropped", int(kind));
  LogCText(line, kVerbDebug, nullptr);
  m4free(data);
  return 0;
}

void TreatTxQueue(unsigned char wait) {
  pthread_mutex_lock(&ggp->eventListMutex);
  int count = 0;
  for (m4msghdr* m = ggp->eventListHead; m; m = m->next) count++;
  pthread_mutex_unlock(&ggp->eventListMutex);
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

bool CheckROqh() { return false; }

// ---- Sockets ----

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

void InitializeBonjour() {}

void InitTX() { OSInitTX(); }

void StartTcpIpServer() {}

void StartEmailFetchers(int) {}

void FindTarnoServerWithBonjour() {}

// ---- Client connection, companies and program modes ----

void OnEventPPCpolling2(bool wait) { TreatTxQueue(wait); }

void QuitApplication(int minutes) {
  if (minutes > 0) return;
  if (!ServingClient()) ggp->quitState = 1;
  // While a synchronisation runs the poll tick carries the quit out later.
  if (ggp->syncCounter <= 0) OSQuitApplication();
}

bool ServingClient() { return false; }

void ClientPoll(bool) {}

bool UserIsActive(int) { return false; }

bool HasSaveRestoreWin() { return false; }

void InitPPC(int) {}

void SetupSystemSlot() {}

int GetFirstCompany() { return -2; }

void InitCompany(int) {}

void StartupCompany(int) {}

void SetupTCP(int) {}

void InitSlotTable() {}

// ---- Records, definitions and program type ----

int ProgramType() { return ggp->programType; }

bool IsToolProduct() { return ggp->toolRun || ggp->programType == 35; }

bool IsQuilo() { return ggp->programType >= 20 && ggp->programType <= 27; }

int CompanyProgMode(int, int) { return 0; }

bool ReadNamedFile2(const hstring&, const hstring&) {
  SetThreadRepCancel(0);
  return false;
}

void RestartApplicationSoftly() {}

bool OnLogoutAction(const char*, bool) { return true; }

void SetupMenus(unsigned char) {}

// ---- Users and sessions ----

void SetUserSign(char* sign) { sign[0] = 0; }

// ---- Window manager, window shell, controls, lists, reports ----

void DoIdle(int, int, int, bool, bool) {}

bool CloseAllWindows(bool) { return true; }

bool LanguageIsRTL(const char*) { return false; }

void SetProgressPos(int, int) {}

bool DoGlobalKeyCommand(unsigned char) { return false; }

void BuildLanguageMenu() {}

void SetupToolW() {}

void ToolWEnabling(int) {}

void ReloadUserInterface() {}

void AddBlinkCount(const char*) {}

void ApplicationFocusChange(int) {}

void SetupReportU() {}

// ---- Idle tasks and hooks ----

void InitIdleTasks(int) {}

void OnApplication(int) {}

// ---- Shutdown ----

void CloseThings() {
  ggp->quitting = 1;
  OnApplication(1);
  M4CloseDB();
}
