#include "client/m4servermsg.h"

#include <cstdio>
#include <cstring>
#include <deque>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4baseenv.h"
#include "client/m4client.h"
#include "client/m4clientenv.h"
#include "client/m4remotecall.h"
#include "files/f4log.h"
#include "records/m4blockcache.h"
#include "engine/d4fatal.h"
#include "wire/c4kinds.h"
#include "wire/c4memreader.h"
#include "client/m4outstanding.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"

namespace {

struct Deferred {
  socket_ref socket;
  int16_t type;
  std::string frame;
  int32_t bodyOffset;
};

std::deque<Deferred>& DeferredList() {
  static auto* list = new std::deque<Deferred>();
  return *list;
}
std::deque<QueuedServerMessage>& SyncQueue() {
  static auto* queue = new std::deque<QueuedServerMessage>();
  return *queue;
}

bool g_syncStep = false;
int g_syncPostsUnacknowledged = 0;

void Log3(const std::string& text) { LogCText(text.c_str(), kVerbSilent, nullptr); }

void StandIn(const char* what) {
  char line[160];
  std::snprintf(line, sizeof line, "Server message %s: nothing here treats it yet; dropped", what);
  Log3(line);
}

std::string Text(mem_reader& in) {
  char text[256] = {0};
  in.get_cstring(text, 255);
  return text;
}
std::string String(mem_reader& in) {
  hstring s;
  in.get_string(s);
  return std::string(s.data() ? s.data() : "", size_t(s.length()));
}
// A gateway program shows no messages: it has no user to read them.
bool GatewayRunning() { return gbasep && gbasep->cmd.gatewayKind != 0; }

bool Flag(mem_reader& in) { return (in.get_int() & 0xFF) != 0; }

bool IsSyncQueueType(int16_t type) {
  switch (type) {
    case smNewSyncPostResult: case smNewSyncDelPostResult: case smNewSyncPost: case smServerFinishedWithSync:
    case smNewSyncDelPost: case smNewSyncBlockResult: case smNewSyncBlock: case smCheckPostResult:
    case smSyncSyncReply: case vi_smNewSyncPost: case vi_smNewSyncDelPost: case vi_smSyncProgress:
      return true;
    default:
      return false;
  }
}

// Types that wait while the main thread is inside a request of its own.
bool WaitsWhileSending(int16_t type) {
  switch (type) {
    case smUpdateBlock: case smSystemMess: case smPhoneCallDetected: case smAlarmMess: case smCallItem: case smSendMakeCall:
    case smAsyncVmCall: case smRunReport: case smPopulateChatWindow:
    // A chat line may open its chat window: one opened inside a request
    // would keep its field closed to typing.
    case smChatText:
      return true;
    default:
      return false;
  }
}

void Enqueue(int16_t tag, const void* frame, int length, int32_t bodyOffset) {
  QueuedServerMessage q;
  q.tag = tag;
  q.frame.assign(static_cast<const char*>(frame), size_t(length));
  q.bodyOffset = bodyOffset;
  SyncQueue().push_back(std::move(q));
}

// After every twelfth pushed record the client acknowledges them (80); a
// result code of the acknowledgement becomes the own session id.
void AcknowledgeSyncPost() {
  const int before = g_syncPostsUnacknowledged++;
  if (before < 11) return;
  g_syncPostsUnacknowledged = 0;
  m4area* body = NewM4Area();
  handle_dummy_struct* reply = nullptr;
  const int16_t status = SendM4MessageStatus(mpSyncPostDone, body, &reply);
  FreeM4Area(body);
  if (reply) m4free(reply);
  int code = 0;
  if (!EvaluateM4Status(status, &code) && code != 0) SetMySessId(code);
}

void ShowLine(const std::string& text) {
  ClientMessageHooks& h = ServerMessageHooks();
  if (h.systemMessage) {
    h.systemMessage(text);
    return;
  }
  hstring value;
  value.copyc(text.c_str());
  M4TraceText("Server message: ", value, 1);
}

void PopulateChat(mem_reader& in) {
  const std::string first = String(in);
  const std::string second = String(in);
  ClientMessageHooks& h = ServerMessageHooks();
  if (!h.chatScript) {
    StandIn("smPopulateChatWindow");
    return;
  }
  if (!h.chatScript(ChatBubbleScript(first))) return;
  (void)h.chatScript(ChatBubbleScript(second));
}

void Progress(mem_reader& in) {
  const std::string text = String(in);
  const int32_t position = in.get_long();
  const int32_t total = in.get_long();
  const int32_t activity = in.get_long();
  const int32_t sub = in.get_long();
  ClientMessageHooks& h = ServerMessageHooks();
  if (h.progress) h.progress(text, position, total, activity, sub);
}

}  // namespace

