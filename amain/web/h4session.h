// The web session a served request belongs to: its identifier, its key,
// the time it was last used and its variable pool. The web server keeps
// its sessions; a thread serving a request points at one through its
// per-thread state (SetThreadCurrentWebSession).
//
// Lock rule: mutex guards the look-up of pool's variables and a change of
// uuid. A variable's value is written after the look-up, outside the
// mutex: two threads writing one variable of one session at once is the
// scripts' race, as it is for any shared variable. last_use_ms and
// in_use_count are atomic: a find marks the use under the table's shared
// lock, and a release ends it with no lock at all.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/m4thread.h"
#include "values/m4textsearch.h"

struct VarPool;

struct m4session {
  std::mutex mutex;
  std::atomic<int64_t> last_use_ms{0};  // milliseconds since the program started
  m4_uuid_t uuid{};
  uint32_t key_numbers[4] = {};  // each 0..2147483647
  VarPool* pool = nullptr;  // owned
  int32_t timeout_minutes = 15;
  std::atomic<int32_t> in_use_count{0};  // finds not yet released
  std::string auth_text;     // Authorization value of the last header login
  std::string peer;          // the address of the request that made it (empty: none)
  std::vector<std::string> messages;
  uint8_t collect_messages = 0;

  void get_uuid(m4_uuid_t* out) const { *out = uuid; }
};

// ---- The session table ----
// Sessions live in one table keyed by their identifier text (40
// upper-case hexadecimal digits, '-' after every 8: 44 characters), with
// a second index by authentication text; one reader-writer lock guards
// both (a find takes it shared, a change exclusive). A find
// marks the session in use (in_use_count + 1) and ReleaseWebSession ends
// that use; a session in use is never removed. The table holds at most
// the session cap (--web-session-cap=, default 100,000): a new session
// beyond it drops the longest-idle session that is not in use. One address
// makes at most an eighth of the cap (at least 16): past that its own
// longest-idle session not in use gives way, so that a flood of sessions
// from one address never drops the sessions of others.

// The identifier text of a session.
std::string WebSessionIdText(const m4session* session);
std::string WebSessionIdText(const m4_uuid_t& id);
// A new session in the table, counted as one find; with an issued
// identifier, the session of that identifier (found when another request
// made it first).
m4session* CreateWebSession(const m4_uuid_t* issued = nullptr, const std::string& peer = std::string());
// The address of the request the calling thread serves (as logins record
// it): the session it makes counts against that address.
void SetWebRequestPeer(const std::string& peer);

// ---- Identifiers issued before their session ----
// A request with no known session cookie is given a new identifier (its
// cookie goes with the reply); the session is made only when the request
// uses it. A later request bearing such an identifier, within a session
// time-out of its issue, is recognised by WebSessionIdIssued.
m4_uuid_t IssueWebSessionId();
// How a session identifier (or a cookie value claiming to be one) is
// written to the session log: "#" and the first 16 hex digits of its
// SHA-256, so that lines of one session can be matched up while the log
// never holds an identifier that would log its reader in.
std::string SessionIdForLog(const std::string& id);
bool WebSessionIdIssued(const std::string& text, m4_uuid_t* out);
// HMAC-SHA256 of n bytes under a key of this run (32 bytes that stay put
// while the program runs) into mac (32 bytes). Each thread sets the key up
// once and keeps it: the requests of a connection each check a MAC.
void WebRunKeyMac(const unsigned char* key, const void* data, size_t n, unsigned char* mac);
// The calling thread's identifier of a session not made yet (cleared at
// the end of each request).
void SetPendingWebSession(const m4_uuid_t& id);
void ClearPendingWebSession();
// The thread's current web session, made from its pending identifier when
// there is none yet (and then the thread's current one); null when neither.
m4session* CurrentWebSession();
// The identifier of the current or pending session.
bool CurrentWebSessionUuid(m4_uuid_t* out);
// A login gives the thread's current session (made from its pending
// identifier when need be) a new identifier and a new link key, and queues
// its cookie; the old identifier is ended: no later request finds the
// session by it or makes a new session from it. Whoever knew the
// identifier before the login does not share the logged-in session.
void RenewWebSessionId();
// The session of that identifier text (marked in use), null when none.
m4session* FindWebSession(const std::string& id);
m4session* FindWebSessionWithAuth(const std::string& auth);
// Records the authentication text and moves the session in that index.
void SetWebSessionAuth(m4session* session, const std::string& auth);
// Whether the session's recorded authentication is that text (no session:
// whether the text is empty).
bool WebSessionAuthIs(const m4session* session, const std::string& auth);
// Ends one use: last use = now, in_use_count - 1.
void ReleaseWebSession(m4session* session);
// Marks one more use (a completion posted for later holds the session).
void HoldWebSession(m4session* session);
// The clean-up's test: true (keep) unless the session has been idle past
// its time-out (a last use of 0 never expires) and is not in use; now in
// milliseconds since the program started.
bool FilterTimeOutSessions(const m4session* session, int64_t now);
// Removes expired sessions not in use (the idle task "GARBSESSIONS");
// gives up when the table's mutex stays busy.
void GarbWebSessions();
int WebSessionCount();
void SetWebSessionCap(int cap);
// The time-out of new sessions in minutes: outside 1..300 gives 15.
void SetWebSessionTimeoutSetting(int minutes);

// ---- Magic numbers ----
// The next magic number: 1..2147483647 from the cryptographic random
// source, unique among the web slots' magic numbers.
int32_t getNewMagicNumber(int unused);
// Makes the thread's current slot a web slot: a new session number (logged
// "SetWebClArr"), the next magic number with the identifier of the
// thread's web session, company 1. The slot is not bound to the socket:
// a web login outlives the connection it came on. The session number.
int32_t SetWebClArr(socket_ref socket);
// Makes, once a run, the web slot without socket that stands for callers
// not logged in; its session number becomes the anonymous web session
// number (users/u4logoff WebServerSession), which no web log-in, idle
// log-off or count of web logins takes for a user's.
void MakeAnonymousWebSlot();
// Session number of the web slot with that magic number (non-zero) or
// that web session identifier (not all zero); -1 when none.
int32_t findSessionID(int32_t magic, const m4_uuid_t& uuid);
// Session number of the request: its "sessionid" argument, honoured only
// for the slot bound to the thread's current web session; else the
// current web session's slot; 0 when neither.
int32_t GetWebSessionId(const std::string& arguments);

// A new session with an identifier and key from the cryptographic random
// source, an empty variable pool and the last use set to now. Owned by the
// caller; FreeWebSession releases it and its pool.
[[nodiscard]] m4session* NewWebSession();
void FreeWebSession(m4session* session);

// Sets the session's last use to now.
void TouchWebSession(m4session* session);
