#include "wire/c4request.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "engine/d4hooks.h"
#include "files/f4log.h"
#include "wire/m4postponed.h"
#include "wire/c4events.h"
#include "wire/c4hooks.h"
#include "wire/c4memreader.h"
#include "wire/m4postponed.h"

namespace {

std::atomic<M4Transport> g_transport{nullptr};
std::atomic<ServerConnectionCloser> g_closer{nullptr};
RequestBracketHooks g_bracketHooks;
std::atomic<M4AsyncTransport> g_asyncTransport{nullptr};

}  // namespace

M4Transport SetM4Transport(M4Transport transport) {
  // A sender without waiting belongs to its transport: a new transport
  // comes without one until it sets its own.
  g_asyncTransport.store(nullptr);
  return g_transport.exchange(transport);
}

M4Transport CurrentM4Transport() { return g_transport.load(); }

M4AsyncTransport SetM4AsyncTransport(M4AsyncTransport transport) { return g_asyncTransport.exchange(transport); }

bool SendM4MessageAsync(int16_t type, const m4area* body, M4AnswerFn answered, void* context) {
  M4AsyncTransport transport = g_asyncTransport.load();
  return transport && g_transport.load() && transport(type, body, answered, context);
}

const char* ClientMessageName(int16_t type) { return AcToCstr(type); }

ServerConnectionCloser SetServerConnectionCloser(ServerConnectionCloser closer) {
  return g_closer.exchange(closer);
}

void SetRequestBracketHooks(const RequestBracketHooks& hooks) { g_bracketHooks = hooks; }

void StartMessage() {
  handle_dummy_struct*& slot = ReplyBufferSlot();
  if (!slot) return;
  // The previous request was never closed with EndMessage.
  LogCText("StartMessage: the previous request was not closed", kVerbSilent, nullptr);
  if (reinterpret_cast<intptr_t>(slot) != -1) m4free(slot);
  slot = nullptr;
}

namespace {

thread_local int32_t t_replyErrorNumber = -1;
thread_local std::string t_replyErrorText;
thread_local int16_t t_lastSendStatus = 0;

void LogServerError(int message, const char* text) {
  char line[320];
  std::snprintf(line, sizeof line, "server error %d: %s", message, text ? text : "");
  LogCText(line, kVerbSilent, nullptr);
}
std::atomic<ServerErrorShower> g_errorShower{LogServerError};

// The send semaphore: one holder thread at a time, counted per nesting.
std::mutex g_sendSemMutex;
std::condition_variable g_sendSemFree;
std::thread::id g_sendSemOwner;
int g_sendSemDepth = 0;

}  // namespace

void SetLastReplyError(int32_t number, const char* text, int length) {
  t_replyErrorNumber = number;
  t_replyErrorText.assign(text ? text : "", text && length > 0 ? size_t(length) : 0);
}

int32_t LastReplyErrorNumber() { return t_replyErrorNumber; }
const std::string& LastReplyErrorText() { return t_replyErrorText; }

ServerErrorShower SetServerErrorShower(ServerErrorShower shower) {
  return g_errorShower.exchange(shower ? shower : LogServerError);
}

void TreatTheErr(mem_reader* reader, int16_t type, int error_number, const char* text, unsigned char show) {
  const char* raw = text ? text : "";
  hstring shown;
  // The records layer turns the packed value string into display text.
  gEngineHooks.unpackText(reinterpret_cast<const unsigned char*>(raw),
                          int(std::strlen(raw) > 255 ? 255 : std::strlen(raw)), shown);
  const std::string plain(shown.data() ? shown.data() : "", size_t(shown.length()));
  int number = error_number;
  if (number == 0 && plain.empty()) number = 2263;
  if (number != 2263) {
    g_errorShower.load()(number, plain.c_str());
    return;
  }
  // A live-sync copy works on regardless: the person is not asked, the
  // reply is kept and logged all the same.
  if (!(show && gWireHooks.threadCompanyLiveSync())) g_errorShower.load()(2260, plain.c_str());
  if (reader && reader->data && reader->length > 0) {
    if (std::FILE* f = std::fopen("TreatTheErr.txt", "wb")) {
      (void)std::fwrite(reader->data, 1, size_t(reader->length), f);
      std::fclose(f);
    }
  }
  char line[120];
  std::snprintf(line, sizeof line, "2263 %s", ClientMessageName(type));
  LogCText(line, kVerbSilent, nullptr);
}

bool EvaluateM4Status(int status, int* errorCode) {
  if (status == 0) return true;
  char line[80];
  std::snprintf(line, sizeof line, "M4status %s", MsgStatusText(status));
  LogCText(line, kVerbSilent, nullptr);
  switch (status) {
    case 2: *errorCode = -2; return false;
    case 3: *errorCode = -12; return false;
    case 5: case 9: return false;
    case 6: return false;
    case 8: *errorCode = -8; return false;
    case 10: *errorCode = -5; return false;
    case 13: *errorCode = -9; return false;
    case 14: *errorCode = -10; return true;
    case 17: *errorCode = -13; return false;
    case 18: *errorCode = -14; return true;
    case 20: *errorCode = -15; return true;
    case 21: *errorCode = -16; return true;
    case 1: return false;  // "try again" is resent by the request path, never used as a reply
    default: return true;
  }
}

