#include "server/s4reception.h"
#include "server/s4services.h"
#include "base/m4baseenv.h"
#include "client/m4clientenv.h"
#include "defs/d8defsenv.h"
#include "engine/d4engineenv.h"
#include "engine/d4thread.h"
#include "net/s4send.h"
#include "records/m4image.h"
#include "records/m4fields.h"
#include "vm/q4hash.h"
#include "vm/m4routines.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <strings.h>
#include <utility>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4time.h"
#include "values/m4textsearch.h"
#include "client/m4client.h"
#include "records/m4companies.h"
#include "defs/d8lookup.h"
#include "engine/d4record.h"
#include "engine/d4loginjournal.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "files/f4file.h"
#include "files/f4log.h"
#include "net/s4opentcp.h"
#include "net/s4serveruuid.h"
#include "net/s4socket.h"
#include "client/m4langstate.h"
#include "client/m4updatecheck.h"
#include "net/s4streams.h"
#include "records/m4dbseams.h"
#include "defs/d8usererr.h"
#include "records/m4blockcache.h"
#include "records/m4dblog.h"
#include "records/m4dbread.h"
#include "records/m4locks.h"
#include "records/m4progtype.h"
#include "engine/d4fatal.h"
#include "server/s4atreception.h"
#include "server/s4clientreq.h"
#include "server/s4dispatch.h"
#include "server/s4records.h"
#include "server/s4remote.h"
#include "base/m4productcode.h"
#include "base/m4versionnum.h"
#include "server/s4slots.h"
#include "server/s4timing.h"
#include "server/s4txblocks.h"
#include "net/s4nethooks.h"
#include "users/m4access.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "users/m4slotsocket.h"
#include "users/u4touchlook.h"
#include "users/u4userslist.h"
#include "vm/m4bgqsl.h"
#include "vm/m4vmhooks.h"
#include "wire/c4kinds.h"
#include "wire/c4memreader.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

// Offers what the session was answered before it was re-attached to the
// requests that its client sends again (below, with the request path).
void OfferKeptAnswers(m4_slot_id slot, int32_t session);

