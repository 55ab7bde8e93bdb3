#include "users/u4linesessions.h"

#include <cstring>
#include <string>

#include "base/m4dictionary.h"
#include "base/m4thread.h"
#include "net/s4nethooks.h"
#include "records/m4fieldtext.h"
#include "records/m4record.h"
#include "users/m4access.h"
#include "users/m4session.h"
#include "users/m4slotsocket.h"
#include "users/u4access.h"
#include "users/u4clientlogin.h"
#include "users/u4logoff.h"
#include "users/u4userslist.h"

namespace {

m4_slot_id LineLogin(const char* machine, const char* peer, const std::string& user, const std::string& password,
                     int16_t company) {
  const m4_slot_id slot = FreeOTCPSlot();
  if (slot < 0) return -1;
  (void)SetSlotUsage(slot, kSlotDuringLogin);
  SetSlotPeer(slot, peer);
  SetSlotMachineIPC(slot, peer);
  SetSlotMachineName(slot, machine, int(std::strlen(machine)));
  SetSlotCompany(slot, company);
  SetThreadSlotno(slot);
  SetThreadCompno(company);
  dictionary options, results;
  // The login check keeps its guessing limit and the login history with
  // the peer address. Nothing kept from an earlier login may stand in for
  // an empty password.
  ForgetLoginCredentials();
  const bool ok = !user.empty() && TryToLogin(user, password, options, results) && SlotUsage(slot) == kSlotNormal;
  ForgetLoginCredentials();
  if (!ok) {
    (void)SetSlotUsage(slot, kSlotFree);
    return -1;
  }
  SetSlotSessionId(slot, NewSessionId(), "line command login");
  return slot;
}

// A session of limited access sees its own customer's records, or its
// sales group's.
bool SlotMaySeeRecord(m4_slot_id slot, const record& rec) {
  const int16_t limited = SlotLimitedAccess(slot);
  if (limited <= 0) return true;
  if (limited == 2 && HasField(rec, "SalesGroup"))
    return !SlotSalesGroup(slot).empty() && FieldText(rec, "SalesGroup") == SlotSalesGroup(slot);
  for (const char* field : {"CustCode", "Code"})
    if (HasField(rec, field)) return !SlotCustCode(slot).empty() && FieldText(rec, field) == SlotCustCode(slot);
  return false;
}

}  // namespace

void InitUsersLineSeams() {
  gNetHooks.slotServesSocket = [](m4_slot_id slot, socket_ref socket) {
    return SlotUsage(slot) == kSlotNormal && SlotSocket(slot) == socket;
  };
  gNetHooks.slotInUseAs = [](m4_slot_id slot, const char* machine) {
    return SlotUsage(slot) != kSlotFree && SlotMachineName(slot) == machine;
  };
  gNetHooks.bindSlotSocket = SetSlotSocket;
  gNetHooks.logoutLineSlot = [](m4_slot_id slot) {
    if (SlotUsage(slot) == kSlotFree) return;
    SetSlotSessionId(slot, -1, "line command logout");
    SetSlotMachineName(slot, "", 0);
    SetSlotSocket(slot, -1);
    LogoutSlot(slot, "Line command logout");
  };
  gNetHooks.touchSlot = [](m4_slot_id slot) {
    TouchSlot(slot);
    return SlotCompany(slot);
  };
  gNetHooks.lineLogin = LineLogin;
  gNetHooks.slotMayUseRegister = [](m4_slot_id slot, const char* name) {
    return SlotRegisterAccess(slot, name) < kAccessNone;
  };
  gNetHooks.slotMayReadBlock = [](m4_slot_id slot, const char* name) {
    return SlotBlockAccess(slot, name) < kAccessNone;
  };
  gNetHooks.userMayRunReport = [](const std::string& name) { return UserCan_Report(name, ""); };
  gNetHooks.slotMayAct = LoggedInSlotCanAction;
  gNetHooks.slotMaySeeRecord = SlotMaySeeRecord;
}