void ChangeSendLevel(int delta) {
  const std::thread::id me = std::this_thread::get_id();
  if (delta == 1) {
    SetThreadSendLevel(GetThreadSendLevel() + 1);
    std::unique_lock<std::mutex> lock(g_sendSemMutex);
    while (g_sendSemDepth > 0 && g_sendSemOwner != me) {
      if (IsMainThread()) {
        // The main thread keeps treating what the network threads hand it
        // (the holder's reply among them) while it waits.
        lock.unlock();
        if (g_bracketHooks.treatMainEvents) g_bracketHooks.treatMainEvents();
        lock.lock();
        if (g_sendSemDepth > 0 && g_sendSemOwner != me) g_sendSemFree.wait_for(lock, std::chrono::milliseconds(1));
      } else {
        g_sendSemFree.wait(lock);
      }
    }
    g_sendSemOwner = me;
    g_sendSemDepth++;
    return;
  }
  const unsigned char level = GetThreadSendLevel();
  if (level > 0) SetThreadSendLevel(level - 1);
  std::lock_guard<std::mutex> lock(g_sendSemMutex);
  if (g_sendSemDepth > 0 && g_sendSemOwner == me && --g_sendSemDepth == 0) {
    g_sendSemOwner = std::thread::id();
    g_sendSemFree.notify_all();
  }
}

bool DoSendM4Message(int16_t type, m4area* body, handle_dummy_struct** reply, mem_reader* reader,
                     unsigned char* ok, unsigned char show_errors, int, int* error_code,
                     unsigned char tolerate_no_connection, int) {
  (void)tolerate_no_connection;
  *reply = nullptr;
  reader->clear();
  SetLastReplyError(-1, nullptr, 0);
  M4Transport transport = g_transport.load();
  int16_t status = kStatusNoServer;
  if (transport) {
    const unsigned char level = GetThreadSendLevel();
    SetThreadSendLevel(level + 1);
    status = transport(type, body, reply);
    SetThreadSendLevel(level);
  }
  t_lastSendStatus = status;
  bool result = false;
  if (status == kStatusOK) {
    result = true;
  } else if (status > 0) {
    int code = -1;
    // A status answer carries no reply body: the caller's reads would run
    // past its end, so a refused request never counts as answered.
    (void)EvaluateM4Status(status, &code);
    if (error_code && code != -1) *error_code = code;
  }
  if (!result) {
    char text[120];
    std::snprintf(text, sizeof text, "SendM4Message %s (%d) failed, status %d", ClientMessageName(type), type,
                  status);
    LogCText(text, kVerbSilent, nullptr);
    if (*reply) m4free(*reply);
    *reply = nullptr;
    reader->failed = 1;
    reader->no_reply = 1;
    if (ok) *ok = 0;
    return false;
  }
  if (*reply) reader->set(*reply, m4blocksize(*reply), 0);
  if (t_replyErrorNumber != -1) {
    // The server answered with an error of its own: shown, and the reply
    // stays the caller's.
    if (error_code) *error_code = t_replyErrorNumber;
    TreatTheErr(reader, type, t_replyErrorNumber, t_replyErrorText.c_str(), show_errors);
  }
  if (ok) *ok = 1;
  return true;
}

int16_t LastSendStatus() { return t_lastSendStatus; }

bool SendM4Message(int16_t type, m4area* body, handle_dummy_struct** reply, mem_reader* reader) {
  unsigned char ok = 1;
  return SendM4Message(type, body, reply, reader, &ok, 0);
}

bool SendM4Message(int16_t type, m4area* body, handle_dummy_struct** reply, mem_reader* reader,
                   unsigned char* ok, unsigned char tolerate_no_connection) {
  // The error code is not stored in the session id: the id travels in
  // every request header, and a refusal must not end the session.
  int code = -1;
  return DoSendM4Message(type, body, reply, reader, ok, 1, 0, &code, tolerate_no_connection, 0);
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
  if (reader.failed && reader.no_reply) {
    // The request got no reply (no connection, a refusal): there was
    // nothing to decode, and the failure is logged where it happened.
    reader.clear();
    return false;
  }
  if (reader.failed) {
    // The rest of the byte stream cannot be trusted, or there is none
    // left: drop the connection; the next request finds it closed and
    // reconnects.
    LogCText(reader.lost ? "EndMessage: no reply came, the connection to the server is gone; connection closed"
                         : "EndMessage: the reply could not be decoded, connection closed",
             kVerbSilent, nullptr);
    if (ServerConnectionCloser closer = g_closer.load()) closer("EndMessage");
    reader.clear();
    return false;
  }
  if (!IsMainThread() || GetThreadSendLevel() != 0 || TreatingEvent() ||
      (g_bracketHooks.reconnecting && g_bracketHooks.reconnecting()))
    return true;
  while (PostponedEvent* e = TakePostponedEvent()) {
    if (g_bracketHooks.treatPostponed) g_bracketHooks.treatPostponed(e->kind, e->data, e->socket);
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