namespace {

// A registered connection whose socket closed may re-attach its session
// (request 88 with the registration's token) within this time.
constexpr int64_t kReattachMs = 120000;
// Connections in their login at once: from one address and in all.
constexpr int kDuringLoginPerPeer = 8;
constexpr int kDuringLoginAll = 100;
// The protocol version registration speaks (frozen).
constexpr int32_t kRegisterProtocol = 8532;
// Registration for a company code no company has.
constexpr int16_t kStatusWrongCompany = 10;
// Request 88 for a session that cannot be re-attached.
constexpr int16_t kStatusNoSession = 19;
// Registration refusals: a shutdown announced, script files that differ
// from the server's, the database in recovery (the reason as the text).
constexpr int16_t kStatusGoingDown = 8;
constexpr int16_t kStatusBadScripts = 14;
constexpr int16_t kStatusRecovery = 21;
// The machine code is logged in from another address.
constexpr int16_t kStatusMachineConnected = 20;
// The client expects another server (not an earlier identifier of this
// one), or sent no identifier to a server that has one.
constexpr int16_t kStatusWrongServer = 17;
constexpr int16_t kStatusUUIDRequired = 18;

bool g_serves = false;
// The slot of the request being served (blank between requests).
m4_slot_id g_requestSlot = -1;

void Log3(const char* text) { LogCText(text, kVerbSilent, nullptr); }

std::string Peer(socket_ref socket, bool withPort) {
  hstring peer;
  CatSocketRemoteIP(socket, peer, withPort);
  return std::string(peer.data() ? peer.data() : "", size_t(peer.length()));
}

// A status answer, unless the client waits for none.
bool Status(socket_ref socket, const RequestHead& head, int16_t status) {
  if (!NoWaitCommonAC(head.type)) {
    SendStatusData(socket, status, int16_t(GetThreadACLevel()), head.counter, head.requestId,
                   status == msgTryAgain ? RetryText() : "");
  }
  return true;
}

// A reply of a request answered at reception: the reply head (the status,
// no error) in front of the body.
void Reply(socket_ref socket, const RequestHead& head, m4area* body, TimingData* timing, int16_t status = msgOK,
           const char* text = "") {
  InsertM4RpyHeader(body, text, -1, status);
  SendReplyWithMessageID(socket, body, head.counter, timing, head.requestId);
}

bool CompanyServedHere(int company) {
  return company >= 1 && company <= NumberOfCompanies() && CompanyProgMode(company, 0) == 0;
}


void SetPackKind(socket_ref socket, int16_t packKind) {
  ServerLock lock;
  if (m4socket* s = Slot(socket)) {
    const int on = 1;
    if (s->fd >= 0) (void)setsockopt(s->fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // The reply and everything after it travel as the client asked
    // (packed with the key unless it asked for 0).
    s->pack_kind = packKind == 0 ? 0 : 1;
  }
}

// Request 16 as a client writes it (client/m4register.h documents the
// fields, 1 to 21). Strings are read cut to 255 bytes; a longer stated
// length marks the request as another protocol's. A body may end after
// field 5 or any later field: missing numbers read as 0 (the
// operating-system number as -1), missing texts as empty.
struct RegisterRequest {
  std::string ip, companyCode, machineCode, terminal, branch, machineId, osText;
  int16_t clientMode = 0, look = 0, packKind = 1;
  int32_t version = 0, secondVersion = 0, clientType = 0, osNumber = -1, programType = 0, build = 0;
  bool hasLanguage = false, hasBlocks = false, tooLong = false;
  bool hasMachineId = false, hasUUID = false;
  m4_uuid_t uuid{};  // field 18: the server the client expects (zeros: any)
  m4LangState language;
  int32_t blocksAt = 0;  // reader position of field 21
  std::vector<std::pair<std::string, std::string>> signatures;  // field 14
};

bool BytesLeft(const mem_reader& in) { return in.complete() && in.pos < in.length; }

// A 32-bit length and its bytes, cut to 255.
std::string ReadText(mem_reader& in, bool* tooLong) {
  if (in.pos + 4 <= in.length) {
    const unsigned char* p = in.data + in.pos;
    const uint32_t stated = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    if (stated > 255 && stated != 0xFFFFFFFFu) *tooLong = true;
  }
  unsigned char text[256] = {0};
  in.get_to_pstring(text, 255);
  return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

// False when the body does not reach field 5 or is out of step.
bool ReadRegisterRequest(mem_reader& in, RegisterRequest* r) {
  r->ip = ReadText(in, &r->tooLong);
  r->clientMode = in.get_int();
  r->companyCode = ReadText(in, &r->tooLong);
  r->version = in.get_long();
  r->secondVersion = in.get_long();
  if (!in.complete()) return false;
  if (BytesLeft(in)) r->look = in.get_int();
  if (BytesLeft(in)) r->machineCode = ReadText(in, &r->tooLong);
  if (BytesLeft(in)) r->terminal = ReadText(in, &r->tooLong);
  if (BytesLeft(in)) r->branch = ReadText(in, &r->tooLong);
  if (BytesLeft(in)) {
    if (!ReceiveLanguageState(in, &r->language)) return false;
    r->hasLanguage = true;
  }
  if (BytesLeft(in)) r->clientType = in.get_long();
  if (BytesLeft(in)) r->osNumber = in.get_long();
  if (BytesLeft(in)) r->programType = in.get_long();
  // Script signatures: pairs of path and digest up to an empty path.
  bool unused = false;
  while (BytesLeft(in)) {
    std::string path = ReadText(in, &unused);
    std::string digest = ReadText(in, &unused);
    if (path.empty()) break;
    r->signatures.emplace_back(std::move(path), std::move(digest));
  }
  if (BytesLeft(in)) {
    r->machineId = ReadText(in, &unused);
    r->hasMachineId = true;
  }
  if (BytesLeft(in)) r->packKind = in.get_int();
  if (BytesLeft(in)) {
    in.read(r->uuid.bytes, 20);
    r->hasUUID = true;
  }
  if (BytesLeft(in)) r->build = in.get_long();
  if (BytesLeft(in)) r->osText = ReadText(in, &unused);
  if (BytesLeft(in)) {
    r->hasBlocks = true;
    r->blocksAt = in.pos;
  }
  return in.complete();
}

// The company served here whose code is the request's; -1 when none. A
// company without a code of its own answers to its number as text (the
// code a client set up from the command line sends).
int CompanyOfCode(const std::string& code) {
  for (int i = 1; i <= NumberOfCompanies(); i++) {
    const CompanyEntry* e = CompanyEntryOf(i);
    if (e && e->compCode == code && CompanyServedHere(i)) return i;
  }
  for (int i = 1; i <= NumberOfCompanies(); i++) {
    const CompanyEntry* e = CompanyEntryOf(i);
    if (e && e->compCode.empty() && code == std::to_string(i) && CompanyServedHere(i)) return i;
  }
  return -1;
}

// CompanyOfCode of the request's code, with a refusal logged when no
// company has it.
int RequestedCompany(const RegisterRequest& r, const std::string& peer) {
  const int company = CompanyOfCode(r.companyCode);
  if (company < 0) {
    char line[160];
    std::snprintf(line, sizeof line, "Registration from %.60s refused: no company has the code \"%.20s\"",
                  peer.c_str(), r.companyCode.c_str());
    Log3(line);
  }
  return company;
}

// The script files whose signatures differ from the server's own (the
// path compared without case, the digest exactly); a pair with an empty
// digest fails and ends the check. Each failure is logged with the
// client's address.
std::vector<std::string> BadScriptFiles(const RegisterRequest& r, const std::string& peer, bool* failed) {
  std::vector<std::string> bad;
  *failed = false;
  if (gbasep && gbasep->sw.noQobCheck) return bad;
  std::vector<std::pair<std::string, std::string>> own;
  ForEachSourceSig([&own](const std::string& name, const unsigned char digest[16]) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 16; i++) {
      text += kHex[digest[i] >> 4];
      text += kHex[digest[i] & 15];
    }
    own.emplace_back(name, text);
  });
  auto log = [&](const std::string& path) {
    char line[200];
    std::snprintf(line, sizeof line, "@%.60s Qsl verification failed for: %.80s", peer.c_str(), path.c_str());
    Log3(line);
  };
  for (const auto& [path, digest] : r.signatures) {
    if (digest.empty()) {
      log(path);
      *failed = true;
      break;
    }
    bool found = false;
    for (const auto& [name, text] : own)
      if (strcasecmp(name.c_str(), path.c_str()) == 0 && text == digest) found = true;
    if (!found) {
      bad.push_back(path);
      log(path);
      *failed = true;
    }
  }
  return bad;
}

// What an old client is told instead of a refusal: a protocol and builds
// above its own, so that it fetches the newer client program. Frozen: these
// clients compare against exactly these numbers.
constexpr int32_t kOldClientProtocol = 8533;
constexpr int32_t kOldClientBuild = 85331027;

// The clients of the earlier protocols that are sent to fetch a newer
// client rather than refused.
bool IsOldClient(const RegisterRequest& r) {
  return r.secondVersion == 8421 || r.version == 8512 || r.version == 8513 || r.version == 8516;
}

// The records of the e-invoice queue; 0 when the register is not declared.
int32_t EInvoiceQueueCount() {
  FileDesc2* reg = NameToVc(gdefsp, "EInvoiceQueVc");
  return reg && reg->recLength > 0 ? ViewCKeySize(reg, nullptr) : 0;
}

// Reply R1 to R20 (client/m4register.h). The token that re-attaches the
// session (request 88) is the first 32 of R20's 200 bytes; a refusal
// carries zeros there. R8 and R9 are the client builds offered and
// accepted for the client's type; oldClient writes the answer to an old
// client instead (see kOldClientBuild).
void WriteRegisterReply(m4area* body, int16_t status, int32_t session, int16_t company, int32_t clientVersion,
                        int32_t clientType, m4area* blocks, const unsigned char* token,
                        const std::vector<std::string>& badFiles = std::vector<std::string>(),
                        const m4_uuid_t* serverId = nullptr, bool oldClient = false) {
  ROSendInt(body, 0);
  ROSendLong(body, session);
  ROSendLong(body, oldClient ? kOldClientProtocol : kRegisterProtocol);
  ROSendLong(body, clientVersion);
  ROSendLong(body, FreeDiskSpace());
  ROSendLong(body, DatabaseSizeKB());
  ROSendInt(body, company);
  int32_t lowest = 0;
  int32_t newest = DoGetClientBuild(&lowest, clientType);
  if (oldClient) newest = lowest = kOldClientBuild;
  ROSendLong(body, newest);
  ROSendLong(body, lowest);
  // The differing script files as consecutive length-byte strings.
  std::string files;
  for (const std::string& f : badFiles) {
    const size_t n = f.size() < 255 ? f.size() : 255;
    files += char(n);
    files.append(f, 0, n);
  }
  if (files.empty()) {
    ROSendHandle(body, nullptr);
  } else {
    handle_dummy_struct* h = static_cast<handle_dummy_struct*>(m4malloc(int32_t(files.size())));
    std::memcpy(h, files.data(), files.size());
    ROSendHandle(body, h);
    m4free(h);
  }
  ROSendLong(body, 0);  // no idle quit
  ROSendLong(body, oldClient ? kOldClientBuild : kBuildNumber);
  ROSendLong(body, GetHttpPort());
  // R14: the server's identifier, only with "server uuid required".
  m4_uuid_t id{};
  if (status == kStatusUUIDRequired && serverId) id = *serverId;
  ROSendBlock(body, id.bytes, 20);
  WriteCompanyListWithoutKeys(body);
  ROSendLong(body, EInvoiceQueueCount());
  if (status == msgOK && blocks && M4AreaGetSize(blocks) > 0) {
    // The blocks' bytes as they stand, without a length in front.
    hstring bytes;
    M4AreaToHStr(blocks, bytes);
    AddToM4Area(body, bytes.data(), bytes.length());
  }
  ROSendLong(body, ProgramType());
  hstring product;
  GetBuildProductCode(product);
  ROSendStrm(body, product);
  unsigned char reserved[200] = {0};
  if (token) std::memcpy(reserved, token, kSlotTokenBytes);
  ROSendBlock(body, reserved, 200);
  std::memset(reserved, 0, sizeof reserved);
}

// Whether another live logged-in session has the machine code from another
// address (the real peer addresses are compared). Servers of program type
// 19 do not check.
bool MachineConnectedElsewhere(const std::string& machineCode, socket_ref socket, const std::string& peer) {
  constexpr int32_t kNoMachineCheckProgramType = 19;
  if (machineCode.empty() || ProgramType() == kNoMachineCheckProgramType) return false;
  // The code as the slot keeps it: cut to its capacity on a character
  // boundary.
  size_t n = std::min(machineCode.size(), size_t(kSlotMachineNameCap));
  while (n > 0 && n < machineCode.size() && (uint8_t(machineCode[n]) & 0xC0) == 0x80) n--;
  const std::string kept = machineCode.substr(0, n);
  for (socket_ref i = 0; i < g_net.count; i++) {
    if (i == socket || !SocketWorking(i)) continue;
    const m4_slot_id slot = FirstSlotWithSocket(i);
    if (slot < 0 || SlotUsage(slot) != kSlotNormal) continue;
    if (SlotMachineName(slot) == kept && Peer(i, false) != peer) return true;
  }
  return false;
}

// A client of another version, refused so that it updates itself: the
// first refusal on the connection marks it and writes its connection line
// to the login journal (closing the connection writes the disconnection).
void JournalUpdatingClient(socket_ref socket) {
  {
    ServerLock lock;
    m4socket* s = Slot(socket);
    if (!s || s->logged_in) return;
    s->logged_in = 1;
  }
  AddToLoginJournal(BlankSlotId(), true, false, true, BlankSlotId());
}

// Takes a session slot in its login for the registration on the socket
// (an earlier login on the socket ends), with a new random session id,
// what the client told about itself and a new re-attach token (written to
// token). -1, logged, when too many connections are in their login or the
// table is full.
m4_slot_id TakeSessionSlot(socket_ref socket, const std::string& peer, int company, const RegisterRequest& r,
                           unsigned char token[kSlotTokenBytes]) {
  // A new registration on the socket replaces its earlier login.
  for (m4_slot_id old = FirstSlotWithSocket(socket); old >= 0; old = FirstSlotWithSocket(socket)) {
    SetSlotSocket(old, -1);
    (void)SetSlotUsage(old, kSlotFree);
  }
  const int fromPeer = DuringLoginSlots(peer);
  int all = DuringLoginSlots(std::string());
  // At the cap of all addresses together, the address holding the most
  // logins gives up the one it registered first for a newcomer from an
  // address holding fewer: many addresses of one peer would otherwise keep
  // every other client from logging in.
  if (fromPeer < kDuringLoginPerPeer && all >= kDuringLoginAll) {
    const m4_slot_id oldest = DuringLoginSlotToEnd(fromPeer);
    if (oldest >= 0) {
      char line[200];
      std::snprintf(line, sizeof line, "Registration from %.60s: the login from %.60s registered first ends for it",
                    peer.c_str(), SlotPeer(oldest).c_str());
      Log3(line);
      const socket_ref held = SlotSocket(oldest);
      SetSlotSocket(oldest, -1);
      if (held >= 0) CloseSocketNowFn(held, "a newer registration");
      (void)SetSlotUsage(oldest, kSlotFree);
      all--;
    }
  }
  m4_slot_id slot = -1;
  if (fromPeer >= kDuringLoginPerPeer || all >= kDuringLoginAll) {
    char line[200];
    std::snprintf(line, sizeof line, "Registration from %.60s refused: %d connections of that address and %d in all "
                  "are in their login", peer.c_str(), fromPeer, all);
    Log3(line);
  } else if ((slot = FreeClientSlot()) < 0) {
    char line[160];
    std::snprintf(line, sizeof line, "Registration from %.60s refused: no free session slot", peer.c_str());
    Log3(line);
  }
  if (slot < 0) return -1;
  const int32_t id = NewSessionId();
  SetSlotSessionId(slot, id, "DoRegisterAtSV");
  (void)SetSlotUsage(slot, kSlotDuringLogin);
  SetSlotCompany(slot, int16_t(company));
  SetSlotSocket(slot, socket);
  SetSlotPeer(slot, peer);
  // The address the connection really comes from, not the text the
  // client wrote in field 1.
  SetSlotMachineIPC(slot, peer.c_str());
  SetSlotMachineName(slot, r.machineCode.c_str(), int(r.machineCode.size()));
  SetSlotDeviceCode(slot, r.machineId.c_str(), int(r.machineId.size()));
  if (r.hasLanguage) KeepSlotLanguageState(slot, r.language);
  SetSlotTouchLook(slot, r.look != 0);
  SetSlotClientMode(slot, r.clientMode);
  SetSlotTerminalID(slot, r.terminal);
  SetSlotBranchID(slot, r.branch);
  SetSlotClientType(slot, r.clientType);
  SetSlotClientOS(slot, r.osNumber);
  SetSlotClientProg(slot, r.programType);
  SetSlotClientOSVersion(slot, r.osText);
  SetSlotDeadline(slot, int64_t(MillisecondsSinceStart()) + kLoginDeadlineMs);
  M4RandomBytes(token, kSlotTokenBytes);
  SetSlotToken(slot, token);
  TouchSlot(slot);
  return slot;
}

// The dispatcher frame's language: the session's own state (the one its
// registration carried) for the request, with an empty language code first
// filled from the user's own code and else the server's current one; the
// thread's state comes back with Restore or at the end of the scope. A
// session without a kept state leaves the thread's state as it is.
class SessionLanguage {
 public:
  explicit SessionLanguage(m4_slot_id slot) {
    m4LangState state;
    if (slot < 0 || !SlotLanguageState(slot, &state)) return;
    SaveLanguageState(&saved_);
    if (state.langCode[0] == 0) {
      std::string code = SlotUserLang(slot);
      if (code.empty()) code = saved_.langCode;
      std::snprintf(state.langCode, sizeof state.langCode, "%s", code.c_str());
      KeepSlotLanguageState(slot, state);
    }
    RestoreLanguageState(&state, false);
    switched_ = true;
  }
  ~SessionLanguage() { Restore(); }
  SessionLanguage(const SessionLanguage&) = delete;
  SessionLanguage& operator=(const SessionLanguage&) = delete;
  void Restore() {
    if (switched_) RestoreLanguageState(&saved_, false);
    switched_ = false;
  }

