#include "users/u4userslist.h"

#include <atomic>

#include "base/m4thread.h"
#include "base/m4time.h"
#include "records/m4companies.h"
#include "files/f4log.h"
#include "net/s4socket.h"
#include "records/m4blocks.h"
#include "records/m4locks.h"
#include "records/m4texts.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "users/m4slotsocket.h"
#include "users/u4logoff.h"

namespace {

std::atomic<bool> g_severalPerMachine{false};

// The gateway's and the master sessions never show in the users list.
bool HiddenUser(const std::string& code) { return code == "$MASTER" || code == "*GATE*"; }

bool IsListeningSocket(socket_ref socket) {
  ServerLock lock;
  const m4socket* s = Slot(socket);
  return s && s->use == s_listener;
}

// The socket's session number: -1 once its sessions ended.
void ClearSocketSession(socket_ref socket) {
  ServerLock lock;
  if (m4socket* s = Slot(socket)) s->session = -1;
}

// Logs the slot out without closing its connection.
void LogoutKeepingConnection(m4_slot_id slot, const char* why) {
  SetSlotSocket(slot, -1);
  LogoutSlot(slot, why);
}

// Whether this program holds the session at a server as a client company
// of its own: such a session is not ours to end.
bool HeldAsOwnCompanySession(int32_t session) {
  for (int company = 1; company <= kMaxCompanies; company++) {
    const CompanyEntry* entry = CompanyEntryOf(company);
    if (entry && entry->open && entry->serverSession == session) return true;
  }
  return false;
}

}  // namespace

void SetSeveralSessionsPerMachine(bool allowed) { g_severalPerMachine.store(allowed); }

void ReadSeveralSessionsPerMachine() {
  int64_t on = 0;
  SetSeveralSessionsPerMachine(M4BlockGetInt(-1, "ProgramStatusBlock", kSeveralSessionsField, &on) && on != 0);
}

void EndReplacedSessions(m4_slot_id slot) {
  if (slot < 0 || SlotUsage(slot) != kSlotNormal) return;
  (void)BuildUsersListAndUnregisterMip(SlotMachineIP(slot), SlotCompany(slot), SlotSocket(slot), slot);
}

bool SeveralSessionsPerMachine() { return g_severalPerMachine.load(); }

void AddToUsersList(std::vector<UsersListRow>& list, const UsersListRow& row) {
  if (row.machineIP.empty()) return;
  for (const UsersListRow& have : list) {
    if (!SeveralSessionsPerMachine() && have.machineIP == row.machineIP) return;
    if (have.noMailbox == row.noMailbox && have.clientOS == row.clientOS && have.socket == row.socket &&
        have.machineIP == row.machineIP && have.userCode == row.userCode)
      return;
  }
  list.push_back(row);
}

std::vector<UsersListRow> BuildUsersListAndUnregisterMip(const std::string& machineIP, int company,
                                                         socket_ref ownSocket, m4_slot_id newcomer) {
  std::vector<UsersListRow> list;
  // The sessions a login replaces: the same user on the same machine (its
  // address and its machine code) whose connection is gone, left by a
  // program that restarted. A session whose connection still works
  // belongs to another program or run on that machine and stays. Others
  // behind the same address (a NAT, a proxy) are other machines and keep
  // their sessions. Line-command connections each keep a session of their
  // own.
  const bool replaces = !machineIP.empty() && newcomer >= 0 && SlotUsage(newcomer) == kSlotNormal &&
                        !IsOpenTcpSlot(newcomer);
  const std::string newUser = replaces ? SlotUser(newcomer) : std::string();
  const std::string newMachine = replaces ? SlotMachineName(newcomer) : std::string();
  for (m4_slot_id slot : AllSlots()) {
    if (SlotUsage(slot) != kSlotNormal) continue;
    const std::string ip = SlotMachineIP(slot);
    if (replaces && slot != newcomer && !IsOpenTcpSlot(slot) && ip == machineIP && SlotCompany(slot) == company &&
        SlotMachineName(slot) == newMachine && SlotUser(slot) == newUser && !SeveralSessionsPerMachine() &&
        SlotSocket(slot) != ownSocket && !SocketWorking(SlotSocket(slot))) {
      // A restarted program: its earlier session ends.
      (void)Unregister(SlotSessionId(slot), true, ownSocket);
      continue;
    }
    const std::string user = SlotUser(slot);
    if (HiddenUser(user) || SlotSocket(slot) == ownSocket) continue;
    UsersListRow row;
    row.machineIP = ip;
    row.userCode = user;
    row.socket = SlotSocket(slot);
    AddToUsersList(list, row);
  }
  return list;
}

