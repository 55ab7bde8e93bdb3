#include "net/s4opentcp.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "base/m4baseenv.h"
#include "base/m4codepage.h"
#include "base/m4runmodes.h"
#include "base/m4thread.h"
#include "base/m4threadmaps.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "engine/d4thread.h"
#include "engine/d4types.h"
#include "files/f4log.h"
#include "defs/d8strings.h"
#include "defs/d8usererr.h"
#include "net/s4nethooks.h"
#include "net/s4opentcp_int.h"
#include "net/s4send.h"
#include "net/s4start.h"
#include "net/s4socket.h"
#include "records/m4cursors.h"

namespace {

// A connection's login: its session slot and the open time of the socket
// it was made on (a socket number is reused by later connections).
struct OpenTcpConn {
  m4_slot_id slot = -1;
  int64_t opened = -1;
};

std::map<socket_ref, OpenTcpConn>& Conns() {
  static auto* conns = new std::map<socket_ref, OpenTcpConn>();
  return *conns;
}

OpenTcpLock g_lock;

void Log3(const std::string& line) { LogCText(line.c_str(), kVerbSilent, nullptr); }

int64_t SocketOpened(socket_ref socket) {
  ServerLock lock;
  const m4socket* s = Slot(socket);
  return s ? s->opened_ms : -1;
}

void SetSocketLoggedIn(socket_ref socket, bool on) {
  ServerLock lock;
  if (m4socket* s = Slot(socket)) s->logged_in = on ? 1 : 0;
}

// The command words and their codes (frozen: outside programs send them).
struct CommandWord {
  const char* word;
  OtcpCommand code;
};
constexpr CommandWord kCommands[] = {
    {"STORE", kOtcpStore},           {"REMOVE", kOtcpRemove},       {"OPENCURSOR", kOtcpOpenCursor},
    {"NEXTCURSOR", kOtcpNextCursor}, {"CLOSECURSOR", kOtcpCloseCursor}, {"LOGIN", kOtcpLogin},
    {"LOCKSERVER", kOtcpLockServer}, {"RELEASESERVER", kOtcpReleaseServer}, {"LOGOUT", kOtcpLogout},
    {"MAXCURSOR", kOtcpMaxCursor},   {"SETCURSOR", kOtcpSetCursor}, {"EXECUTECOMMAND", kOtcpExecuteCommand},
    {"DOREPORT", kOtcpDoReport},     {"DOBACKUP", kOtcpDoBackup},   {"READBLOCK", kOtcpReadBlock},
};

OtcpCommand CommandCode(std::string word) {
  for (char& c : word) c = char(std::toupper(static_cast<unsigned char>(c)));
  for (const CommandWord& c : kCommands)
    if (word == c.word) return c.code;
  return kOtcpNone;
}

// Everything a command may change on the thread, put back on every way
// out of DoEval.
class EvalScope {
 public:
  EvalScope()
      : acLevel_(GetThreadACLevel()),
        company_(GetThreadCompno()),
        slot_(GetThreadSlotno()),
        version_(GetThreadDV()),
        exportMap_(ThreadExportMap()),
        importMap_(ThreadImportMap()),
        serving_(ServingClient()) {
    // The command comes from outside: every check that tells a remote
    // client from the local console sees a remote one.
    SetServingClient(true);
  }
  ~EvalScope() {
    SetServingClient(serving_);
    SetThreadDV(version_);
    SetThreadCompno(company_);
    SetThreadSlotno(slot_);
    SetThreadACLevel(acLevel_);
    SetThreadExportMap(exportMap_);
    SetThreadImportMap(importMap_);
  }
  EvalScope(const EvalScope&) = delete;
  EvalScope& operator=(const EvalScope&) = delete;
  int16_t acLevel() const { return acLevel_; }