 private:
  m4LangState saved_{};
  bool switched_ = false;
};

// The dispatcher frame's database version: the session's version for the
// request's class (sessions keep no version of their own here, so the
// master), except for a report while parallel reports are on; the
// thread's version comes back at the end of the scope. A handler that
// leaves the thread on another version is traced.
class RequestDatabaseVersion {
 public:
  RequestDatabaseVersion(m4_slot_id slot, int cls) : slot_(slot), cls_(cls) {
    if (slot < 0 || !gbasep || !genginep->d4 || (cls == 3 && ParallelReportsOn())) return;
    SelectDBMaster(cls, int(slot), nullptr, &saved_);
    selected_ = true;
    during_ = GetThreadDV();
  }
  ~RequestDatabaseVersion() {
    if (!selected_) return;
    if (GetThreadDV() != during_) M4Trace("ReceiveData2SV GetThreadDV()!=testDvp", nullptr, M4NoType);
    ReleaseDBMaster(cls_, int(slot_), saved_);
  }
  RequestDatabaseVersion(const RequestDatabaseVersion&) = delete;
  RequestDatabaseVersion& operator=(const RequestDatabaseVersion&) = delete;

 private:
  m4_slot_id slot_;
  int cls_;
  bool selected_ = false;
  DataBaseVersionType* saved_ = nullptr;
  DataBaseVersionType* during_ = nullptr;
};

// Request 16: checks the body, takes a session slot in its login and
// answers R1..R20. Refusals: 3 (a text over 255 bytes, another protocol,
// too many logins or no free slot), 10 (no company has the code), 13 (a
// cached block the server does not have).
void Register(socket_ref socket, const RequestHead& head, mem_reader& in, TimingData* timing) {
  RegisterRequest r;
  const bool read = ReadRegisterRequest(in, &r);
  m4_uuid_t ownId{};
  const bool hasOwnId = ServerUUID(&ownId);
  auto refuse = [&](int16_t status, int32_t session, int16_t company,
                    const std::vector<std::string>& badFiles = std::vector<std::string>(), const char* text = "") {
    SetPackKind(socket, read ? r.packKind : 1);
    // An old client is answered 0 without a slot, told to fetch a newer
    // program.
    const bool oldClient = read && status == msgNoFreeSlots && IsOldClient(r);
    if (oldClient) status = msgOK;
    m4area* body = NewM4Area();
    WriteRegisterReply(body, status, session, company, kRegisterProtocol, r.clientType, nullptr, nullptr, badFiles,
                       &ownId, oldClient);
    Reply(socket, head, body, timing, status, text);
    FreeM4Area(body);
  };
  // A server in database recovery serves no client: the reason goes back
  // (in the packing the client asked for, so that it can read it).
  if (gbasep && genginep->d4 && D4E().recoveryMode) {
    refuse(kStatusRecovery, 0, int16_t(GetThreadCompno()), {}, D4E().recoveryReason);
    return;
  }
  const std::string peer = Peer(socket, false);
  if (!read || r.tooLong || r.version != kRegisterProtocol) {
    char line[160];
    std::snprintf(line, sizeof line, "Registration from %.60s refused: %s", peer.c_str(),
                  !read ? "a damaged body" : r.tooLong ? "a text over 255 bytes" : "another protocol version");
    Log3(line);
    if (read) JournalUpdatingClient(socket);
    refuse(msgNoFreeSlots, 0, int16_t(GetThreadCompno()));
    return;
  }
  int32_t clientVersion = kRegisterProtocol;
  if (r.secondVersion != kRegisterProtocol) {
    if (r.clientType == 9 && r.secondVersion >= 8500 && r.secondVersion <= 8599) {
      clientVersion = r.secondVersion;
    } else {
      Log3("Registration refused: another protocol version");
      JournalUpdatingClient(socket);
      refuse(msgNoFreeSlots, 0, int16_t(GetThreadCompno()));
      return;
    }
  }
  bool signaturesFailed = false;
  const std::vector<std::string> badFiles = BadScriptFiles(r, Peer(socket, true), &signaturesFailed);
  // The server the client expects: this one, or one of its earlier
  // identifiers. A body that ends before the identifier but carries the
  // machine identifier names none.
  if (hasOwnId && (r.hasUUID || r.hasMachineId)) {
    const bool zero = std::all_of(std::begin(r.uuid.bytes), std::end(r.uuid.bytes), [](uint8_t b) { return b == 0; });
    if (!r.hasUUID || zero) {
      Log3("Client didn't provide a server UUID");
      refuse(kStatusUUIDRequired, 0, int16_t(GetThreadCompno()));
      return;
    }
    if (std::memcmp(r.uuid.bytes, ownId.bytes, 20) != 0 && !ServerUUIDInHistory(&r.uuid)) {
      Log3("Client requested a server with different UUID");
      refuse(kStatusWrongServer, 0, int16_t(GetThreadCompno()));
      return;
    }
  }
  if (signaturesFailed) {
    refuse(kStatusBadScripts, 0, int16_t(GetThreadCompno()), badFiles);
    return;
  }
  // A shutdown has been announced: no new sessions.
  if (ShutdownAnnounced()) {
    Log3("Registration refused: the system is going down");
    refuse(kStatusGoingDown, 0, int16_t(GetThreadCompno()));
    return;
  }
  const int company = RequestedCompany(r, peer);
  if (company < 0) {
    refuse(kStatusWrongCompany, -1, -1);
    return;
  }
  if (MachineConnectedElsewhere(r.machineCode, socket, peer)) {
    char line[160];
    std::snprintf(line, sizeof line, "Registration from %.60s refused: machine \"%.20s\" is connected from another "
                  "address", peer.c_str(), r.machineCode.c_str());
    Log3(line);
    refuse(kStatusMachineConnected, -1, int16_t(company));
    return;
  }
  const int savedCompany = GetThreadCompno();
  SetThreadCompno(company);
  m4area* blocks = NewM4Area();
  int16_t blockStatus = msgOK;
  if (r.hasBlocks) {
    in.pos = r.blocksAt;
    blockStatus = ServerGetBlocks(in, blocks);
  }
  if (blockStatus != msgOK) {
    Log3("Registration refused: the client asked for a block the server does not have");
    FreeM4Area(blocks);
    refuse(msgNotAllowed, -1, int16_t(company));
    SetThreadCompno(savedCompany);
    return;
  }
  unsigned char token[kSlotTokenBytes];
  const m4_slot_id slot = TakeSessionSlot(socket, peer, company, r, token);
  if (slot < 0) {
    FreeM4Area(blocks);
    refuse(msgNoFreeSlots, -1, int16_t(company));
    SetThreadCompno(savedCompany);
    return;
  }
  // Older sessions of a reconnecting machine end at its login
  // (EndReplacedSessions), never at a registration: anyone can register.
  const int32_t id = SlotSessionId(slot);
  SetPackKind(socket, r.packKind);
  m4area* body = NewM4Area();
  WriteRegisterReply(body, msgOK, id, int16_t(company), clientVersion, r.clientType, blocks, token);
  Reply(socket, head, body, timing);
  FreeM4Area(body);
  FreeM4Area(blocks);
  std::memset(token, 0, sizeof token);
  SetThreadCompno(savedCompany);
}

// Request 164, from a program of another version: a 16-bit value (not
// used), then the address text, company code, the two protocol versions
// (not checked), client type, operating-system number, program type,
// packing kind, client build and operating-system text. The slot takes
// the server's own language state. Reply: 16-bit 0, session id, 8532, the
// version the client is to speak, company, server build, web port and
// 200 reserved bytes, the re-attach token first; a status-3 reply carries
// only the status as its head.
void RegisterVersionIndependent(socket_ref socket, const RequestHead& head, mem_reader& in, TimingData* timing) {
  (void)in.get_int();
  RegisterRequest r;
  r.ip = ReadText(in, &r.tooLong);
  r.companyCode = ReadText(in, &r.tooLong);
  r.version = in.get_long();
  r.secondVersion = in.get_long();
  const bool read = in.complete();
  r.clientMode = -1;
  if (BytesLeft(in)) r.clientType = in.get_long();
  if (BytesLeft(in)) r.osNumber = in.get_long();
  if (BytesLeft(in)) r.programType = in.get_long();
  if (BytesLeft(in)) r.packKind = in.get_int();
  if (BytesLeft(in)) r.build = in.get_long();
  bool unused = false;
  if (BytesLeft(in)) r.osText = ReadText(in, &unused);
  const std::string peer = Peer(socket, false);
  auto answer = [&](int16_t status, int32_t session, int16_t company, const unsigned char* token,
                    const char* text = "") {
    SetPackKind(socket, read ? r.packKind : 1);
    m4area* body = NewM4Area();
    ROSendInt(body, 0);
    ROSendLong(body, session);
    ROSendLong(body, kRegisterProtocol);
    ROSendLong(body, kRegisterProtocol);
    ROSendInt(body, company);
    ROSendLong(body, kBuildNumber);
    ROSendLong(body, GetHttpPort());
    unsigned char reserved[200] = {0};
    if (token) std::memcpy(reserved, token, kSlotTokenBytes);
    ROSendBlock(body, reserved, 200);
    std::memset(reserved, 0, sizeof reserved);
    if (status == msgNoFreeSlots) {
      m4area* full = NewM4Area();
      ROSendInt(full, status);
      hstring bytes;
      M4AreaToHStr(body, bytes);
      AddToM4Area(full, bytes.data(), bytes.length());
      SendReplyWithMessageID(socket, full, head.counter, timing, head.requestId);
      FreeM4Area(full);
    } else {
      Reply(socket, head, body, timing, status, text);
    }
    FreeM4Area(body);
  };
  if (gbasep && genginep->d4 && D4E().recoveryMode) {
    answer(kStatusRecovery, 0, int16_t(GetThreadCompno()), nullptr, D4E().recoveryReason);
    return;
  }
  if (!read || r.tooLong) {
    char line[160];
    std::snprintf(line, sizeof line, "Registration from %.60s refused: %s", peer.c_str(),
                  !read ? "a damaged body" : "a text over 255 bytes");
    Log3(line);
    answer(msgNoFreeSlots, 0, int16_t(GetThreadCompno()), nullptr);
    return;
  }
  if (ShutdownAnnounced()) {
    Log3("Registration refused: the system is going down");
    answer(kStatusGoingDown, 0, int16_t(GetThreadCompno()), nullptr);
    return;
  }
  const int company = RequestedCompany(r, peer);
  if (company < 0) {
    answer(kStatusWrongCompany, -1, -1, nullptr);
    return;
  }
  // The server's own language state stands for the client's.
  SaveLanguageState(&r.language);
  r.hasLanguage = true;
  unsigned char token[kSlotTokenBytes];
  const m4_slot_id slot = TakeSessionSlot(socket, peer, company, r, token);
  if (slot < 0) {
    answer(msgNoFreeSlots, -1, int16_t(company), nullptr);
    return;
  }
  answer(msgOK, SlotSessionId(slot), int16_t(company), token);
  std::memset(token, 0, sizeof token);
}

// Request 88: session id (32-bit), packing kind (16-bit), a 32-bit value
// not used, the registration's token (32 bytes). The session moves to
// this connection only when its own connection is gone and the token is
// the one its registration gave; else status 19 and the client registers
// afresh.
void ReRegister(socket_ref socket, const RequestHead& head, mem_reader& in, TimingData* timing) {
  const int32_t session = in.get_long();
  const int16_t packKind = in.get_int();
  (void)in.get_long();
  unsigned char token[kSlotTokenBytes] = {};
  in.read(token, kSlotTokenBytes);
  const m4_slot_id slot = FindSlot(session);
  const char* why = nullptr;
  if (in.failed || in.past_end) why = "no token";
  else if (slot < 0) why = "no such session";
  else if (!SlotTokenMatches(slot, token)) why = "a wrong token";
  else if (SlotSocket(slot) == socket) why = "the session's connection is open";
  if (!why && SlotSocket(slot) >= 0) {
    // The client proved the session with its token while this server has
    // not yet seen its old connection end: the new one takes the session
    // over and the old one is closed (unbound first, so its end does not
    // touch the session).
    const socket_ref old = SlotSocket(slot);
    SetSlotSocket(slot, -1);
    CloseSocketNowFn(old, "session re-attached on another connection");
    // Its locks go with it now, before the reply: the client locks the
    // records of its editing windows again on the new connection, and
    // would find them held by the old one.
    ReleaseSocketLocks(old);
  }
  std::memset(token, 0, sizeof token);
  m4area* body = NewM4Area();
  if (why) {
    char line[200];
    std::snprintf(line, sizeof line, "Re-registration from %.60s refused: %s", Peer(socket, true).c_str(), why);
    Log3(line);
    ROSendBool(body, 0);
    ROSendLong(body, -1);
    SetPackKind(socket, packKind);
    Reply(socket, head, body, timing, kStatusNoSession);
    FreeM4Area(body);
    return;
  }
  SetSlotSocket(slot, socket);
  // What the client sends again on this connection may have been
  // answered on the lost one.
  OfferKeptAnswers(slot, session);
  SetSlotDeadline(slot, SlotUsage(slot) == kSlotDuringLogin ? int64_t(MillisecondsSinceStart()) + kLoginDeadlineMs
                                                            : -1);
  // A logged-in session's new connection loses its message cap before
  // login before the reply goes out: the client may send a large request
  // as soon as it reads the reply.
  if (SlotUsage(slot) == kSlotNormal) SetSocketSessionOk(socket);
  TouchSlot(slot);
  log_slot(slot, ("re-registered from " + Peer(socket, true)).c_str());
  const int companies = NumberOfCompanies();
  ROSendBool(body, 1);
  ROSendLong(body, companies);
  for (int i = 0; i < companies; i++) ROSendBool(body, 1);
  ROSendLong(body, -1);
  SetPackKind(socket, packKind);
  Reply(socket, head, body, timing);
  FreeM4Area(body);
}

// The thread's slot and the request's slot, restored on every path.
class SlotFrame {
 public:
  explicit SlotFrame(m4_slot_id slot) : saved_(GetThreadSlotno()), savedRequest_(g_requestSlot) {
    SetThreadSlotno(slot);
    g_requestSlot = slot;
  }
  ~SlotFrame() {
    SetThreadSlotno(saved_);
    g_requestSlot = savedRequest_;
  }
  SlotFrame(const SlotFrame&) = delete;
  SlotFrame& operator=(const SlotFrame&) = delete;

