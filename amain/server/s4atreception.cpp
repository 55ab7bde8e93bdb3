#include "server/s4atreception.h"
#include "base/m4baseenv.h"
#include "net/s4send.h"
#include "server/s4clonetb.h"
#include "server/s4cloud.h"
#include "server/s4login.h"
#include "server/s4transfer_vi.h"

#include <chrono>
#include <cstdio>
#include <iterator>
#include <map>
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "engine/d4journal.h"
#include "records/m4blocks.h"
#include "records/m4jtools.h"
#include "base/m4area.h"
#include "base/m4time.h"
#include "compiler/q4callin.h"
#include "files/f4log.h"
#include "net/s4socket.h"
#include "engine/d4fatal.h"
#include "users/m4session.h"
#include "vm/m4exec.h"
#include "vm/m4execqsl.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"
#include "users/m4sessions.h"
#include "users/u4access.h"
#include "wire/c4kinds.h"
#include "wire/c4memreader.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"
#include "wire/c4structs.h"
#include "wire/c4writers.h"

namespace {

// Request values answered here (frozen with the protocol).
constexpr int16_t kSocketInfo = 65;    // a print-server connection announces itself
constexpr int16_t kSocketInfo2 = 72;   // the same on a connection already in use
constexpr int16_t kWebClient = 131;    // a web-client process tells where it listens
constexpr int16_t kChallenge = 161;    // a clone asks for its connection's challenge
constexpr int16_t kLocalizations = 181;
constexpr int16_t kServerDelay = 2016;
// The longest address text request 65 may state.
constexpr uint32_t kMaxAnnouncedAddress = 256;

int32_t g_delayMs = 0;
std::vector<WebClientEntry> g_webClients;  // newest first
// Tokens handed to started processes that have not registered yet, with
// the time each was issued.
std::map<std::string, int64_t> g_webClientTokens;
int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Log(const char* text, kVerbosity level = kVerbSilent) { LogCText(text, level, nullptr); }

std::string PeerOf(socket_ref socket) {
  hstring peer;
  CatSocketRemoteIP(socket, peer, false);
  return std::string(peer.data() ? peer.data() : "", size_t(peer.length()));
}

// The reply head (status 0, no error) in front of body, to the request's
// socket.
void Reply(socket_ref socket, const RequestHead& head, m4area* body, TimingData* timing) {
  InsertM4RpyHeader(body, "", -1, msgOK);
  SendReplyWithMessageID(socket, body, head.counter, timing, head.requestId);
}

void HeadOnly(socket_ref socket, const RequestHead& head, TimingData* timing) {
  m4area* body = NewM4Area();
  Reply(socket, head, body, timing);
  FreeM4Area(body);
}

void Refuse(socket_ref socket, const RequestHead& head, int16_t status) {
  if (!NoWaitCommonAC(head.type)) {
    SendStatusData(socket, status, int16_t(GetThreadACLevel()), head.counter, head.requestId, "");
  }
}

uint32_t StatedLength(const mem_reader& in) {
  if (in.pos + 4 > in.length) return 0;
  const unsigned char* p = in.data + in.pos;
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Request 65: address text, port (32-bit), kind (16-bit). Only a print
// server announces itself this way, so only the print-server kind is
// taken; and an older print-server connection is closed only when it
// comes from the same real address (another host could otherwise close
// any print link by naming its text and port).
void SocketInfo(socket_ref socket, const RequestHead& head, mem_reader& in, TimingData* timing) {
  if (StatedLength(in) > kMaxAnnouncedAddress && StatedLength(in) != 0xFFFFFFFFu) {
    Refuse(socket, head, msgNoFreeSlots);
    return;
  }
  unsigned char text[256] = {0};
  in.get_to_pstring(text, 255);
  const int32_t port = in.get_long();
  const int16_t kind = in.get_int();
  const std::string peer = PeerOf(socket);
  if (in.failed || kind != s_printsvr) {
    char line[160];
    std::snprintf(line, sizeof line, "Socket announcement of kind %d from %.60s refused", int(kind), peer.c_str());
    Log(line);
    Refuse(socket, head, msgNotAllowed);
    return;
  }
  std::vector<socket_ref> older;
  {
    ServerLock lock;
    m4socket* s = Slot(socket);
    if (!s) return;
    // The slot's text holds 120 characters.
    const int keep = text[0] < 120 ? text[0] : 120;
    s->host[0] = uint8_t(keep);
    std::memcpy(s->host + 1, text + 1, size_t(keep));
    s->port = port;
    SetSocketUse(socket, s_printsvr);
    for (socket_ref i = 0; i < g_net.count; i++) {
      if (i == socket) continue;
      const m4socket& o = g_net.socketTable[i];
      if (o.use != s_printsvr || o.port != port || o.host[0] != s->host[0] ||
          std::memcmp(o.host + 1, s->host + 1, s->host[0]) != 0)
        continue;
      older.push_back(i);
    }
  }
  // Nothing waits to be sent on the old link: it closes at once.
  for (socket_ref i : older)
    if (PeerOf(i) == peer) CloseSocketNowFn(i, "KillOldPrintServer");
  HeadOnly(socket, head, timing);
}

// Request 131: name (at most 255 bytes), port (16-bit), second text, flag.
// The request has no reply: a refused process learns it by its connection
// closing, while a registered one keeps its connection for as long as it
// runs (it logs no user in, so it is kept as a session's is).
void DoRegisterWebClient(socket_ref socket, mem_reader& in) {
  char name[256] = {0}, text[256] = {0};
  in.get_cstring(name, 255);
  const uint16_t port = uint16_t(in.get_int());
  in.get_cstring(text, 255);
  const uint8_t flag = in.get_bool();
  if (in.failed) {
    Log("A web-client announcement that does not decode was dropped");
    CloseSocketFn(socket, "ReceiveDataSV");
    return;
  }
  // Only a process this server started may register: the third field
  // carries the one-time token it was handed, which is used up here.
  if (!TakeWebClientToken(text)) {
    Log(("A web-client registration without a valid token was refused (port " + std::to_string(int(port)) + ")").c_str());
    CloseSocketFn(socket, "ReceiveDataSV");
    return;
  }
  WebClientEntry entry;
  entry.name = name;
  entry.port = port;
  entry.text = text;
  entry.flag = flag;
  bool replaced = false;
  for (auto it = g_webClients.begin(); it != g_webClients.end(); ++it) {
    if (it->name == entry.name && it->port == port) {
      g_webClients.erase(it);
      replaced = true;
      break;
    }
  }
  if (!replaced && int(g_webClients.size()) >= kMaxWebClients) {
    Log("A web-client announcement was dropped: the list is full");
    CloseSocketFn(socket, "ReceiveDataSV");
    return;
  }
  g_webClients.insert(g_webClients.begin(), std::move(entry));
  SetSocketSessionOk(socket);
  char line[80];
  std::snprintf(line, sizeof line, "A new webclient registered, listening on port %d", int(port));
  Log(line, kVerbDebug);
}

// Request 161: version (16-bit). The connection's challenge is drawn once
// and kept while the connection lives.
void Challenge(socket_ref socket, const RequestHead& head, mem_reader& in, TimingData* timing) {
  const int16_t version = in.get_int();
  if (CloneGuessBlocked(PeerOf(socket))) {
    CloseSocketFn(socket, "ReceiveDataSV");
    return;
  }
  if (!CloningEnabled() || version < 1) {
    hstring value;
    value.copyc(std::to_string(version).c_str());
    M4TraceText(!CloningEnabled() ? "cloning disabled in vi_mpGetSocketChallenge" : "version<1 in vi_mpGetSocketChallenge",
                value);
    CloseSocketFn(socket, "ReceiveDataSV");
    return;
  }
  unsigned char bytes[kChallengeBytes];
  {
    ServerLock lock;
    m4socket* s = Slot(socket);
    if (!s) return;
    if (!s->challenge_issued) {
      clone_challenge drawn;
      DrawCloneChallenge(&drawn);
      std::memcpy(s->challenge, drawn.bytes, kChallengeBytes);
      s->challenge_issued = 1;
    }
    std::memcpy(bytes, s->challenge, kChallengeBytes);
  }
  m4area* body = NewM4Area();
  ROSendLong(body, kChallengeBytes);
  ROSendBlock(body, bytes, kChallengeBytes);
  Reply(socket, head, body, timing);
  FreeM4Area(body);
}

// Request 2016: delay in milliseconds (32-bit). No answer.
void ServerDelay(m4_slot_id slot, mem_reader& in) {
  const int32_t asked = in.get_long();
  if (!RequestMayAdminister(slot)) {
    char line[120];
    std::snprintf(line, sizeof line, "Server delay from slot %d refused: no administration right", int(slot));
    Log(line);
    return;
  }
  SetServerDelayMs(asked);
  char line[80];
  std::snprintf(line, sizeof line, "Server delay set to %dms", int(g_delayMs));
  Log(line);
}


// Requests 175 and 176 hand their fields to the script routines
// "FindRegistration" and "CreateRegistration": the 16-bit result is
// answered, 0 when the loaded objects have no such routine.
void RegistrationRoutine(socket_ref socket, const RequestHead& head, mem_reader& in, TimingData* timing) {
  const bool create = head.type == vi_mpCreateRegistration;
  // Field kinds in body order: s string, n 16-bit number.
  const char* fields = create ? "ssnnssn" : "ss";
  std::vector<hstring> texts;
  std::vector<int16_t> numbers;
  for (const char* f = fields; *f; f++) {
    if (*f == 's') {
      texts.emplace_back();
      in.get_string(texts.back());
    } else {
      numbers.push_back(in.get_int());
    }
  }
  int16_t result = 0;
  glExecType* exec = GetThreadExec();
  if (exec && !in.failed) {
    const int32_t before = exec->stackSz;
    const int depth = StackDepth(exec);
    Push_int(0, exec);
    size_t t = 0, n = 0;
    for (const char* f = fields; *f; f++) {
      if (*f == 's') Push_hstr(texts[t++], exec);
      else Push_int(numbers[n++], exec);
    }
    const bool ran = CallQsl(create ? "CreateRegistration" : "FindRegistration");
    if (ran && !LastExecQslFailed() && StackDepth(exec) == depth + 1) result = Pop_int(exec);
    while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
  }
  m4area* body = NewM4Area();
  ROSendInt(body, result);
  Reply(socket, head, body, timing);
  FreeM4Area(body);
}

}  // namespace

bool CloningEnabled() {
  if (!gbasep) return false;
  bool enabled = gbasep->cmd.enableCloning != 0;
  if (!enabled) {
    int64_t value = 0;
    const int company = GetThreadCompno() > 0 ? GetThreadCompno() : 1;
    enabled = M4BlockGetInt(company, "BackupSettingsBlock", "EnableCloning", &value) && value != 0;
  }
  // A master that lets clones in always journals: the journal is what its
  // clones follow after the text backup.
  if (enabled) {
    std::vector<std::string> names;
    if (FillJournalData(&names) == 0) StartJournaling();
  }
  return enabled;
}

bool AnsweredAtReception(int16_t type) {
  switch (type) {
    case mpServerIsAlive: case kSocketInfo: case kSocketInfo2: case kWebClient: case kChallenge:
    case kLocalizations: case kServerDelay: case vi_mpFindRegistration: case vi_mpCreateRegistration:
      return true;
  }
  return IsServerTransferRequest(type) || IsCloneBackupRequest(type) || IsCloudNodeRequest(type) ||
         IsPeerPasswordRequest(type);
}

void AnswerAtReception(socket_ref socket, const RequestHead& head, m4_slot_id slot, mem_reader& in,
                       TimingData* timing) {
  switch (head.type) {
    case mpServerIsAlive: {
      const int32_t value = in.get_long();
      m4area* body = NewM4Area();
      ROSendLong(body, value);
      Reply(socket, head, body, timing);
      FreeM4Area(body);
      return;
    }
    case kSocketInfo: SocketInfo(socket, head, in, timing); return;
    case kSocketInfo2:
    case kLocalizations: HeadOnly(socket, head, timing); return;
    case kWebClient: DoRegisterWebClient(socket, in); return;
    case kChallenge: Challenge(socket, head, in, timing); return;
    case kServerDelay: ServerDelay(slot, in); return;
    case vi_mpFindRegistration:
    case vi_mpCreateRegistration: RegistrationRoutine(socket, head, in, timing); return;
  }
  if (IsPeerPasswordRequest(head.type)) {
    m4area* body = NewM4Area();
    const int16_t status = DoPeerPasswordRequest(head.type, PeerOf(socket), in, body);
    // A configured peer's connection (answered) is not a newcomer to time
    // out or evict.
    if (status == msgOK) SetSocketSessionOk(socket);
    if (status == msgOK) Reply(socket, head, body, timing);
    else Refuse(socket, head, status);
    FreeM4Area(body);
    return;
  }
  if (IsCloneBackupRequest(head.type) || IsCloudNodeRequest(head.type)) {
    m4area* body = NewM4Area();
    const bool answered = IsCloudNodeRequest(head.type) ? DoCloudNodeRequest(head.type, socket, in, body)
                                                        : DoCloneBackupRequest(head.type, socket, in, body);
    if (answered) Reply(socket, head, body, timing);
    FreeM4Area(body);
    return;
  }
  if (IsServerTransferRequest(head.type)) {
    m4area* body = NewM4Area();
    if (DoServerTransferRequest(head.type, socket, in, body)) Reply(socket, head, body, timing);
    FreeM4Area(body);
  }
}

int32_t ServerDelayMs() { return g_delayMs; }

void SetServerDelayMs(int32_t ms) {
  g_delayMs = ms <= 0 ? 0 : ms > kMaxServerDelayMs ? kMaxServerDelayMs : ms;
}

std::vector<WebClientEntry> WebClients() { return g_webClients; }
void ForgetWebClients() {
  g_webClients.clear();
  g_webClientTokens.clear();
}

bool TakeReadyWebClient(WebClientEntry* out) {
  if (g_webClients.empty()) return false;
  *out = g_webClients.front();
  g_webClients.erase(g_webClients.begin());
  return true;
}

namespace {
void DropExpiredTokens() {
  const int64_t now = MonotonicMs();
  for (auto it = g_webClientTokens.begin(); it != g_webClientTokens.end();)
    it = now - it->second >= kWebClientTokenMs ? g_webClientTokens.erase(it) : std::next(it);
}
}  // namespace

std::string IssueWebClientToken() {
  unsigned char bytes[24];
  M4RandomBytes(bytes, sizeof bytes);
  static const char kDigits[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kDigits[b >> 4];
    token += kDigits[b & 15];
  }
  DropExpiredTokens();
  g_webClientTokens[token] = MonotonicMs();
  return token;
}

bool TakeWebClientToken(const std::string& token) {
  DropExpiredTokens();
  auto it = g_webClientTokens.find(token);
  if (token.empty() || it == g_webClientTokens.end()) return false;
  g_webClientTokens.erase(it);
  return true;
}

int PendingWebClientCount() {
  DropExpiredTokens();
  return int(g_webClientTokens.size());
}

// Administering the server takes the "AdminClient" action right.
bool RequestMayAdminister(m4_slot_id slot) { return LoggedInSlotCanAction(slot, "AdminClient"); }