bool Unregister(int32_t session, bool wholeSocket, socket_ref keepSocket) {
  const m4_slot_id slot = FindSlot(session);
  if (slot < 0 || SlotUsage(slot) == kSlotFree) return false;
  const socket_ref socket = SlotSocket(slot);
  if (socket >= 0 && IsListeningSocket(socket)) return false;
  if (socket >= 0 && socket == keepSocket) return false;
  ReleaseUserLocks(session);
  LogoutKeepingConnection(slot, "Unregister");
  if (wholeSocket && socket >= 0) {
    UnregisterSocket(socket);
  } else if (socket >= 0) {
    ClearSocketSession(socket);
  }
  return true;
}

void UnregisterSocket(socket_ref socket) {
  if (socket < 0 || IsListeningSocket(socket)) return;
  for (m4_slot_id slot : AllSlots()) {
    if (SlotSocket(slot) == socket) LogoutKeepingConnection(slot, "Unregister");
  }
  ClearSocketSession(socket);
}

int LogoutAllClients() {
  int count = 0;
  for (m4_slot_id slot : AllSlots()) {
    if (SlotUsage(slot) != kSlotNormal || HeldAsOwnCompanySession(SlotSessionId(slot))) continue;
    LogOffOtherSlot(slot);
    count++;
  }
  return count;
}

std::string GetClientAdress(m4_slot_id slot) {
  if (slot < 0 || SlotUsage(slot) != kSlotNormal) return std::string();
  const std::string ip = SlotMachineIP(slot);
  return ip.empty() ? std::string() : "@" + ip;
}

std::string GetClientLastSeen(m4_slot_id slot) {
  if (slot < 0 || SlotUsage(slot) == kSlotFree) return std::string();
  M4TimeRec time{};
  SlotLastUse(slot, nullptr, &time);
  unsigned char text[256] = {};
  TimeToStr(&time, text);
  return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

int16_t GetCompanyType(int16_t company) {
  int64_t type = 0;
  return M4BlockGetInt(company, "CYBlock", "CompanyType", &type) ? int16_t(type) : 0;
}

m4_slot_id FreeOTCPSlot() {
  // Every line-command connection gets a slot of its own: a logged-in
  // slot of another connection is never handed out again.
  const m4_slot_id slot = FreeClientSlot();
  if (slot >= 0) SetSlotSign(slot, "");
  return slot;
}

std::string GetClientID(m4_slot_id slot, std::string* mailbox) {
  if (mailbox) mailbox->clear();
  const int32_t usage = SlotUsage(slot);
  if (usage != kSlotNormal && usage != kSlotDuringLogin && usage != kSlotHttp) return std::string();
  if (mailbox) *mailbox = SlotMailboxName(slot);
  std::string id = SlotUser(slot) + (slot == GetThreadSlotno() ? "+ " : "  ");
  if (usage == kSlotNormal && !SlotMachineIP(slot).empty()) id += "@" + SlotMachineIP(slot);
  if (usage == kSlotHttp) id += "Web Client";
  if (usage == kSlotDuringLogin) id = "(during login)";
  const int32_t session = SlotSessionId(slot);
  id += "(" + std::to_string(session) + ")" + std::to_string(slot);
  if (session > 0 && UserHasLocks(session)) id += "*";
  return id;
}

std::string GetClientID2(m4_slot_id slot, std::string* mailbox) {
  if (mailbox) mailbox->clear();
  const int32_t usage = SlotUsage(slot);
  std::string id;
  if (usage == kSlotNormal) id = SlotMachineIP(slot);
  else if (usage == kSlotHttp) id = "Web Client";
  else if (usage == kSlotDuringLogin) id = "(during login)";
  else return id;
  const int32_t session = SlotSessionId(slot);
  if (session > 0 && UserHasLocks(session)) id += "*";
  return id;
}

bool IsClientLoggedin(std::string* user_out) {
  for (m4_slot_id slot : AllSlots()) {
    if (SlotUsage(slot) != kSlotNormal) continue;
    if (user_out) *user_out = SlotUser(slot);
    return true;
  }
  if (user_out) user_out->clear();
  return false;
}

int NrOffCurrentUsers() { return NormalSlotCount(); }

std::string SetUserCust() {
  const m4_slot_id slot = GetThreadSlotno();
  if (slot < 0) return std::string();
  std::string code = SlotCustCode(slot);
  if (code.size() > 20) code.resize(20);
  return code;
}

int32_t MinutesOnline() {
  // The program's own monotonic clock: no jump with the time of day.
  return int32_t(MillisecondsSinceStart() / 60000);
}