 private:
  int16_t acLevel_;
  int company_;
  m4_slot_id slot_;
  DataBaseVersionType* version_;
  const uint8_t* exportMap_;
  const uint8_t* importMap_;
  bool serving_;
};

// A map name of more than 2 characters names the thread's map (none when
// there is no such map, logged); a shorter one leaves it as it is.
void ChooseMap(const std::string& name, bool exporting) {
  if (name.size() <= 2) return;
  unsigned char pname[256];
  const size_t n = name.size() < 255 ? name.size() : 255;
  pname[0] = static_cast<unsigned char>(n);
  std::memcpy(pname + 1, name.data(), n);
  const uint8_t* map = exporting ? FindMapFromUC(gbasep, pname) : FindMapToUC(gbasep, pname);
  if (!map) Log3(exporting ? "Export Table not found" : "Import Table not found");
  if (exporting) SetThreadExportMap(map);
  else SetThreadImportMap(map);
}

}  // namespace

std::string OtcpStatusText(int32_t status) {
  unsigned char text[256] = {0};
  USetStr(text, status);
  return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

void OtcpWriteStatusBlock(OtcpEval& e) {
  TabTextValue(e.out, e.reference);
  TabTextLineEnd(e.out);
  TabTextLong(e.out, e.status);
  const bool quiet = e.status == kOtcpLocked || e.status == kOtcpBusy || e.status == kOtcpLoggedIn;
  TabTextValue(e.out, quiet ? std::string() : OtcpStatusText(e.status));
  TabTextLineEnd(e.out);
  TabTextValue(e.out, quiet ? std::string() : e.status == kOtcpNotLoggedIn ? OtcpStatusText(e.status) : e.detail);
  TabTextLineEnd(e.out);
}

void OtcpTakeCollectedError(OtcpEval& e) {
  if (!e.errors) return;
  const CollectedUserError& error = e.errors->collected();
  if (error.number < 0 || e.status != kOtcpDone) return;
  e.status = error.number;
  e.detail = error.text;
}

m4_slot_id OpenTcpSessionSlot(socket_ref socket) {
  auto it = Conns().find(socket);
  if (it == Conns().end()) return -1;
  const OpenTcpConn conn = it->second;
  if (gNetHooks.slotServesSocket(conn.slot, socket) && SocketOpened(socket) == conn.opened) return conn.slot;
  // The login belonged to an earlier connection on this socket number.
  Conns().erase(it);
  if (gNetHooks.slotInUseAs(conn.slot, kOpenTcpMachine)) LogoutOpenTCPSlot(conn.slot);
  return -1;
}

void OtcpBindSession(socket_ref socket, m4_slot_id slot) {
  gNetHooks.bindSlotSocket(slot, socket);
  Conns()[socket] = OpenTcpConn{slot, SocketOpened(socket)};
  SetSocketLoggedIn(socket, true);
}

void LogoutOpenTCPSlot(m4_slot_id slot) {
  if (slot < 0) return;
  for (auto it = Conns().begin(); it != Conns().end();) {
    if (it->second.slot == slot) {
      SetSocketLoggedIn(it->first, false);
      it = Conns().erase(it);
    } else {
      ++it;
    }
  }
  if (g_lock.owner == slot) {
    g_lock.count = 0;
    g_lock.owner = -1;
  }
  // The session's cursors end with it.
  KillDBCursorsOf(slot);
  // The connection stays open: the slot lets go of it before its logout.
  gNetHooks.logoutLineSlot(slot);
}

void OpenTcpConnectionClosed(socket_ref socket) {
  auto it = Conns().find(socket);
  if (it == Conns().end()) return;
  const m4_slot_id slot = it->second.slot;
  Conns().erase(it);
  LogoutOpenTCPSlot(slot);
}

bool OpenTcpSlotClosed(m4_slot_id slot) {
  bool ours = false;
  for (const auto& [socket, conn] : Conns()) ours = ours || conn.slot == slot;
  if (ours) LogoutOpenTCPSlot(slot);
  return ours;
}

s4settings LineCommandCaps(const m4socket& slot) {
  s4settings caps = g_net.settings;
  if (slot.use == s_opentcp && !slot.logged_in && caps.max_message > kOtcpMaxFrameBeforeLogin)
    caps.max_message = kOtcpMaxFrameBeforeLogin;
  return caps;
}

const char* OpenTcpBindAddress() {
  return gbasep && gbasep->cmd.openTcpBind[0] ? gbasep->cmd.openTcpBind : "127.0.0.1";
}

void StartOpenTcpListener(int storedPort) {
  int port = storedPort;
  if (gbasep && gbasep->cmd.openTcpPort > 0) {
    if (!gbasep->sw.openTcpMarker) {
      Log3("Line command port not opened: the installation does not enable it");
      return;
    }
    port = gbasep->cmd.openTcpPort;
  }
  if (port <= 0 || port > 65535) return;
  if (std::strcmp(OpenTcpBindAddress(), "127.0.0.1") != 0)
    Log3(std::string("WARNING: the line command port ") + std::to_string(port) + " listens on " +
         OpenTcpBindAddress() + ": passwords cross the network in the clear");
  (void)StartListener(port, s_opentcp, false);
}

OpenTcpLock OpenTcpServerLock() { return g_lock; }
OpenTcpLock& OtcpLock() { return g_lock; }

void ResetOpenTcp() {
  Conns().clear();
  g_lock = OpenTcpLock{};
}

void DoEval(socket_ref socket, const std::string& request, std::string* reply) {
  EvalScope scope;
  OtcpEval e;
  e.socket = socket;
  e.in = M4ILStart(request.data(), request.size());
  UserErrorCollection errors;
  e.errors = &errors;
  e.slot = OpenTcpSessionSlot(socket);

  const std::string word = M4ILGet(e.in, 255);
  ChooseMap(M4ILGet(e.in, 100), true);
  ChooseMap(M4ILGet(e.in, 100), false);
  M4SkipToEOL(e.in);
  e.reference = M4ILGet(e.in, 255);
  M4SkipToEOL(e.in);

  auto finish = [&] { reply->append(e.out.bytes); };
  if (g_lock.count != 0 && g_lock.owner != e.slot) {
    e.status = kOtcpLocked;
    OtcpWriteStatusBlock(e);
    return finish();
  }
  e.command = CommandCode(word);
  SetThreadACLevel(4);
  if (scope.acLevel() > 0) {
    e.status = kOtcpBusy;
    OtcpWriteStatusBlock(e);
    return finish();
  }
  const bool loginOrOut = e.command == kOtcpLogin || e.command == kOtcpLogout;
  if (e.slot < 0 && !loginOrOut) {
    e.status = kOtcpNotLoggedIn;
    OtcpWriteStatusBlock(e);
    return finish();
  }
  if (e.slot >= 0 && e.command == kOtcpLogin && gbasep && gbasep->sw.openTcpIdleSeconds > 0) {
    e.status = kOtcpLoggedIn;
    OtcpWriteStatusBlock(e);
    return finish();
  }
  if (e.slot >= 0) {
    const int16_t company = gNetHooks.touchSlot(e.slot);
    SetThreadSlotno(e.slot);
    if (company >= 1 && company <= 99) SetThreadCompno(company);
  }
  OtcpRunCommand(e);
  finish();
}

std::string OpenTcpReplyFrame(socket_ref socket, const std::string& request) {
  std::string body;
  // While a timed operation (such as the timed backup) runs every command
  // gets the empty reply.
  if (!gNetHooks.timedOperationRunning()) DoEval(socket, request, &body);
  const uint32_t length = uint32_t(body.size() + 4);
  std::string frame(4, '\0');
  for (int i = 0; i < 4; i++) frame[size_t(i)] = char((length >> (8 * i)) & 0xFF);
  frame += body;
  return frame;
}

void TreatOpenTcpMessage(socket_ref socket, const void* data, int length) {
  if (!data || length < 4) return;
  const auto* bytes = static_cast<const char*>(data);
  const uint32_t stated = uint32_t(uint8_t(bytes[0])) | uint32_t(uint8_t(bytes[1])) << 8 |
                          uint32_t(uint8_t(bytes[2])) << 16 | uint32_t(uint8_t(bytes[3])) << 24;
  // The receive path cut the frame by its length; the message may carry
  // a closing zero of its own past it.
  size_t n = stated >= 4 && stated <= uint32_t(length) ? stated - 4 : size_t(length - 4);
  const std::string frame = OpenTcpReplyFrame(socket, std::string(bytes + 4, n));
  (void)SendData4(frame.data(), int64_t(frame.size()), socket);
}