 private:
  m4_slot_id saved_, savedRequest_;
};

}  // namespace

namespace {

// The request types of class 3 (reports) and 4 (imports, exports,
// maintenance); class 1 (reads, lists, status and polls) is the wire's
// read-only set, and every other type is class 2. Frozen with the protocol.
constexpr int16_t kClass3[] = {13, 31, 82};
constexpr int16_t kClass4[] = {22, 23, 24, 34, 63, 104, 152, 169, 2017};
// Values without an entry of their own (traced when classified).
constexpr int16_t kNoEntry[] = {45, 74, 77, 78, 79, 86, 2012};

template <size_t N>
bool In(const int16_t (&set)[N], int16_t type) {
  for (int16_t t : set)
    if (t == type) return true;
  return false;
}

}  // namespace

int16_t ClassifyReport(glExecType*, const hstring& routine) {
  if (const QslRoutineInfo* info = QslRoutine(routine)) return info->updates ? 4 : 3;
  VmRoutine loaded{};
  if (QslRoutine(routine, &loaded) && (loaded.flags & kRoutineUpdatingFlag) != 0) return 4;
  return 3;
}

int16_t ClassifyReportRequest(const void* body, int length) {
  FileDesc2* criteria = NameToVc(gdefsp, "RcVc");
  mem_reader in;
  in.set(body, length, 0);
  unsigned char name[256];
  in.get_to_pstring(name, 255);
  ZeroedImage image(criteria);
  if (!criteria || !in.get_post(criteria, image.get(), 1) || !in.complete()) {
    LogCText("ClassifyReport2 got blank rcp", kVerbSilent, nullptr);
    return -1;
  }
  unsigned char text[256];
  F3Get(criteria, image.get(), "repname", text, 0);
  hstring routine;
  routine.copy_data(reinterpret_cast<const char*>(text + 1), text[0]);
  return ClassifyReport(GetThreadExec(), routine);
}

