// The session-slot table: one slot per party working on the server's data
// (a client connection, a web session, a login in progress, the local
// single-user session, the server's own system slot).
//
// States of a slot (its usage):
//   free (0)         not in the table; FreeClientSlot makes a slot, still
//                    free until its caller sets a usage.
//   duringlogin (4)  a registered client connection before its login; it
//                    has a deadline (registration + 120 s) after which
//                    the time-out scan ends it.
//   normal (1)       a logged-in client (deadline cleared at login).
//   single, http, client, system (2, 3, 5, 6).
// Setting free ends the slot (log-off): it leaves the session index and
// the table, and its record and block locks are freed. The system slot
// cannot be ended.
//
// Invariants:
//   1. At most kMaxSlots slots exist; slot numbers start at
//      kFirstSlotId and are never reused in a run.
//   2. A session id (> 0) names at most one slot; ids come from the
//      cryptographic random source (31 bits, non-zero).
//   3. A slot is bound to at most one socket; requests naming its session
//      are served on that socket only (server/s4reception.h).
//
// The table takes its own lock: the socket layer unbinds sockets from its
// threads, the rest runs on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "users/m4slot.h"

using socket_ref = int32_t;

enum SlotUsage : int32_t {
  kSlotFree = 0,
  kSlotNormal = 1,
  kSlotSingle = 2,
  kSlotHttp = 3,
  kSlotDuringLogin = 4,
  kSlotClient = 5,
  kSlotSystem = 6,
};

constexpr int kMaxSlots = 500;
constexpr m4_slot_id kFirstSlotId = 4242816;
constexpr int kSlotTokenBytes = 32;
// Capacities of the text fields (bytes; longer texts are cut on a UTF-8
// character boundary).
constexpr int kSlotMachineIPCap = 21;
constexpr int kSlotDeviceCodeCap = 64;
constexpr int kSlotMachineNameCap = 20;
constexpr int kSlotSignCap = 20;

// The slot table and the session index, made empty.
void InitSlotTable();
// A new slot (usage free, socket -1, no session, no deadline); -1 when
// kMaxSlots slots exist.
m4_slot_id FreeClientSlot();
// The server's own slot (usage system, a session id); made once.
m4_slot_id SystemSlot();
int SlotCount();
int NormalSlotCount();
// The usage; free (0) for a missing slot.
int32_t SlotUsage(m4_slot_id slot);
// Changes the usage; free ends the slot (above). False when the end was
// refused (the system slot) or the slot is missing.
bool SetSlotUsage(m4_slot_id slot, int32_t usage);
// The usage's name in the slot log ("unknown" for other values).
const char* SlotUsageName(int32_t usage);

// A new session id: random, 31 bits, non-zero, used by no slot.
int32_t NewSessionId();
// Sets the session id and moves the slot in the session index; who names
// the caller in the slot log.
void SetSlotSessionId(m4_slot_id slot, int32_t session, const char* who);

socket_ref SlotSocket(m4_slot_id slot);
int SlotsWithSocket(socket_ref socket);
int16_t SlotCompany(m4_slot_id slot);
void SetSlotCompany(m4_slot_id slot, int16_t company);

// Web slots: the magic number that pages pass as "sessionid" and the
// identifier (20 bytes, all zero for none) of the web session the slot was
// logged in from.
void SetSlotWebIdentity(m4_slot_id slot, int32_t magic, const unsigned char* uuid);
int32_t SlotWebMagic(m4_slot_id slot);
// The session id of the first slot whose magic number (non-zero) or web
// session identifier (not all zero) matches, or with both set, of one
// that matches both; -1 when none.
int32_t FindWebSlotSession(int32_t magic, const unsigned char* uuid, bool both);
bool WebMagicInUse(int32_t magic);

// Marks the slot used now; the milliseconds since.
void TouchSlot(m4_slot_id slot);
int64_t SlotIdleTicks(m4_slot_id slot);

// Text fields, cut to their capacity.
void SetSlotMachineIPC(m4_slot_id slot, const char* text);
std::string SlotMachineIP(m4_slot_id slot);
void SetSlotDeviceCode(m4_slot_id slot, const char* text, int length);
std::string SlotDeviceCode(m4_slot_id slot);
void SetSlotMachineName(m4_slot_id slot, const char* text, int length);
std::string SlotMachineName(m4_slot_id slot);
// The user's sign (empty: nobody logged in).
void SetSlotSign(m4_slot_id slot, const char* sign);
// The real peer address of the slot's connection (no port), as the socket
// layer saw it: the per-address limits count by it.
void SetSlotPeer(m4_slot_id slot, const std::string& peer);
std::string SlotPeer(m4_slot_id slot);

// Time-out deadline on the millisecond clock (MillisecondsSinceStart);
// -1 none.
void SetSlotDeadline(m4_slot_id slot, int64_t ms);
int64_t SlotDeadline(m4_slot_id slot);
// The slots whose deadline is set and not later than now.
std::vector<m4_slot_id> SlotsPastDeadline(int64_t now);