ClientMessageHooks& ServerMessageHooks() {
  static auto* hooks = new ClientMessageHooks();
  return *hooks;
}

void SetSyncStepInProgress(bool on) { g_syncStep = on; }

bool IsServerPushType(int16_t type) {
  switch (type) {
    case smUpdateBlock: case smMailBeep: case smChatText: case smSystemMess: case smSyncPost: case smSyncBegin: case smSyncEnd:
    case smPhoneCallDetected: case smAlarmMess: case smCallItem: case smSendMakeCall: case smAsyncVmCall:
    case smOpenWindow: case smDisplayFile: case smSendHangUpCall: case smPeerStatus: case smUpdateProgress:
    case smUserNotification: case smUpdateReportProgress: case smRunReport: case smPopulateChatWindow:
    case smLogOff:
      return true;
    default:
      return IsSyncQueueType(type);
  }
}

PushOutcome TreatServerPush(socket_ref socket, int16_t type, mem_reader& in, const void* frame, int length,
                            bool* resultFlag) {
  const bool sending = GetThreadSendLevel() != 0;
  bool defer = sending && WaitsWhileSending(type);
  if (type == smSyncPost && g_syncStep) defer = true;
  if (type == smAsyncVmCall && ((gbasep && gclientp->modalWaitDepth > 0) || ClientReconnectingNow())) defer = true;
  if (defer) {
    DeferredList().push_back({socket, type, std::string(static_cast<const char*>(frame), size_t(length)), in.pos});
    if (sending && type != smSyncPost && type != smAsyncVmCall && resultFlag) *resultFlag = false;
    return PushOutcome::kDeferred;
  }
  if (IsSyncQueueType(type)) {
    Enqueue(type, frame, length, in.pos);
    if (resultFlag) *resultFlag = false;
    return PushOutcome::kTreated;
  }
  ClientMessageHooks& h = ServerMessageHooks();
  switch (type) {
    case smUpdateBlock:
      // A block the server changed: the cached copy is replaced.
      if (!TreatUpdateBlockMessage(in)) Log3("A block update from the server could not be read: dropped");
      break;
    case smMailBeep: {
      (void)in.get_long();
      const bool newMail = Flag(in);
      const bool urgent = Flag(in);
      if (newMail) {
        Log3(urgent ? "New urgent mail has arrived" : "New mail has arrived");
        if (h.beep) h.beep();
      }
      break;
    }
    case smChatText: {
      const int32_t serial = in.get_long();
      const std::string line = Text(in);
      const std::string sender = Text(in);
      if (Flag(in) && h.beep) h.beep();
      if (!line.empty()) {
        if (h.chat) h.chat(serial, line, sender);
        else StandIn("smChatText");
      }
      break;
    }
    case smSystemMess: {
      const std::string first = Text(in);
      const std::string second = Text(in);
      std::string text = first.empty() ? second : first + " - " + second;
      if (text.size() > 255) text.resize(255);
      if (!GatewayRunning()) ShowLine(text);
      break;
    }
    case smSyncPost:
      if (h.syncPost) h.syncPost(in);
      else StandIn("smSyncPost");
      AcknowledgeSyncPost();
      break;
    case smSyncBegin:
    case smSyncEnd:
      if (h.syncBeginEnd) h.syncBeginEnd(type == smSyncBegin);
      break;
    case smPhoneCallDetected: {
      const std::string number = String(in);
      const std::string name = String(in);
      const bool flag = Flag(in);
      const int32_t value = in.get_long();
      const int16_t shortValue = in.get_int();
      const int16_t status = in.get_int();
      const int16_t callType = in.get_int();
      if (h.phoneCall) h.phoneCall(number, name, status, flag, value, shortValue, callType);
      else StandIn("smPhoneCallDetected");
      break;
    }
    case smAlarmMess: {
      const std::string first = Text(in);
      const std::string second = Text(in);
      const std::string recordId = Text(in);
      std::string text = first + " " + second;
      if (text.size() > 255) text.resize(255);
      if (GatewayRunning()) break;
      if (h.alarm) h.alarm(text, recordId);
      else ShowLine(text);
      break;
    }
    case smCallItem:
      if (h.callItem) h.callItem(in);
      else StandIn("smCallItem");
      break;
    case smSendMakeCall:
      (void)String(in);
      (void)String(in);
      break;
    case smSendHangUpCall:
      (void)in.get_long();
      break;
    case smAsyncVmCall:
      if (Flag(in)) {
        Enqueue(smAsyncVmCall, frame, length, in.pos);
        if (resultFlag) *resultFlag = false;
      } else if (h.remoteCall) {
        h.remoteCall(in);
      } else {
        (void)TreatServerRemoteCall(socket, in);
      }
      break;
    case smOpenWindow:
      // Until the window layer opens it, a window the server asks for
      // counts as closed.
      if (h.openWindow) h.openWindow(in);
      else StandIn("smOpenWindow");
      break;
    case smDisplayFile:
      if (h.displayFile) h.displayFile(in);
      else StandIn("smDisplayFile");
      break;
    case smPeerStatus: {
      const std::string peer = String(in);
      const int32_t status = in.get_long();
      if (h.peerStatus) h.peerStatus(peer, status);
      break;
    }
    case smUpdateProgress:
      Progress(in);
      if (resultFlag) *resultFlag = false;
      break;
    case smUserNotification: {
      const std::string title = String(in);
      const std::string text = String(in);
      if (!in.complete()) {
        Log3("A notification from the server was refused: the message is malformed");
        break;
      }
      if (h.notification) h.notification(title, text);
      else Log3("Notification from the server: " + title + " - " + text);
      break;
    }
    case smUpdateReportProgress: {
      const int32_t key = in.get_long();
      const int32_t total = in.get_long();
      const int32_t position = in.get_long();
      const std::string text = String(in);
      if (h.reportProgress) h.reportProgress(key, total, position, text);
      break;
    }
    case smRunReport:
      if (h.runReport) h.runReport(in);
      else StandIn("smRunReport");
      break;
    case smPopulateChatWindow:
      PopulateChat(in);
      break;
    case smLogOff: {
      const int32_t number = in.get_long();
      const std::string text = String(in);
      if (h.logOff) {
        h.logOff(number, text);
      } else {
        hstring value;
        value.copyc(text.c_str());
        M4TraceText("Logged off by the server: ", value, 1);
        QuitApplication(0);
      }
      break;
    }
    default:
      break;
  }
  return PushOutcome::kTreated;
}

