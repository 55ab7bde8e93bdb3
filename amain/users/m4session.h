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

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/inthash.h"
#include "base/m4slot.h"
#include "values/m4date.h"

using socket_ref = int32_t;

enum slot_usage : int32_t {
  kSlotFree = 0,
  kSlotNormal = 1,
  kSlotSingle = 2,
  kSlotHttp = 3,
  kSlotDuringLogin = 4,
  kSlotClient = 5,
  kSlotSystem = 6,
};

constexpr int kMaxSlots = 500;
// How long a registered connection may stay in its login (usage
// duringlogin): after its registration, or after its user logged off and
// kept the connection.
constexpr int64_t kLoginDeadlineMs = 120000;
constexpr m4_slot_id kFirstSlotId = 4242816;
constexpr int kSlotTokenBytes = 32;
// Capacities of the text fields (bytes; longer texts are cut on a UTF-8
// character boundary).
constexpr int kSlotMachineIPCap = 21;
constexpr int kSlotDeviceCodeCap = 64;
constexpr int kSlotMachineNameCap = 20;
constexpr int kSlotSignCap = 20;

// The text cut to cap bytes without splitting a UTF-8 sequence.
std::string CutSlotText(const std::string& text, int cap);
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
// that matches both; -1 when none. The system slot is never found.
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
// The login that gives way when the logins of all addresses together are
// at their cap: of the address holding the most slots in their login, when
// that is more than `than`, the one registered first; -1 none.
m4_slot_id DuringLoginSlotToEnd(int than);

// The slot log line: "slot N: text" at verbosity 0.
void log_slot(m4_slot_id slot, const char* text);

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
  std::string blockAccs;     // the first group's blocked-account ranges
  std::vector<SlotAccessRow> rows;
};
void SetSlotAccess(m4_slot_id slot, std::shared_ptr<const SlotAccessRec> access);
// Null: no access record (no login, or full access before users exist).
// Each thread keeps its last answer until the table's slots or views
// change: a question after a change sees it.
std::shared_ptr<const SlotAccessRec> SlotAccess(m4_slot_id slot);
// SlotAccess without the copy: the view stays valid on this thread until
// its next SlotAccess or SlotAccessHere (the thread holds it till then).
const SlotAccessRec* SlotAccessHere(m4_slot_id slot);
// The access view of this program's own session: the login of a
// single-user program, or of a client at its server, whose main thread
// works without a session slot. Null: none (full access).
void SetOwnSessionAccess(std::shared_ptr<const SlotAccessRec> access);
std::shared_ptr<const SlotAccessRec> OwnSessionAccess();
// A login's access view: into the slot, or, without one, into the
// program's own session.
void SetSessionAccess(m4_slot_id slot, std::shared_ptr<const SlotAccessRec> access);
// The sales group (cut to 10 bytes). The other user fields of a login
// (customer code, language, limited access) are written through
// AppSlotArrForSlotId.
void SetSlotSalesGroup(m4_slot_id slot, const std::string& group);
// What the user's record held of his password when the slot logged in
// (an opaque text that a later check compares).
void SetSlotLoginStamp(m4_slot_id slot, const std::string& stamp);
std::string SlotLoginStamp(m4_slot_id slot);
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
// registered reads the defaults (0, client mode -1, empty texts).
constexpr int kSlotClientTextCap = 60;
void SetSlotClientType(m4_slot_id slot, int32_t type);
int32_t SlotClientType(m4_slot_id slot);
void SetSlotClientOS(m4_slot_id slot, int32_t os);
int32_t SlotClientOS(m4_slot_id slot);
// The client's program type, kept in 16 bits.
void SetSlotClientProg(m4_slot_id slot, int32_t prog);
int16_t SlotClientProg(m4_slot_id slot);
// The operating system's name and version.
void SetSlotClientOSVersion(m4_slot_id slot, const std::string& text);
std::string SlotClientOSVersion(m4_slot_id slot);
// Where the client's print jobs are printed (-1 the version-independent
// form).
void SetSlotClientMode(m4_slot_id slot, int32_t mode);
int32_t SlotClientMode(m4_slot_id slot);
// "TerminalID" and "BranchID" of the registration.
void SetSlotTerminalID(m4_slot_id slot, const std::string& text);
std::string SlotTerminalID(m4_slot_id slot);
void SetSlotBranchID(m4_slot_id slot, const std::string& text);
std::string SlotBranchID(m4_slot_id slot);
// The package archive the slot's client asked for (base) and the
// filtered one served in its place. Paths are kept whole up to
// kSlotPathCap bytes: a cut base path would no longer match and the
// unfiltered archive would be served. Empty texts: none.
constexpr int kSlotPathCap = 4096;
void SetSlotBaseQa(m4_slot_id slot, const std::string& path);
std::string SlotBaseQa(m4_slot_id slot);
void SetSlotFilteredQa(m4_slot_id slot, const std::string& path);
std::string SlotFilteredQa(m4_slot_id slot);
// The user's location (cut to 10 bytes) and current own contact (20).
void SetSlotPlace(m4_slot_id slot, const char* location, const char* ownContact);
std::string SlotLocation(m4_slot_id slot);
std::string SlotOwnContact(m4_slot_id slot);
int16_t SlotLimitedAccess(m4_slot_id slot);
std::string SlotSalesGroup(m4_slot_id slot);
std::string SlotCustCode(m4_slot_id slot);
// The logged-in user's code (the sign); empty before a login.
std::string SlotUser(m4_slot_id slot);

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
// The logged-in slots whose client is not of the given type, read in one
// walk under the table's lock.
std::vector<m4_slot_id> NormalSlotsExceptClientType(int32_t type);
// The sockets of those slots (the slots without one left out) into *out,
// which is cleared first: a push to every one of them takes the table's
// lock once and allocates nothing once *out has its room.
void NormalSocketsExceptClientType(int32_t type, std::vector<socket_ref>* out);
// Sends a server message to the socket through the registered sender;
// false when there is no sender or no socket.
bool SendServerMessageToSocket(socket_ref socket, int16_t kind, const hstring& body);