int16_t RequestClassOfType(int16_t type) {
  if (ReadOnlyAC(type)) return 1;
  // A report request's class follows its routine (ClassifyReport); without
  // the body it is 3.
  if (In(kClass3, type)) return 3;
  if (In(kClass4, type)) return 4;
  if (type < 1 || (type > 184 && type < 2001) || In(kNoEntry, type)) {
    hstring value;
    value.copyc(std::to_string(type).c_str());
    M4TraceText("Unknown ac ClassifyAC", value);
  }
  return 2;
}

int16_t ClassifyMessage(const void* message, int length, RequestHead* head) {
  RequestHead h;
  if (!ReadRequestHead(message, length, &h)) {
    if (head) *head = RequestHead{};
    return -1;
  }
  if (head) *head = h;
  if (h.type == mpDoReport && h.bodyOffset <= length) {
    return ClassifyReportRequest(static_cast<const unsigned char*>(message) + h.bodyOffset, length - h.bodyOffset);
  }
  return RequestClassOfType(h.type);
}

void SetServesClients(bool on) {
  g_serves = on;
  if (on) InstallServerRequestHandling();
}
bool ServesClients() { return g_serves || (gbasep && gbasep->cmd.server); }

void SlotConnectionClosed(m4_slot_id slot) {
  if (OpenTcpSlotClosed(slot)) return;
  if (SlotUsage(slot) == kSlotFree || SlotUsage(slot) == kSlotSystem) return;
  SetSlotSocket(slot, -1);
  if (SlotUsage(slot) == kSlotNormal) {
    // The client may come back with request 88 for a while; the time-out
    // scan logs it off after that.
    SetSlotDeadline(slot, int64_t(MillisecondsSinceStart()) + kReattachMs);
  } else {
    (void)SetSlotUsage(slot, kSlotFree);
  }
}