int TreatDeferredServerMessages() {
  int treated = 0;
  std::deque<Deferred> pending;
  pending.swap(DeferredList());
  while (!pending.empty()) {
    Deferred d = std::move(pending.front());
    pending.pop_front();
    mem_reader in;
    in.set(d.frame.data(), int32_t(d.frame.size()), d.bodyOffset);
    bool flag = true;
    // A frame that must still wait goes back on the list (at its end, in
    // its order).
    if (TreatServerPush(d.socket, d.type, in, d.frame.data(), int(d.frame.size()), &flag) == PushOutcome::kTreated)
      treated++;
  }
  return treated;
}

int DeferredServerMessageCount() { return int(DeferredList().size()); }
void ClearDeferredServerMessages() {
  DeferredList().clear();
  SyncQueue().clear();
  g_syncPostsUnacknowledged = 0;
  g_syncStep = false;
}

bool TakeQueuedSyncMessage(QueuedServerMessage* out) {
  if (SyncQueue().empty()) return false;
  *out = std::move(SyncQueue().front());
  SyncQueue().pop_front();
  return true;
}
int QueuedSyncMessageCount() { return int(SyncQueue().size()); }

std::string ChatBubbleScript(const std::string& text) {
  std::string out = "AddChatBotBubble('";
  for (size_t i = 0; i < text.size(); i++) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    char escape[8];
    // U+2028 and U+2029 end a line inside a JavaScript literal.
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '<': out += "\\x3C"; break;
      case '>': out += "\\x3E"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          std::snprintf(escape, sizeof escape, "\\x%02X", unsigned(c));
          out += escape;
        } else {
          out += char(c);
        }
    }
  }
  out += "')";
  return out;
}