// ---- The slot record, its views, walks and look-ups ----

struct glExecAreasType;
struct DataBaseVersionType;

// One slot. Text fields hold at most their capacity (cut on a UTF-8
// boundary by the setters).
struct slot_record {
  int32_t usage = kSlotFree;
  int32_t session = -1;
  int32_t requestLevel = 0;         // access class (0..4) of the running request
  uint8_t connectionStatus = 0;     // 1 once the registration is complete
  std::string machineIP;            // 21; "OPENTCPIP" for the line-command connection
  std::string deviceCode;           // 64
  void* syncRequests = nullptr;     // pending synchronisation requests
  int32_t syncPollTime = 0;
  int32_t syncSendsInFlight = 0;
  uint8_t syncProgressChanged = 0;
  glExecAreasType* execArea = nullptr;
  std::string machineName;          // 20: the machine code
  int16_t company = 0;
  int32_t clientMode = -1;
  DataBaseVersionType* dbVersion = nullptr;
  int32_t mailboxNo = 0;            // -1 after a log-off
  std::string mailboxCode;          // 40
  std::string mailboxName;          // 120
  int16_t newMailCount = 0;
  uint8_t mailboxClosed = 0;
  uint8_t urgentNewMail = 0;
  m4date regDate{};
  M4TimeRec regTime{};
  m4date lastUseDate{};
  M4TimeRec lastUseTime{};
  int16_t singleFunctions = 0;
  int32_t webSessionNo = 0;
  int16_t userType = 0;
  int16_t touchScreen = 0;
  socket_ref socket = -1;
  int64_t lastTouch = 0;
  int32_t clientType = 0;
  int32_t clientOS = 0;
  std::string sipCode;              // 61
  std::string phoneCode;            // 61
  int16_t clientProg = 0;
  std::array<uint8_t, 20> webSessionId{};  // a web session identifier, 20 bytes
  std::string terminal, branch;     // 60 each
  std::string sipUserCode;          // 121
  SlotLastNumbers lastNumbers;
  std::string ownContact;           // 20
  std::string sign;                 // 20: the user code
  std::string location;             // 10
  int16_t limitedAccess = 0;
  std::string salesGroup;           // 10
  std::string custCode;             // 20
  std::string userLang;             // 5
  std::shared_ptr<const SlotAccessRec> access;  // the access view
  std::string loginStamp;           // the user's password fields at the login
  std::string ssoSession;           // 63
  int64_t deadline = -1;
  std::string clientOSVersion;      // 60
  std::string packageBase, packageFiltered;
  // Kept by this program beyond the fields above.
  std::string peer;
  bool hasToken = false;
  unsigned char token[kSlotTokenBytes] = {};
  bool hasChallenge = false;
  SlotLoginChallenge challenge;
};

