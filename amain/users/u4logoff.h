// Ending sessions: a log-off asked by a client (request 52), the idle
// log-off of the idle tick, and the log-off of one slot.
#pragma once

#include <cstdint>

#include "base/m4slot.h"

// Session codes in place of a session number: the caller's own session,
// keeping the connection registered (-2) or releasing the slot (-3).
constexpr int32_t kLogOffOwnKeep = -2;
constexpr int32_t kLogOffOwnRelease = -3;

// Whether the slot's user may log the session off: its own sessions
// (same user code), or any with the action "AdminClient".
bool MayLogOffSession(m4_slot_id from, int32_t session);
// Logs the session off as asked from the slot: a logout record, the
// session's locks freed, its client told (smLogOff) when it is another
// logged-in client; -2/-3 act on the slot itself. With unregister, the
// other session's connection (when it is not the asker's) loses every
// session bound to it. False when refused (logged) or the session is
// unknown.
bool Do_LogOffUser(int32_t session, m4_slot_id from, bool unregister = false);
// Logs the session off (-2/-3: the caller's own): in a client of a
// server the server is asked (request 52, no answer); elsewhere
// Do_LogOffUser from the thread's slot.
void LogOffUser(int32_t session);
// The client's request 52 for the session; the company counts as logged
// out only when the session is its own (-2, -3 or its server session).
void Send_LogOffUser(int32_t session);
// Logs the current user out without windows: the kept credentials are
// forgotten and the own session logged off, its connection kept.
void LogoutUser();
// Does nothing (the idle log-off is IdleLogoffUsers).
void LogoffUsers();
// Logs another session's slot off: its client told (smLogOff) when it is
// logged in, a logout record, its locks freed and the slot released; the
// connection stays until its client ends it.
void LogOffOtherSlot(m4_slot_id target);
// Whether the slot is a line-command connection's: its machine name (the
// line-command login) or its machine address is "OPENTCPIP".
bool IsOpenTcpSlot(m4_slot_id slot);
// Logs the slot out and releases it; its connection is closed when no
// other slot uses it.
void LogoutSlot(m4_slot_id slot, const char* why);
// Ends sessions idle longer than their limit (normal slots: the
// "EnabTIME" minutes; the OpenTCP command slot, a normal slot whose
// machine is "OPENTCPIP": the "EnabOTIM" seconds when set; during login:
// two minutes), measured by the slot's
// millisecond idle ticks, so a session never ends for crossing
// midnight. Nothing while "EnabNOAL" is set. The environment variable
// TARNO_IDLE_MINUTE_MS (100 to 60000) sets the length of those minutes.
void IdleLogoffUsers();
// The same with limits in milliseconds (tests).
// openTcpMs -1: no OpenTCP limit; webMs -1: web sessions never time out.
void IdleLogoffUsersWithLimits(int64_t normalMs, int64_t duringLoginMs, int64_t openTcpMs = -1, int64_t webMs = -1);

// Web sessions: http slots, other than the web server's own session
// (0: the web server is off; set when it opens its slot), which neither
// the idle log-off nor WebLogOut ever ends. Their idle limit is the
// "WebTimeout" minutes of the installation's "ProgramStatusBlock", 8 when
// below 1.
void SetWebServerSession(int32_t session);
int32_t WebServerSession();
int32_t WebIdleMinutes(int company);
// Whether the slot is a web session the web server serves (not its own).
bool IsServedWebSlot(m4_slot_id slot);
// Logs out the calling thread's web session (nothing for any other slot):
// logged "Web User"; with alsoSingleSignOn the script routine
// "LogoutKorvelheimID" runs first; the session is unregistered and the
// thread goes back to the system slot.
void WebLogOut(bool alsoSingleSignOn);
