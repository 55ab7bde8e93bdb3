#include "server/s4reception.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <map>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4time.h"
#include "client/m4client.h"
#include "defs/d8lookup.h"
#include "engine/d4record.h"
#include "files/f4log.h"
#include "net/s4socket.h"
#include "records/m4dbread.h"
#include "records/m4image.h"
#include "server/s4records.h"
#include "startup/m4global.h"
#include "wire/c4kinds.h"
#include "wire/c4memreader.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

enum SlotUsage : int { kUsageNormal = 1, kUsageDuringLogin = 4 };

struct Session {
  socket_ref socket;
  int usage;
  int16_t company;
};

std::map<int32_t, Session>& Sessions() {
  static auto* sessions = new std::map<int32_t, Session>();
  return *sessions;
}

bool g_serves = false;

void Log3(const char* text) { LogCText(text, kVerbSilent, nullptr); }

// A status answer, unless the client waits for none.
bool Status(socket_ref socket, const RequestHead& head, int16_t status, int16_t cls) {
  if (!NoWaitClientAC(head.type)) {
    SendStatusData(socket, status, int16_t(GetThreadACLevel()), head.counter, head.requestId,
                   status == msgTryAgain ? RetryText() : "");
  }
  (void)cls;
  return true;
}

// A reply of a request answered at reception: the reply head (status 0,
// no error) in front of the body.
void Reply(socket_ref socket, const RequestHead& head, m4area* body, TimingData* timing) {
  InsertM4RpyHeader(body, "", -1, msgOK);
  SendReplyWithMessageID(socket, body, head.counter, timing, head.requestId);
}

bool CompanyServedHere(int company) {
  return company >= 1 && company <= NumberOfCompanies() && CompanyProgMode(company, 0) == 0;
}

// The users of the database: none while no user register is declared or
// it holds no record.
bool DatabaseHasUsers(int company) {
  FileDesc2* reg = NameToVc(ggp, "UserVc");
  if (!reg || reg->recLength <= 0) return false;
  const int saved = GetThreadCompno();
  SetThreadCompno(company);
  M4Handle image = static_cast<M4Handle>(m4malloc(reg->recLength));
  std::memset(image, 0, size_t(reg->recLength));
  int32_t recid = 0, position = 0;
  const bool any = m4_ReadFirstLPMain(reg, image, 0, 0, &recid, &position);
  DisposePost(reg, &image);
  SetThreadCompno(saved);
  return any;
}

int32_t NewSessionId() {
  for (;;) {
    int32_t id = 0;
    M4RandomBytes(&id, int(sizeof id));
    id &= 0x7FFFFFFF;
    if (id != 0 && Sessions().count(id) == 0) return id;
  }
}

void Register(socket_ref socket, const RequestHead& head, mem_reader& in, TimingData* timing) {
  int16_t company = in.get_int();
  const int16_t packKind = in.get_int();
  if (company == 0) company = 1;
  if (!CompanyServedHere(company)) {
    Status(socket, head, msgNotAllowed, 2);
    return;
  }
  // A new registration on the socket replaces its earlier sessions.
  DropSessionsOfSocket(socket);
  const int32_t id = NewSessionId();
  Sessions()[id] = Session{socket, kUsageDuringLogin, company};
  {
    ServerLock lock;
    if (m4socket* s = Slot(socket)) {
      const int on = 1;
      if (s->fd >= 0) (void)setsockopt(s->fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      // The reply and everything after it travel as the client asked
      // (packed with the key unless it asked for 0).
      s->pack_kind = packKind == 0 ? 0 : 1;
    }
  }
  m4area* body = NewM4Area();
  ROSendLong(body, id);
  ROSendInt(body, company);
  Reply(socket, head, body, timing);
  FreeM4Area(body);
}

void Login(socket_ref socket, const RequestHead& head, Session& session, mem_reader& in, TimingData* timing) {
  hstring user;
  in.get_string(user);
  if (DatabaseHasUsers(session.company)) {
    char line[120];
    std::snprintf(line, sizeof line, "Login of \"%.*s\" refused: user logins are not available yet",
                  user.length() < 40 ? int(user.length()) : 40, user.data() ? user.data() : "");
    Log3(line);
    Status(socket, head, msgNotAllowed, 2);
    return;
  }
  session.usage = kUsageNormal;
  m4area* body = NewM4Area();
  Reply(socket, head, body, timing);
  FreeM4Area(body);
}

}  // namespace

int16_t RequestClassOfType(int16_t type) {
  switch (type) {
    case mpDoReport: case mpPrintDocument: case mpGenerateReport:
      return 3;
    case mpDoImport: case mpServerImport: case mpDoExport: case mpMaint: case mpDoBrowseDrag:
    case mpToDoWSetDate: case mpInstallAttachedQslcust: case mpToDoWApprove: case mpToDoWDelete:
      return 4;
    case mpSBlockGet: case mpSRPosition: case mpRecordExists: case mpPreviousPost: case mpNextPost:
    case mpServerIsAlive: case mpReadFirstMain: case mpReadPostIDNr: case mpIsPostLocked:
    case mpBrowseReadPostIDNr: case mpGetBlocks: case mpClientPoll: case mpReadFirstCKey: case mpReadLastCKey:
    case mpReadLastMain: case mpServerStatus: case mpSocketInfo: case mpClientPollNW: case mpSocketInfo2:
    case mpReadFirstSequence: case mpReadLastSequence: case mpBlockLocked:
      return 1;
    default:
      return 2;
  }
}