void DropSessionsOfSocket(socket_ref socket) {
  for (m4_slot_id slot = FirstSlotWithSocket(socket); slot >= 0; slot = FirstSlotWithSocket(socket))
    SlotConnectionClosed(slot);
}

int SessionCount() { return SlotCount() - (SlotUsage(gbasep ? gclientp->systemSlot : -1) == kSlotSystem ? 1 : 0); }

namespace {

// Logs that the request's session has no access to the register or block.
void LogNoAccess(const char* name, bool isBlock) {
  char line[200];
  std::snprintf(line, sizeof line, "Session slot %d has no access to %s %.60s", int(g_requestSlot),
                isBlock ? "block" : "register", name ? name : "");
  Log3(line);
}

// The register's own name when the name a client sent is another name of
// it (the mail register's "SubscribedConferencesVc", an alias); null when
// it is the register's own name or names none.
const char* OtherNamesRegister(const char* name) {
  FileDesc2* reg = name && name[0] ? NameToVc(gdefsp, name) : nullptr;
  const char* own = reg ? GetView2Name(reg) : nullptr;
  return own && std::strcmp(own, name) != 0 ? own : nullptr;
}

}  // namespace

bool RequestAccessRefused(const char* name, bool isBlock) {
  // Only "no access" refuses: a level-9 register opens on the client and
  // its reads must come through. A register named by another of its names
  // is refused when either name is closed.
  const int level = isBlock ? SlotBlockLevel(g_requestSlot, name) : SlotRegisterLevel(g_requestSlot, name);
  if (level != kAccessNone) {
    const char* own = isBlock ? nullptr : OtherNamesRegister(name);
    return own && RequestAccessRefused(own, false);
  }
  LogNoAccess(name, isBlock);
  return true;
}

namespace {

// Whether the request's session may not write the register or block: no
// access, or a level that does not let it add (insert) or change; a
// refusal is logged.
bool WriteRefused(const char* name, bool isBlock, bool insert) {
  // A register named by another of its names is written only at what its
  // own name's level allows too.
  if (const char* own = isBlock ? nullptr : OtherNamesRegister(name))
    if (WriteRefused(own, false, insert)) return true;
  const int level = isBlock ? SlotBlockLevel(g_requestSlot, name) : SlotRegisterLevel(g_requestSlot, name);
  if (level == kAccessNone) {
    LogNoAccess(name, isBlock);
    return true;
  }
  if (insert ? AccessLevelAllowsInsert(level) : AccessLevelAllowsChange(level)) return false;
  const char* what = isBlock ? "change block" : insert ? "add records to register" : "change records of register";
  char line[200];
  std::snprintf(line, sizeof line, "Session slot %d may not %s %.60s (access level %d)", int(g_requestSlot), what,
                name ? name : "", level);
  Log3(line);
  return true;
}

}  // namespace

bool RequestWriteRefused(const char* registerName, bool insert) {
  // The client's windows keep these levels too, but a client that skips
  // its checks must not write what its user may only read.
  return WriteRefused(registerName, false, insert);
}

bool RequestBlockWriteRefused(const char* blockName) {
  // A settings window at 2 or 3 shows its block and changes none of it;
  // the server keeps that for a client that skips its windows' checks.
  return WriteRefused(blockName, true, false);
}

bool RequestLoggedIn() { return g_requestSlot >= 0 && SlotUsage(g_requestSlot) == kSlotNormal; }

bool RequestBeforeLogin() { return g_requestSlot >= 0 && SlotUsage(g_requestSlot) != kSlotNormal; }

namespace {
// What a postponed request's client is told with "try again".
std::string g_retryText;
}  // namespace

const char* RetryText() { return g_retryText.c_str(); }

bool TimedOperationRunning() { return gNetHooks.timedOperationRunning(); }

bool ParallelReportsOn() { return gbasep && gbasep->sw.reportParallelism != 0; }

namespace {

// A connection whose session has logged in loses its login deadline and
// its message cap before login. True when the connection is marked (it
// was already, every request after the login, or is now); each look takes
// the server lock the listener shares, so a request looks once it is
// known marked no more.
bool MarkLoggedInConnection(socket_ref socket) {
  if (SocketSessionOk(socket)) return true;
  const m4_slot_id slot = FirstSlotWithSocket(socket);
  if (slot < 0 || SlotUsage(slot) != kSlotNormal) return false;
  SetSocketSessionOk(socket);
  return true;
}

// The answers to each session's last writing requests, by message id.
// After a lost connection the client re-attaches its session and sends
// every request it had no answer to again, with the same message id: one
// the server had served already (its reply lost with the connection) is
// answered again from here instead of being run a second time, so that a
// save is never stored twice. Reads are simply served again. Only what
// was answered before the session's last re-attach is offered so, and
// only to the same request under the same id: a peer that numbers its
// requests otherwise has each of them served.
struct KeptAnswer {
  int32_t id = -1;
  int16_t type = 0;
  std::string request;     // the request's body: sent again, it is the same
  size_t digest = 0;       // of the body, for one too large to keep
  bool offered = false;    // answered before the session was re-attached
  int16_t status = msgOK;  // a refusal's status, or msgOK with the reply
  bool kept = true;        // false: the reply was too large to keep
  bool running = false;    // served now, or on a script thread: no reply yet
  std::string reply;       // the reply head and body, as first sent
};
// Per session: this many answers, holding at most this many bytes.
constexpr size_t kKeptAnswers = 16;
constexpr size_t kKeptAnswerBytes = size_t(1) << 20;
std::mutex g_keptMutex;
// By slot and session: a slot whose session changed keeps nothing of the old.
std::map<std::pair<m4_slot_id, int32_t>, std::deque<KeptAnswer>> g_kept;

bool KeepsAnswers(m4_slot_id slot, int16_t cls, const RequestHead& head) {
  return slot >= 0 && cls != 1 && head.requestId >= 0 && !NoWaitCommonAC(head.type);
}

size_t KeptBytes(const KeptAnswer& a) { return a.request.size() + a.reply.size(); }

// Drops the oldest answers past the session's count and bytes.
void TrimKeptAnswers(std::deque<KeptAnswer>& answers) {
  size_t bytes = 0;
  for (const KeptAnswer& a : answers) bytes += KeptBytes(a);
  while (answers.size() > kKeptAnswers || (answers.size() > 1 && bytes > kKeptAnswerBytes)) {
    bytes -= KeptBytes(answers.front());
    answers.pop_front();
  }
}

// Lists a writing request as running before it is served: its answer is
// filled in when it is sent, here or from the script thread it was handed
// to, so that the client's replay of it meanwhile is never run a second
// time.
void BeginKeptAnswer(m4_slot_id slot, const RequestHead& head, std::string_view request) {
  KeptAnswer answer;
  answer.id = head.requestId;
  answer.type = head.type;
  answer.running = true;
  if (request.size() > kKeptAnswerBytes) {
    answer.kept = false;
    answer.digest = std::hash<std::string_view>()(request);
  } else {
    answer.request.assign(request.data(), request.size());
  }
  std::lock_guard<std::mutex> lock(g_keptMutex);
  const auto key = std::make_pair(slot, head.sessionId);
  if (g_kept.find(key) == g_kept.end()) {
    // A new session: those that have ended keep nothing any more.
    for (auto at = g_kept.begin(); at != g_kept.end();) {
      const m4_slot_id kept = at->first.first;
      const bool ended = SlotUsage(kept) == kSlotFree || SlotSessionId(kept) != at->first.second;
      at = ended ? g_kept.erase(at) : std::next(at);
    }
  }
  std::deque<KeptAnswer>& answers = g_kept[key];
  answers.push_back(std::move(answer));
  TrimKeptAnswers(answers);
}

// The running request of the session under message id, or null.
KeptAnswer* RunningAnswer(m4_slot_id slot, int32_t session, int32_t id) {
  const auto at = g_kept.find(std::make_pair(slot, session));
  if (at == g_kept.end()) return nullptr;
  for (auto a = at->second.rbegin(); a != at->second.rend(); ++a)
    if (a->running && a->id == id) return &*a;
  return nullptr;
}

// Keeps the answer of the session's running request id as it is sent
// (reply: the reply head and body; null for a refusal with status).
// Nothing when the request was not listed (a read, or one that has been
// dropped from the list since).
void KeepAnswer(m4_slot_id slot, int32_t session, int32_t id, int16_t status, const m4area* reply) {
  if (slot < 0 || id < 0) return;
  std::lock_guard<std::mutex> lock(g_keptMutex);
  KeptAnswer* answer = RunningAnswer(slot, session, id);
  if (!answer) return;
  answer->running = false;
  answer->status = status;
  if (!answer->kept) {
    // Its body alone was too large: only its digest is kept.
  } else if (answer->request.size() + (reply ? M4AreaGetSize(reply) : 0) > kKeptAnswerBytes) {
    // Too large to keep with its reply: the body's digest still tells
    // the request sent again.
    answer->kept = false;
    answer->digest = std::hash<std::string_view>()(answer->request);
    answer->request.clear();
  } else if (reply) {
    AppendM4AreaTo(reply, answer->reply);
  }
  TrimKeptAnswers(g_kept[std::make_pair(slot, session)]);
}

// A request that is served again later (held back, or to be tried again)
// leaves the list: it has not been answered.
void ForgetRunningAnswer(m4_slot_id slot, const RequestHead& head) {
  std::lock_guard<std::mutex> lock(g_keptMutex);
  const auto at = g_kept.find(std::make_pair(slot, head.sessionId));
  if (at == g_kept.end()) return;
  for (auto a = at->second.begin(); a != at->second.end(); ++a) {
    if (a->running && a->id == head.requestId) {
      at->second.erase(a);
      return;
    }
  }
}

}  // namespace

