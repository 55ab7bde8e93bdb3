#include "users/u4logoff.h"

#include <cstdlib>
#include <string>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4baseenv.h"
#include "records/m4companies.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "engine/d4loginjournal.h"
#include "files/f4log.h"
#include "net/s4opentcp.h"
#include "net/s4socket.h"
#include "compiler/q4callin.h"
#include "records/m4blocks.h"
#include "vm/m4routines.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "users/m4slotsocket.h"
#include "users/u4access.h"
#include "users/u4clientlogin.h"
#include "users/u4login.h"
#include "users/u4userslist.h"
#include "wire/c4kinds.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

constexpr int32_t kLogOffMessage = 21610;
constexpr int64_t kDuringLoginMs = 2 * 60 * 1000;

// The length of a minute of the idle limits: 60 s, or the milliseconds of
// TARNO_IDLE_MINUTE_MS (at least 100), read once. Tests of a whole server
// process shorten the limits with it instead of waiting minutes.
int64_t LogoffIdleMinuteMs() {
  static const int64_t ms = [] {
    const char* text = std::getenv("TARNO_IDLE_MINUTE_MS");
    if (!text || !*text) return int64_t(60 * 1000);
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (*end != 0 || value < 100 || value > 60 * 1000) return int64_t(60 * 1000);
    return int64_t(value);
  }();
  return ms;
}
// The machine name of the OpenTCP command slot.
constexpr char kOpenTcpMachine[] = "OPENTCPIP";

void Log(const std::string& line) { LogCText(line.c_str(), kVerbSilent, nullptr); }


// The client of the slot is told that its session ended.
void TellLoggedOff(m4_slot_id slot) {
  m4area* area = NewM4Area();
  ROSendLong(area, kLogOffMessage);
  ROSendCStr(area, "");
  hstring body;
  M4AreaToHStr(area, body);
  FreeM4Area(area);
  (void)SendServerMessageToSlot(slot, smLogOff, body);
}

}  // namespace

bool IsOpenTcpSlot(m4_slot_id slot) {
  return SlotMachineName(slot) == kOpenTcpMachine || SlotMachineIP(slot) == kOpenTcpMachine;
}

namespace {
int32_t g_webServerSession = 0;
}  // namespace

void SetWebServerSession(int32_t session) { g_webServerSession = session; }
int32_t WebServerSession() { return g_webServerSession; }

int32_t WebIdleMinutes(int company) {
  int64_t minutes = 0;
  if (!M4BlockGetInt(company, "ProgramStatusBlock", "WebTimeout", &minutes) || minutes < 1) return 8;
  return minutes > 24 * 60 ? 24 * 60 : int32_t(minutes);
}

bool IsServedWebSlot(m4_slot_id slot) {
  return slot >= 0 && SlotUsage(slot) == kSlotHttp &&
         (g_webServerSession <= 0 || SlotSessionId(slot) != g_webServerSession);
}

void WebLogOut(bool alsoSingleSignOn) {
  const m4_slot_id slot = GetThreadSlotno();
  if (!IsServedWebSlot(slot)) return;
  Log("Web User");
  LogCText(("WebLogOut Slot: " + std::to_string(slot)).c_str(), kVerbDebug, nullptr);
  if (alsoSingleSignOn && QslRoutineDefined("LogoutKorvelheimID")) (void)CallQsl("LogoutKorvelheimID");
  (void)Unregister(SlotSessionId(slot), false, -1);
  SetThreadSlotno(SystemSlot());
}

bool MayLogOffSession(m4_slot_id from, int32_t session) {
  if (session == kLogOffOwnKeep || session == kLogOffOwnRelease) return true;
  const m4_slot_id target = FindSlot(session);
  if (target < 0) return false;
  if (target == from) return true;
  const std::string mine = SlotUser(from);
  if (!mine.empty() && mine == SlotUser(target)) return true;
  return SlotUserCanAction(from, "AdminClient", false);
}

void LogoutSlot(m4_slot_id slot, const char* why) {
  const std::string user = SlotUser(slot);
  Log(std::string(why) + ": slot " + std::to_string(slot) + " user " + user.substr(0, 20) + " from " +
      SlotPeer(slot));
  if (SlotUsage(slot) == kSlotNormal && !user.empty()) StoreUserLogin(1, user, slot, SlotCompany(slot), 1, -1);
  if (!user.empty()) AddToLoginJournal(slot, true);
  const socket_ref socket = SlotSocket(slot);
  SetSlotSign(slot, "");
  SetSlotSocket(slot, -1);
  (void)SetSlotUsage(slot, kSlotFree);  // frees the session's locks
  if (socket >= 0 && SlotsWithSocket(socket) == 0) CloseSocketNowFn(socket, why);
}