int16_t ClassifyMessage(const void* message, int length, RequestHead* head) {
  RequestHead h;
  if (!ReadRequestHead(message, length, &h)) {
    if (head) *head = RequestHead{};
    return -1;
  }
  if (head) *head = h;
  return RequestClassOfType(h.type);
}

void SetServesClients(bool on) { g_serves = on; }
bool ServesClients() { return g_serves || (ggp && ggp->cmd.server); }

void DropSessionsOfSocket(socket_ref socket) {
  for (auto it = Sessions().begin(); it != Sessions().end();) {
    if (it->second.socket == socket) it = Sessions().erase(it);
    else ++it;
  }
}

int SessionCount() { return int(Sessions().size()); }

const char* RetryText() { return ""; }

bool ReceiveDataSV(socket_ref socket, const void* message, int length, TimingData* timing, unsigned char* again,
                   int32_t* requestId) {
  if (again) *again = 0;
  if (requestId) *requestId = -1;
  RequestHead head;
  const int16_t cls = ClassifyMessage(message, length, &head);
  if (cls < 0) {
    // The header cannot be read: "no free slots / not same protocol",
    // with counter 0 and no request id.
    RequestHead blank;
    blank.type = head.type;
    Status(socket, blank, msgNoFreeSlots, cls);
    return true;
  }
  if (requestId) *requestId = head.requestId;
  if (timing) timing->counter[2] = head.clientClock;
  mem_reader in;
  in.set(message, length, head.bodyOffset);

  // The session of the request, valid only on the socket it was bound to.
  Session* session = nullptr;
  auto found = Sessions().find(head.sessionId);
  if (found != Sessions().end() && found->second.socket == socket) session = &found->second;
  if (!session && MessageRequiresSlot(head.type)) {
    hstring peer;
    CatSocketRemoteIP(socket, peer, true);
    char line[240];
    std::snprintf(line, sizeof line, "Slot number -1 when Socket %d session %d (%.*s)  tried to to send: %s",
                  int(socket), int(head.sessionId), int(peer.length()), peer.data() ? peer.data() : "",
                  AcToCstr(head.type));
    Log3(line);
    if (head.type != mpSBlockGet && head.type != mpGetBlocks) CloseSocketFn(socket, "ReceiveDataSV");
    Status(socket, head, msgNotAllowed, cls);
    return true;
  }

  // Admission: never inside a request this thread serves already.
  const int level = GetThreadACLevel();
  if (level < 0 || level > 4 || level == 1 || level == 2 || level == 4 || (level == 3 && cls > 2) ||
      (level == 0 && ServingClient())) {
    LogCText("MAINTDEBUG: ReceiveDataSV while serving a request", kVerbDebug, nullptr);
    return false;
  }

  if (session && session->usage != kUsageNormal && MessageRequiresNormalSlot(head.type)) {
    char line[200];
    std::snprintf(line, sizeof line, "trying to use slot %d which is in mode duringlogin for not allowed work: %s",
                  int(socket), AcToCstr(head.type));
    Log3(line);
    Status(socket, head, msgNotAllowed, cls);
    return true;
  }
  if (!ServesClients()) {
    Status(socket, head, msgNotServerMode, cls);
    return true;
  }

  switch (head.type) {
    case mpRegisterAtSV:
    case mpReRegisterAtSV:
      Register(socket, head, in, timing);
      return true;
    case mpLogin:
      if (session) Login(socket, head, *session, in, timing);
      else Status(socket, head, msgNotAllowed, cls);
      return true;
    case mpServerIsAlive: {
      m4area* body = NewM4Area();
      Reply(socket, head, body, timing);
      FreeM4Area(body);
      return true;
    }
    default:
      break;
  }

  // The dispatcher frame: the request's company, class and serving flag
  // for the call, restored on every path.
  const int company = (head.type == mpGetQAFileTransBlock || head.type == mpGetQAFileBinSize)
                          ? 1
                          : (head.company != 0 ? head.company : (session ? session->company : 0));
  if (!CompanyServedHere(company)) {
    Status(socket, head, msgNotAllowed, cls);
    return true;
  }
  const int savedCompany = GetThreadCompno();
  const int16_t savedLevel = GetThreadACLevel();
  const bool savedServing = ServingClient();
  if (company != savedCompany) SetServCompany(company);
  SetThreadACLevel(cls);
  SetServingClient(true);
  m4area* out = NewM4Area();
  const int16_t status = DoAC(head.type, in, out);
  SetServingClient(savedServing);
  SetThreadACLevel(savedLevel);
  if (GetThreadCompno() != savedCompany) SetServCompany(savedCompany);
  const bool mustReply = !NoWaitClientAC(head.type);
  if (status == msgTryAgain || status == msgTimedOpRunning) {
    FreeM4Area(out);
    return false;
  }
  if (mustReply) {
    if (status == msgOK) {
      InsertM4RpyHeader(out, "", -1, msgOK);
      SendReplyWithMessageID(socket, out, head.counter, timing, head.requestId);
    } else {
      // A refusal is never a blank success: its status goes back.
      Status(socket, head, status, cls);
    }
  }
  FreeM4Area(out);
  return true;
}