void OfferKeptAnswers(m4_slot_id slot, int32_t session) {
  std::lock_guard<std::mutex> lock(g_keptMutex);
  const auto at = g_kept.find(std::make_pair(slot, session));
  if (at == g_kept.end()) return;
  for (KeptAnswer& a : at->second) a.offered = true;
}

namespace {

// The answers sent later from a script thread (a remote call or a
// document handed to it) are kept as they are sent, as those sent here.
bool ReplyLaterToSlot(m4_slot_id slot, m4area* body, int32_t counter, int32_t requestId) {
  KeepAnswer(slot, SlotSessionId(slot), requestId, msgOK, body);
  return SendReplyWithMessageID(SlotSocket(slot), body, counter, nullptr, requestId);
}

bool StatusLaterToSlot(m4_slot_id slot, int16_t status, int32_t counter, int32_t requestId) {
  KeepAnswer(slot, SlotSessionId(slot), requestId, status, nullptr);
  return SendStatusData(SlotSocket(slot), status, 0, counter, requestId);
}

}  // namespace

void InstallLaterAnswers() {
  gVmHooks.replyToSlot = ReplyLaterToSlot;
  gVmHooks.statusToSlot = StatusLaterToSlot;
}

namespace {

// Answers a request the session was answered already; false when it was
// not.
bool AnswerAgain(socket_ref socket, m4_slot_id slot, const RequestHead& head, std::string_view request,
                 TimingData* timing) {
  KeptAnswer answer;
  {
    std::lock_guard<std::mutex> lock(g_keptMutex);
    const auto at = g_kept.find(std::make_pair(slot, head.sessionId));
    if (at == g_kept.end()) return false;
    const auto found = std::find_if(at->second.begin(), at->second.end(),
                                    [&](const KeptAnswer& a) {
                                      return a.offered && a.id == head.requestId && a.type == head.type &&
                                             (a.kept ? a.request == request
                                                     : a.digest == std::hash<std::string_view>()(request));
                                    });
    if (found == at->second.end()) return false;
    if (found->running) {
      // The first is still being served (on a script thread): its answer
      // goes to the session's connection, this one, when it is done.
      char line[200];
      std::snprintf(line, sizeof line,
                    "Session %d sent %s (message %d) again while it runs: answered when it ends, not run again",
                    int(head.sessionId), AcToCstr(head.type), int(head.requestId));
      Log3(line);
      return true;
    }
    answer = *found;
  }
  char line[200];
  std::snprintf(line, sizeof line, "Session %d sent %s (message %d) again: answered as before, not run again",
                int(head.sessionId), AcToCstr(head.type), int(head.requestId));
  Log3(line);
  if (answer.status != msgOK || !answer.kept) {
    // A reply too large to keep: the client is refused rather than the
    // request run twice.
    Status(socket, head, answer.kept ? answer.status : int16_t(msgNotAllowed));
    return true;
  }
  m4area* out = NewM4Area();
  AddToM4Area(out, answer.reply.data(), int(answer.reply.size()));
  SendReplyWithMessageID(socket, out, head.counter, timing, head.requestId);
  FreeM4Area(out);
  return true;
}

// *marked: the connection was marked logged in while the request was
// served (left false when it was not looked at).
bool ServeRequest(socket_ref socket, const void* message, int length, TimingData* timing, unsigned char* again,
                  int32_t* requestId, bool* marked) {
  if (again) *again = 0;
  g_retryText.clear();
  if (requestId) *requestId = -1;
  RequestHead head;
  const int16_t cls = ClassifyMessage(message, length, &head);
  if (cls < 0) {
    // The header cannot be read: "no free slots / not same protocol",
    // with counter 0 and no request id.
    RequestHead blank;
    blank.type = head.type;
    Status(socket, blank, msgNoFreeSlots);
    return true;
  }
  if (requestId) *requestId = head.requestId;
  if (timing) timing->counter[2] = head.clientClock;
  mem_reader in;
  in.set(message, length, head.bodyOffset);

  // The session of the request, served only on the socket it is bound to.
  // Registration and re-attach name no session of their own (88 carries
  // its session in the body and proves it with the token).
  const bool attaching =
      head.type == mpRegisterAtSV || head.type == mpReRegisterAtSV || head.type == vi_mpRegisterAtSV;
  m4_slot_id slot = attaching ? -1 : FindSlot(head.sessionId);
  if (slot >= 0 && SlotSocket(slot) != socket) {
    char line[320];
    std::snprintf(line, sizeof line,
                  "Session %d of slot %d is bound to another connection (%.60s); %.60s on socket %d tried to send: %s",
                  int(head.sessionId), int(slot), SlotPeer(slot).c_str(), Peer(socket, true).c_str(), int(socket),
                  AcToCstr(head.type));
    Log3(line);
    CloseSocketFn(socket, "ReceiveDataSV");
    Status(socket, head, msgNotAllowed);
    return true;
  }
  if (slot >= 0 && SlotUsage(slot) == kSlotSystem) slot = -1;
  if (slot < 0 && MessageRequiresSlot(head.type)) {
    char line[240];
    std::snprintf(line, sizeof line, "Slot number -1 when Socket %d session %d (%s)  tried to to send: %s",
                  int(socket), int(head.sessionId), Peer(socket, true).c_str(), AcToCstr(head.type));
    Log3(line);
    if (head.type != mpSBlockGet && head.type != mpGetBlocks) CloseSocketFn(socket, "ReceiveDataSV");
    Status(socket, head, msgNotAllowed);
    return true;
  }

  const bool keeps = KeepsAnswers(slot, cls, head);
  std::string_view request;
  if (keeps && head.bodyOffset <= length) {
    request = std::string_view(static_cast<const char*>(message) + head.bodyOffset, size_t(length - head.bodyOffset));
  }
  if (keeps && AnswerAgain(socket, slot, head, request, timing)) return true;

  // The server's own mail run and busy parallel reports hold requests
  // back; they come again later.
  if (TransactionBlockFlags().pop3InAction) {
    LogCText("MAINTDEBUG: gp->pop3inaction", kVerbDebug, nullptr);
    return false;
  }
  if (cls == 4 && ParallelReportsOn() && F4ReportsBusy()) {
    LogCText("MAINTDEBUG: gp->gReportParaType!=kReportParallelityNone and ParaReportExists()", kVerbDebug, nullptr);
    // The client is told which background processes hold it back; with
    // none listed the text stays empty.
    hstring running;
    DumpProcessList(running);
    if (running.length() > 0) g_retryText.append(running.data(), size_t(running.length()));
    return false;
  }
  // Admission: never inside a request this thread serves already, except
  // reads inside a report (and a report while an old version serves it).
  const int level = GetThreadACLevel();
  if (level < 0 || level > 4 || level == 1 || level == 2 || level == 4 ||
      (level == 3 && !(cls == 1 || cls == 2 || (cls == 3 && OldDVAvail()))) || (level == 0 && ServingClient()) ||
      (level == 0 && cls == 3 && ParallelReportsOn() && !OldDVAvail())) {
    LogCText("MAINTDEBUG: ReceiveDataSV while serving a request", kVerbDebug, nullptr);
    return false;
  }

  // A remote call without a wait runs script code: only after a login.
  const bool needsLogin = MessageRequiresNormalSlot(head.type) || head.type == mpRemoteCallNW;
  if (slot >= 0 && SlotUsage(slot) != kSlotNormal && needsLogin) {
    char line[200];
    std::snprintf(line, sizeof line, "trying to use slot %d which is in mode %s for not allowed work: %s", int(slot),
                  SlotUsageName(SlotUsage(slot)), AcToCstr(head.type));
    Log3(line);
    Status(socket, head, msgNotAllowed);
    return true;
  }
  if (!ServesClients()) {
    Status(socket, head, msgNotServerMode);
    return true;
  }
  // While a timed operation runs only the server delay and web-client
  // announcements are taken; the rest wait for its end.
  if (TimedOperationRunning() && head.type != mpSetServerDelay && head.type != mpNotifyServerAboutWebClient) {
    return false;
  }

  SlotFrame frame(slot);
  TouchSlot(slot);
  {
    TimingData client = head.timing;
    ProfileNormalTimingData(&client, slot);
  }
  switch (head.type) {
    case mpRegisterAtSV:
      Register(socket, head, in, timing);
      return true;
    case mpReRegisterAtSV:
      ReRegister(socket, head, in, timing);
      return true;
    case vi_mpRegisterAtSV:
      RegisterVersionIndependent(socket, head, in, timing);
      return true;
    case mpServerCompaniesList: {
      // The list belongs to no company: served before the company check.
      m4area* body = NewM4Area();
      const int16_t status = DoClientConnectionRequest(head.type, in, body);
      if (status == msgOK) Reply(socket, head, body, timing);
      else Status(socket, head, status);
      FreeM4Area(body);
      return true;
    }
    default:
      break;
  }
  // Administering the server takes the administrator's right, whichever
  // path serves the request (refused with a logged line; a request that
  // awaits no reply gets none).
  if (IsAdministrativeRequest(head.type) && !RequestMayAdminister(slot)) {
    (void)ServiceRefuse(head.type, "no administration right");
    if (!NoWaitCommonAC(head.type)) Status(socket, head, msgNotAllowed);
    return true;
  }
  if (AnsweredAtReception(head.type)) {
    AnswerAtReception(socket, head, slot, in, timing);
    return true;
  }

  // The dispatcher frame: the request's company, class and serving flag
  // for the call, restored on every path.
  const int company = (head.type == mpGetQAFileTransBlock || head.type == mpGetQAFileBinSize)
                          ? 1
                          : (head.company != 0 ? head.company : (slot >= 0 ? SlotCompany(slot) : 0));
  if (!CompanyServedHere(company)) {
    Status(socket, head, msgNotAllowed);
    return true;
  }
  const int savedCompany = GetThreadCompno();
  const int16_t savedLevel = GetThreadACLevel();
  const bool savedServing = ServingClient();
  if (company != savedCompany) SetServCompany(company);
  SessionLanguage language(slot);
  SetThreadACLevel(cls);
  SetServingClient(true);
  m4area* out = NewM4Area();
  const int64_t started = int64_t(MillisecondsSinceStart());
  // A user error the request raises goes back in the reply head.
  CollectedUserError raised;
  int16_t status;
  if (keeps) BeginKeptAnswer(slot, head, request);
  {
    RequestDatabaseVersion version(slot, cls);
    UserErrorCollection collection;
    status = DoAC(head.type, in, out);
    raised = collection.collected();
  }
  const int64_t elapsed = int64_t(MillisecondsSinceStart()) - started;
  LogDispatcherTime(head.type, elapsed);
  language.Restore();
  SetServingClient(savedServing);
  SetThreadACLevel(savedLevel);
  if (GetThreadCompno() != savedCompany) SetServCompany(savedCompany);
  const bool handedOff = TakeRequestHandedOff();
  const bool mustReply = !NoWaitCommonAC(head.type) && !(status == msgOK && RemoteCallRepliesLater(head.type)) &&
                         !(status == msgOK && handedOff);
  if (status == msgTryAgain || status == msgTimedOpRunning) {
    if (keeps) ForgetRunningAnswer(slot, head);
    FreeM4Area(out);
    return false;
  }
  // A session that has just logged in loses its connection's login
  // deadline and message cap before its reply goes out: the client may
  // send its next message, larger than a login, as soon as it reads it.
  *marked = MarkLoggedInConnection(socket);
  if (mustReply) {
    if (status == msgOK) {
      InsertM4RpyHeader(out, raised.text.c_str(), raised.number, msgOK);
      if (keeps) KeepAnswer(slot, head.sessionId, head.requestId, msgOK, out);
      SendReplyWithMessageID(socket, out, head.counter, timing, head.requestId);
    } else {
      // A refusal is never a blank success: its status goes back.
      if (keeps) KeepAnswer(slot, head.sessionId, head.requestId, status, nullptr);
      Status(socket, head, status);
    }
  }
  FreeM4Area(out);
  if (timing) {
    timing->counter[0] = timing->counter[1] = timing->counter[2] = int32_t(elapsed);
    ProfileNormalTimingData(timing, slot);
  }
  return true;
}

}  // namespace

bool ReceiveDataSV(socket_ref socket, const void* message, int length, TimingData* timing, unsigned char* again,
                   int32_t* requestId) {
  bool marked = false;
  const bool done = ServeRequest(socket, message, length, timing, again, requestId, &marked);
  // Also for a login answered on another path.
  if (!marked) MarkLoggedInConnection(socket);
  return done;
}
