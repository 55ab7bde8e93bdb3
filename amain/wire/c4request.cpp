#include "wire/c4request.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "files/f4log.h"
#include "client/m4client.h"
#include "net/s4events.h"
#include "startup/m4postponed.h"
#include "wire/c4events.h"
#include "wire/c4memreader.h"

namespace {

std::atomic<M4Transport> g_transport{nullptr};
std::atomic<ServerConnectionCloser> g_closer{nullptr};
std::atomic<M4AsyncTransport> g_asyncTransport{nullptr};

}  // namespace

M4Transport SetM4Transport(M4Transport transport) {
  // A sender without waiting belongs to its transport: a new transport
  // comes without one until it sets its own.
  g_asyncTransport.store(nullptr);
  return g_transport.exchange(transport);
}

M4AsyncTransport SetM4AsyncTransport(M4AsyncTransport transport) { return g_asyncTransport.exchange(transport); }

bool SendM4MessageAsync(int16_t type, const m4area* body, M4AnswerFn answered, void* context) {
  M4AsyncTransport transport = g_asyncTransport.load();
  return transport && g_transport.load() && transport(type, body, answered, context);
}

const char* ClientMessageName(int16_t type) { return AcToCstr(type); }

ServerConnectionCloser SetServerConnectionCloser(ServerConnectionCloser closer) {
  return g_closer.exchange(closer);
}

void StartMessage() {
  handle_dummy_struct*& slot = ReplyBufferSlot();
  if (!slot) return;
  // The previous request was never closed with EndMessage.
  LogCText("StartMessage: the previous request was not closed", kVerbSilent, nullptr);
  if (reinterpret_cast<intptr_t>(slot) != -1) m4free(slot);
  slot = nullptr;
}

bool SendM4Message(int16_t type, m4area* body, handle_dummy_struct** reply, mem_reader* reader) {
  *reply = nullptr;
  reader->clear();
  M4Transport transport = g_transport.load();
  int16_t status = kStatusNoServer;
  if (transport) {
    const unsigned char level = GetThreadSendLevel();
    SetThreadSendLevel(level + 1);
    status = transport(type, body, reply);
    SetThreadSendLevel(level);
  }
  if (status != kStatusOK) {
    char text[120];
    std::snprintf(text, sizeof text, "SendM4Message %s (%d) failed, status %d", ClientMessageName(type), type,
                  status);
    LogCText(text, kVerbSilent, nullptr);
    if (*reply) m4free(*reply);
    *reply = nullptr;
    reader->failed = 1;
    return false;
  }
  if (*reply) reader->set(*reply, m4blocksize(*reply), 0);
  return true;
}

int16_t SendM4MessageStatus(int16_t type, m4area* body, handle_dummy_struct** reply) {
  *reply = nullptr;
  M4Transport transport = g_transport.load();
  if (!transport) return kStatusNoServer;
  const unsigned char level = GetThreadSendLevel();
  SetThreadSendLevel(level + 1);
  const int16_t status = transport(type, body, reply);
  SetThreadSendLevel(level);
  return status;
}

bool EndMessage(mem_reader& reader) {
  handle_dummy_struct*& slot = ReplyBufferSlot();
  if (slot && reinterpret_cast<intptr_t>(slot) != -1) m4free(slot);
  slot = nullptr;
  if (reader.failed) {
    // The rest of the byte stream cannot be trusted: drop the connection;
    // the next request finds it closed and reconnects.
    LogCText("EndMessage: the reply could not be decoded, connection closed", kVerbSilent, nullptr);
    if (ServerConnectionCloser closer = g_closer.load()) closer("EndMessage");
    reader.clear();
    return false;
  }
  if (!IsMainThread() || GetThreadSendLevel() != 0 || TreatingEvent() || ClientReconnecting()) return true;
  while (PostponedEvent* e = TakePostponedEvent()) {
    TimingData timing{};
    unsigned char flush = 0;
    DoTreatMessage(kTxMessageType(e->kind), e->data, e->socket, &timing, 0, &flush);
    m4free(e);
  }
  return true;
}

bool EndMessage() {
  mem_reader empty;
  return EndMessage(empty);
}

void DoGetTimingData(mem_reader& reader, TimingData* timing) {
  TimingData got{};
  const bool wasPastEnd = reader.past_end;
  for (int32_t& counter : got.counter) counter = reader.get_long();
  hstring name;
  reader.get_string(name);
  if (reader.failed || (reader.past_end && !wasPastEnd)) {
    // A request whose timing block cannot be read: its body cannot be
    // trusted either.
    reader.damage("DoGetTimingData: the timing block is damaged or cut short");
    *timing = TimingData{};
    timing->counter[3] = -1;
    return;
  }
  const int32_t n = name.length() < int32_t(sizeof got.name) - 1 ? name.length() : int32_t(sizeof got.name) - 1;
  if (n > 0) std::memcpy(got.name, name.data(), size_t(n));
  got.name[n] = 0;
  *timing = got;
}