// Raises the table's change count; REQUIRES: the table's lock.
void NoteSlotTableChange();
// A slot's record held under the table's lock (the lock is recursive: the
// holder may call the other slot operations on its thread). Null for a
// missing or negative slot. Keep it short-lived, and never release the
// slot it names while holding it. Its holder may write the record:
// letting go of it counts as a change of the table.
class SlotArr {
 public:
  SlotArr() = default;
  SlotArr(std::unique_lock<std::recursive_mutex> lock, slot_record* record)
      : lock_(std::move(lock)), record_(record) {}
  SlotArr(SlotArr&& other) noexcept : lock_(std::move(other.lock_)), record_(other.record_) {
    other.record_ = nullptr;
  }
  SlotArr& operator=(SlotArr&& other) noexcept {
    if (this != &other) {
      Release();
      lock_ = std::move(other.lock_);
      record_ = other.record_;
      other.record_ = nullptr;
    }
    return *this;
  }
  ~SlotArr() { Release(); }
  explicit operator bool() const { return record_ != nullptr; }
  slot_record* operator->() const { return record_; }
  slot_record& operator*() const { return *record_; }
  slot_record* get() const { return record_; }

 private:
  void Release() {
    if (record_ && lock_.owns_lock()) NoteSlotTableChange();
    if (lock_.owns_lock()) lock_.unlock();
    record_ = nullptr;
  }
  std::unique_lock<std::recursive_mutex> lock_;
  slot_record* record_ = nullptr;
};
// One look-up under three names: the common, connection and user-data
// views of a slot.
SlotArr SlotArrForSlotId(const m4_slot_id& slot);
SlotArr clArrForSlotId(const m4_slot_id& slot);
SlotArr AppSlotArrForSlotId(const m4_slot_id& slot);

// Walks in slot-number order. FirstSlotId starts one (-1: empty table).
// NextSlotId moves the number to the next slot (-1 at the end) and answers
// its record; an iterator not yet placed is first placed at the given
// number, and when that slot is gone the walk starts at the first slot.
// A slot released during the walk is never read: the step goes on from
// its number. NextSlotId2 steps from the iterator's own position.
m4_slot_id FirstSlotId(hash_iterator* it);
SlotArr NextSlotId(m4_slot_id& slot, hash_iterator* it);
SlotArr NextSlotId2(m4_slot_id& slot, hash_iterator* it);

// Resets the connection fields of the slot: usage free (the record stays
// in the table), no session, socket, database version, mailbox, SIP code,
// web session or package paths, client mode -1, sync fields 0. A list
// of sync requests still held is not released here.
void InitializeSlot(const m4_slot_id& slot);
// The application's part of clearing a slot: the slot's own execution
// area (if any) is disposed and freed, and its user data is blank again
// (no access view, user code, own contact, location, sales group,
// customer, language or last numbers; limited access 0). The slot's end
// and the reset of the table clear their slots this way.
void AppClearSlot(const m4_slot_id& slot);
// Every slot initialized in place and the session index emptied.
void ResetSlotTable();

// Sets the session number without the session index: FindSlot does not
// find the slot under it.
void SimpleSetSlotSessionId(const m4_slot_id& slot, int32_t session);
// The current slot's session number; -1 without a slot.
int32_t CurSlotSessionId();