// The re-attach token of a registration (kSlotTokenBytes bytes).
void SetSlotToken(m4_slot_id slot, const unsigned char* token);
// Whether the bytes equal the slot's token (compared in constant time);
// false for a slot without one.
bool SlotTokenMatches(m4_slot_id slot, const unsigned char* token);

// Slots in usage duringlogin, all (peer empty) or from the peer address.
int DuringLoginSlots(const std::string& peer);

// The slot log line: "slot N: text" at verbosity 0.
void LogSlot(m4_slot_id slot, const char* text);

// The current user's sign (at most 20 characters) as a C string; empty
// without a session.
void SetUserSign(char* sign);
// Whether the user of the company (a client company of a server) has
// logged in; false without sessions.
bool CompanyUserLoggedIn(int company);

// ---- The login's fields (users/u4login) ----

// One access row: what kind of name (1 module, 2 register, 3 setting,
// 4 report, 5 document, 6 export, 7 import, 8 maintenance, 9 action),
// the name (empty: every name of the kind) and the level (1 full ... 5
// none).
struct SlotAccessRow {
  int16_t type = 0;
  std::string name;
  int16_t level = 1;
};
// A session's access record, built once at login.
struct SlotAccessRec {
  std::string code;          // the first group's code
  int16_t defaultLevel = 1;  // for names no row names
  bool modulesClosed = false;
  std::vector<SlotAccessRow> rows;
};
void SetSlotAccess(m4_slot_id slot, std::shared_ptr<const SlotAccessRec> access);
// Null: no access record (no login, or full access before users exist).
std::shared_ptr<const SlotAccessRec> SlotAccess(m4_slot_id slot);
// Customer code and sales group (cut to 20 bytes), user language (5),
// limited-access mode (0 none, 1 own records, 2 own sales group).
void SetSlotUserFields(m4_slot_id slot, const char* custCode, const char* salesGroup, const char* lang,
                       int16_t limitedAccess);
std::string SlotUserLang(m4_slot_id slot);
// The slot's last numbers of the number series, one per series: order,
// shipment, invoice, purchase, payment, transaction, purchase invoice,
// outgoing payment, cash in, cash out, cash invoice, two further ones,
// cash register, purchase order. Set at every login attempt from the
// defaults of "SRBlock", then on acceptance from the user's own
// (users/u4login.cpp).
constexpr int kSlotLastNumbers = 15;
struct SlotLastNumbers {
  int32_t value[kSlotLastNumbers] = {};
};
void SetSlotLastNumbers(m4_slot_id slot, const SlotLastNumbers& numbers);
SlotLastNumbers GetSlotLastNumbers(m4_slot_id slot);
// What the client told about itself at registration. The texts are cut
// to kSlotClientTextCap bytes on a UTF-8 boundary; a slot that was never
// registered reads the defaults.
constexpr int kSlotClientTextCap = 60;
struct SlotClientInfo {
  int16_t clientMode = 0;      // -1 for the version-independent form
  std::string terminal;        // "TerminalID"
  std::string branch;          // "BranchID"
  int32_t clientType = 0;
  int32_t osNumber = -1;
  int32_t programType = 0;
  std::string osText;          // operating-system name and version
};
void SetSlotClientInfo(m4_slot_id slot, const SlotClientInfo& info);
SlotClientInfo GetSlotClientInfo(m4_slot_id slot);
// The package archive filtered for the slot's client: later package
// requests of the slot for the base archive read the filtered one. Empty
// texts: none.
void SetSlotPackagePaths(m4_slot_id slot, const std::string& base, const std::string& filtered);
// The slot's filtered archive when its base archive is the path; empty
// otherwise.
std::string SlotFilteredPackage(m4_slot_id slot, const std::string& base);
// The user's location (cut to 10 bytes) and current own contact (20).
void SetSlotPlace(m4_slot_id slot, const char* location, const char* ownContact);
std::string SlotLocation(m4_slot_id slot);
std::string SlotOwnContact(m4_slot_id slot);
int16_t SlotLimitedAccess(m4_slot_id slot);
std::string SlotSalesGroup(m4_slot_id slot);
std::string SlotCustCode(m4_slot_id slot);
// The logged-in user's code (the sign); empty before a login.
std::string SlotUserCode(m4_slot_id slot);

// The pending challenge of a login in progress (the salt answer of 2022):
// at most one per slot, used once.
struct SlotLoginChallenge {
  std::string user;         // the login name it was given for
  std::string cnonce;       // the client's nonce
  std::string snonce;       // cnonce followed by the server's random part
  int64_t expires = 0;      // MillisecondsSinceStart
  std::string upgradeSalt;  // offered to a legacy user's client
  int32_t upgradeCost = 0;
  bool upgradeAllowed = false;  // set after a legacy login succeeded
};
void SetSlotChallenge(m4_slot_id slot, const SlotLoginChallenge& challenge);
// The pending challenge, removed; false when none.
bool TakeSlotChallenge(m4_slot_id slot, SlotLoginChallenge* out);

class hstring;
// Sends a server message to the slot's connection; false without a
// sender or a connection.
bool SendServerMessageToSlot(m4_slot_id slot, int16_t kind, const hstring& body);
// Every slot of the table.
std::vector<m4_slot_id> AllSlots();