bool Do_LogOffUser(int32_t session, m4_slot_id from, bool unregister) {
  if (!MayLogOffSession(from, session)) {
    Log("Log-off of session " + std::to_string(session) + " refused for slot " + std::to_string(from));
    return false;
  }
  if (session == kLogOffOwnKeep || session == kLogOffOwnRelease) {
    const std::string user = SlotUser(from);
    if (!user.empty()) StoreUserLogin(1, user, from, SlotCompany(from), 1, -1);
    if (!user.empty()) AddToLoginJournal(from, true);
    SetSlotSign(from, "");
    SetSlotAccess(from, nullptr);
    if (session == kLogOffOwnRelease) {
      (void)SetSlotUsage(from, kSlotFree);
    } else {
      // Back to before the login: the connection stays registered, with
      // the login deadline of a new registration.
      (void)SetSlotUsage(from, kSlotDuringLogin);
      if (SlotSocket(from) >= 0) SetSlotDeadline(from, int64_t(MillisecondsSinceStart()) + kLoginDeadlineMs);
    }
    // The user's mailbox and telephony leave with the user.
    if (SlotArr r = AppSlotArrForSlotId(from)) {
      r->mailboxCode.clear();
      r->mailboxName.clear();
      r->sipCode.clear();
      r->mailboxNo = -1;
      r->userType = 0;
    }
    return true;
  }
  const m4_slot_id target = FindSlot(session);
  if (target < 0) return false;
  if (target != from) {
    const socket_ref otherSocket = SlotSocket(target);
    const bool otherConnection = otherSocket >= 0 && otherSocket != SlotSocket(from);
    LogOffOtherSlot(target);
    // Asked by a client: the other connection's sessions end with it.
    if (unregister && otherConnection) UnregisterSocket(otherSocket);
    return true;
  }
  const std::string user = SlotUser(target);
  if (!user.empty()) StoreUserLogin(1, user, target, SlotCompany(target), 1, -1);
  if (!user.empty()) AddToLoginJournal(target, true);
  SetSlotSign(target, "");
  SetSlotAccess(target, nullptr);
  (void)SetSlotUsage(target, kSlotDuringLogin);
  if (SlotSocket(target) >= 0) SetSlotDeadline(target, int64_t(MillisecondsSinceStart()) + kLoginDeadlineMs);
  return true;
}

void Send_LogOffUser(int32_t session) {
  m4area* body = NewM4Area();
  ROSendLong(body, session);
  handle_dummy_struct* reply = nullptr;
  StartMessage();
  (void)SendM4MessageStatus(mpLogOffUser, body, &reply);
  FreeM4Area(body);
  if (reply) m4free(reply);
  EndMessage();
  // Only the caller's own session logs the company out: logging another
  // session off leaves this one logged in.
  const CompanyEntry* e = CompanyEntryOf(GetThreadCompno());
  const bool own = session == kLogOffOwnKeep || session == kLogOffOwnRelease ||
                   (e && e->serverSession != 0 && e->serverSession == session);
  if (own) SetLoggedOut();
}

void LogOffUser(int32_t session) {
  if (CompanyProgMode(GetThreadCompno(), 0) == 3) {
    Send_LogOffUser(session);
    return;
  }
  (void)Do_LogOffUser(session, GetThreadSlotno(), false);
}

void LogoffUsers() {}

void LogoutUser() {
  ForgetLoginCredentials();
  LogOffUser(kLogOffOwnKeep);
}

void LogOffOtherSlot(m4_slot_id target) {
  if (SlotUsage(target) == kSlotNormal) TellLoggedOff(target);
  const std::string user = SlotUser(target);
  if (!user.empty()) StoreUserLogin(1, user, target, SlotCompany(target), 1, -1);
  if (!user.empty()) AddToLoginJournal(target, true);
  SetSlotSign(target, "");
  SetSlotAccess(target, nullptr);
  // The other session's locks go with it; its connection stays until its
  // client ends it.
  (void)SetSlotUsage(target, kSlotFree);
}

void IdleLogoffUsersWithLimits(int64_t normalMs, int64_t duringLoginMs, int64_t openTcpMs, int64_t webMs) {
  for (m4_slot_id slot : AllSlots()) {
    const int32_t usage = SlotUsage(slot);
    const int64_t idle = SlotIdleTicks(slot);
    const bool command = usage == kSlotNormal && IsOpenTcpSlot(slot);
    if (command && ((openTcpMs > 0 && idle > openTcpMs) || idle > normalMs)) {
      // The command slot has no client to tell. A line-command connection
      // lets go of its login and its server lock first.
      if (!OpenTcpSlotClosed(slot)) LogoutSlot(slot, "OpenTCP");
    } else if (command) {
      continue;
    } else if (usage == kSlotNormal && idle > normalMs) {
      TellLoggedOff(slot);
      LogoutSlot(slot, "idle user");
    } else if (usage == kSlotDuringLogin && idle > duringLoginMs) {
      LogoutSlot(slot, "During login");
    } else if (webMs >= 0 && idle > webMs && IsServedWebSlot(slot)) {
      LogoutSlot(slot, "Web User");
    }
  }
}

void IdleLogoffUsers() {
  if (!gbasep || gbasep->sw.noAutoLogoff) return;
  const int32_t minutes = gbasep->sw.idleUserMinutes > 0 ? gbasep->sw.idleUserMinutes : 10;
  const int32_t openTcpSeconds = gbasep->sw.openTcpIdleSeconds;
  const int64_t minute = LogoffIdleMinuteMs();
  IdleLogoffUsersWithLimits(int64_t(minutes) * minute, kDuringLoginMs * minute / (60 * 1000),
                            openTcpSeconds > 0 ? int64_t(openTcpSeconds) * 1000 : -1,
                            int64_t(WebIdleMinutes(-1)) * minute);
}