// The calling thread's current slot.
void SetCurrentSlot(const m4_slot_id& slot);
// The current slot's access view; on a thread without a slot, the
// program's own session's.
std::shared_ptr<const SlotAccessRec> CurSlotAccess();
// The current slot's user code; empty without a slot or login.
std::string CurSlotUser();
std::string CurSlotSIPCode();
std::string CurSlotPhoneCode();
std::string CurSlotMailboxName();
std::string CurSlotMailboxCode();
bool CurSlotMailboxClosed();

// Look-ups: the first match in walk order.
// A normal or single slot whose user code is the sign; -1 none.
m4_slot_id FindSlotFromSign(const std::string& sign);
// That slot's session number; 0 none.
int32_t FindSessionFromSign(const std::string& sign);
// Session of the first slot in use with the (non-empty) SIP code, phone
// code or customer code; -1 for an empty code or no match.
int32_t FindSessionFromSIPCode(const std::string& code);
int32_t FindSessionFromPhoneCode(const std::string& code);
int32_t FindSessionFromCustCode(const std::string& code);
// The address's part before its last "@" against the SIP user codes; -1
// for an empty address, one without "@", or no match.
int32_t FindSessionFromSIPUserCode(const std::string& address);
// A call party's session: by SIP code, else by phone code, else by SIP
// user code (the three look-ups above in that order, in one walk).
int32_t FindSessionFromPartyCode(const std::string& party);
// Both parties of a call in the same walk: *sessionA and *sessionB as
// FindSessionFromPartyCode gives them.
void FindSessionsFromPartyCodes(const std::string& a, const std::string& b, int32_t* sessionA, int32_t* sessionB);
// Whether any slot in use has a code a call party can match: without one
// every party's session is -1 (one look at the table's state).
bool AnyCallPartySession();
// The first slot whose machine code is the code; -1 none (also for an
// empty code).
m4_slot_id FirstSlotWithMachineCode(const std::string& code);

// Does nothing (a timing hook).
void LogSlotTimer(const m4_slot_id& slot, const char* text);

// Field accessors: setters ignore a missing slot, getters answer the
// blank value for one.
void SetSlotAC(const m4_slot_id& slot, int32_t level);
int32_t SlotAC(const m4_slot_id& slot);
void SetSlotConnectionStatus(const m4_slot_id& slot, unsigned char status);
void SetSlotMachineIP(const m4_slot_id& slot, const std::string& text);
int32_t SlotMailboxNo(const m4_slot_id& slot);  // -1 missing
void SetSlotMailboxNo(const m4_slot_id& slot, int32_t number);
// The current thread's slot's mailbox number; -1 without one.
int32_t GetCurMailBoxNr();
std::string SlotMailboxCode(const m4_slot_id& slot);
void SetSlotMailboxCode(const m4_slot_id& slot, const std::string& code);
std::string SlotMailboxName(const m4_slot_id& slot);
void SetSlotMailboxName(const m4_slot_id& slot, const std::string& name);
void SetSlotMailboxClosed(const m4_slot_id& slot, unsigned char closed);
int16_t SlotSingleFunctions(const m4_slot_id& slot);
void SetSlotSingleFunctions(const m4_slot_id& slot, int16_t value);
int16_t SlotUserType(const m4_slot_id& slot);
void SetSlotUserType(const m4_slot_id& slot, int16_t type);
void SetSlotSIPCode(const m4_slot_id& slot, const std::string& code);
void SetSlotPhoneCode(const m4_slot_id& slot, const std::string& code);
void SetSlotSIPUserCode(const m4_slot_id& slot, const std::string& code);
// Mails delivered since the client was last told, and whether one is
// urgent.
void SetSlotNewMail(const m4_slot_id& slot, int16_t count, bool urgent);
// Registration stamp (server date and time of day), set at registration.
void StampSlotRegistration(const m4_slot_id& slot);
// The slot's last-use date and time of day (TouchSlot).
void SlotLastUse(const m4_slot_id& slot, m4date* date, M4TimeRec* time);
