// The Asterisk manager link: one connection per exchange host and port
// (socket kind 19) made from the "PBXConnectionVc" records of an Asterisk
// kind. The link logs in by challenge (MD5 of the challenge and the
// secret); the plain secret is sent only when the exchange refuses the
// challenge and the link is to a loopback address or the setting
// --ami-plain-login allows it, or the link speaks TLS. A "PBXHost" of
// the form "tls://name" makes the link speak TLS, the exchange's
// certificate and name verified as all outgoing TLS is (the switch
// "EnNoTlsVerify" turns that off; a plain password then needs the
// loopback or the setting again). It pings every 30 seconds, reconnects a
// link that closed, stopped answering or could not be made (60 seconds
// after the attempt),
// cuts the exchange's byte stream into messages and follows the calls it
// reports (phone/p4aststream, phone/p4astcalls), and sends the actions of
// scripts and users.
//
// Actions: "Name: value" lines ended CR LF, an "ActionID: n" line and an
// empty line. ActionIDs count per connection from 1 and wrap from 32767 to
// 1; an action waits for its response at most 120 seconds, and a
// reconnection forgets every waiting action. A value holding CR, LF or NUL
// refuses its action (logged). The manager password never reaches a log.
//
// Everything runs on the main thread except the script built-ins (any
// thread that runs a script): the connection list and the waiting actions
// are guarded by one mutex.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/m4thread.h"
#include "base/wordbytes.h"
#include "phone/p4callerid.h"

class record;

// A text of at most N bytes held where it is declared: a channel record
// keeps its texts in place, so that making one allocates nothing. A longer
// text is cut to N bytes.
template <size_t N>
class AstText {
  static_assert(N < 256, "the length is one byte");

 public:
  std::string_view view() const { return std::string_view(bytes_, size_); }
  operator std::string_view() const { return view(); }
  std::string str() const { return std::string(bytes_, size_); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  char operator[](size_t i) const { return bytes_[i]; }
  void clear() { size_ = 0; }
  void assign(std::string_view text) {
    size_ = 0;
    append(text);
  }
  void append(std::string_view text) {
    const size_t n = text.size() < N - size_ ? text.size() : N - size_;
    wordbytes::copy_short(bytes_ + size_, text.data(), n);
    size_ = uint8_t(size_ + n);
  }
  friend bool operator==(const AstText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const AstText& a, const AstText& b) { return a.view() == b.view(); }

 private:
  uint8_t size_ = 0;
  char bytes_[N];  // only the first size_ bytes are set
};

// The texts few channels set: the dialled extension and dial string, the
// queue joined. A channel record holds them apart (AstCallTable::Extra),
// so that the many records without them stay small.
struct AstCallExtra {
  AstText<29> exten;
  AstText<29> dialstring;
  AstText<79> queuetext, queuename;
};

// One followed channel of a connection; the widths are the texts' most
// characters. The texts every record sets come first, so that making one
// writes one stretch of memory; the record holds no heap memory.
struct AstCall {
  AstCall* bridge_from = nullptr;
  AstCall* bridge_to = nullptr;
  AstCall* dial_from = nullptr;
  AstCall* dial_to = nullptr;
  // The channel table's age order (the stored records only): the next
  // older and newer record; a free record of the pool is chained by newer.
  AstCall* older = nullptr;
  AstCall* newer = nullptr;
  uint64_t seq = 0;       // the order of the record's place (kept when replaced)
  uint32_t place = 0;     // the record's index in its connection's pool
  uint32_t extra = 0;     // its rarer texts' index in the table + 1; 0: none
  uint32_t hash = 0;      // the Uniqueid's hash (the index's slot holds it too)
  bool bridged = false, dialling = false, queued = false;
  AstText<49> uniqueid;
  AstText<79> channel;
  AstText<79> number;
  AstText<14> state;
  AstText<79> peerchannel;  // the bridge partner when last published
};

// An action sent that waits for its response.
struct AstPending {
  int16_t id = 0;
  int32_t kind = 0;
  uint32_t sentMs = 0;
};

// Kinds of waiting actions.
enum : int32_t {
  kAstLogin = 1,
  kAstOriginate = 2,
  kAstRedirect = 5,
  kAstHangup = 7,
  kAstCommand = 8,
  kAstQueueStatus = 9,
  kAstPing = 10,
  kAstPeers = 11,
  kAstChallenge = 12,
};

// The channel table of a connection: the records in one pool of blocks
// that never move (a record's address stays while it is stored; free
// records are reused), an open-addressing index by the Uniqueid's hash
// (eight bytes a slot: the hash's low half and the record's place, the
// record's own Uniqueid confirms a match), and the age order.
class AstCallTable {
 public:
  AstCallTable() = default;
  AstCallTable(const AstCallTable&) = delete;
  AstCallTable& operator=(const AstCallTable&) = delete;
  // The record of the Uniqueid; null when there is none.
  AstCall* Find(std::string_view uniqueid) const;
  // A new empty record of the Uniqueid, which the table does not hold
  // yet, stored as the newest.
  AstCall* Add(std::string_view uniqueid);
  // The record of the Uniqueid, or a new empty one stored as the newest
  // (*added tells which): one hash and one probe for both.
  AstCall* FindOrAdd(std::string_view uniqueid, bool* added);
  // Takes the stored record out of the index and the age order and
  // frees it (it is not to be used after).
  void Remove(AstCall* call);
  // The same record made empty again and the newest (its Uniqueid and
  // place stay).
  void Renew(AstCall* call);
  // The stored record's rarer texts: empty ones while it has none.
  const AstCallExtra& Extra(const AstCall* call) const {
    static const AstCallExtra kNone{};
    return call->extra ? extras_[call->extra - 1] : kNone;
  }
  // The same, made (empty) when the record has none; valid until the next
  // record's are made.
  AstCallExtra& MakeExtra(AstCall* call);
  void Clear();
  size_t size() const { return count_; }
  AstCall* oldest() const { return oldest_; }
  AstCall* newest() const { return newest_; }

 private:
  static constexpr size_t kBlock = 1024;  // records a pool block holds
  struct Slot {
    uint32_t hash = 0;
    uint32_t place = 0;  // the record's index + 1; 0: a free slot
  };
  AstCall* At(uint32_t place) const { return blocks_[place / kBlock].get() + place % kBlock; }
  size_t Probe(std::string_view uniqueid, uint32_t hash) const;  // the slot found, or its free slot
  void Grow();  // doubles the index when one more record would fill it past a quarter
  AstCall* Make(std::string_view uniqueid, uint32_t hash, size_t slot);  // stores a new record there
  void Put(Slot slot);
  void AppendAge(AstCall* call);
  void DropExtra(AstCall* call);
  void UnlinkAge(AstCall* call);
  struct BlockFree {
    void operator()(AstCall* block) const;
  };
  std::vector<std::unique_ptr<AstCall, BlockFree>> blocks_;
  uint32_t made_ = 0;         // records made in the pool so far
  AstCall* free_ = nullptr;   // freed records, chained by newer
  // The records' rarer texts (at most one each) and the free ones.
  std::vector<AstCallExtra> extras_;
  std::vector<uint32_t> freeExtras_;
  // A power of two, at most a quarter used: a look-up's run of taken
  // slots stays short (eight bytes a slot: 4 MB for a full table).
  std::vector<Slot> slots_;
  size_t count_ = 0;
  AstCall* oldest_ = nullptr;
  AstCall* newest_ = nullptr;
  uint64_t nextSeq_ = 1;
};
constexpr size_t kAstMaxChannels = 100000;
constexpr size_t kAstMaxMessage = 64 * 1024;

struct ast_data {
  socket_ref sockidx = -1;
  bool loggedin = false;
  int16_t actioncount = 0;
  std::list<AstPending> pending;
  std::string inbuf;  // the start of a message not yet whole
  std::string host;   // "PBXHost" without its "tls://"
  int port = 0;
  bool tls = false;   // "PBXHost" began "tls://"

  std::string intprefix, extlineprefix;
  // The four dialling settings cut to their widths, made when they
  // are read (AstSetDialSettings), for the identification of each number.
  DialSettings dial;
  AstCallTable calls;  // the followed channels (at most kAstMaxChannels)
  std::string oldchanname, oldchanstate, oldchannumber;
  std::vector<std::string> rules;
  int32_t pbxtype = 0;
  bool ruleflag = false;
  bool lost = false;
  uint32_t connecttime = 0, pingtime = 0, pongtime = 0;
  std::string code;
  // The login's credentials (the secret is never logged) and its state.
  std::string user, secret;
  bool plainWarned = false;
  // Originates per extension in the last minute (toll-fraud bound).
  std::map<std::string, std::deque<uint32_t>> originates;
};

// The "PBXConnectionVc" record of the code; false when there is none.
bool ReadAsteriskPbx(const std::string& code, record& pbx);
// The codes of the open connection records of an Asterisk kind, in key
// order.
std::vector<std::string> OpenAsteriskPbxCodes();

// The connections in order (main thread; tests read them).
std::list<std::unique_ptr<ast_data>>& AsteriskConnections();

// Finds or makes the connection of a "PBXConnectionVc" record and logs in;
// never null.
ast_data* ConnectToAst(const record& pbx);
void LoadAsteriskRules(const record& pbx, ast_data* astdatap);
// Keep-alive and reconnection of every connection (the idle task
// "ASTERISK", every 30 seconds).
void PollAsterisk();
// A kind-19 socket closed.
void CloseAsteriskSocket(socket_ref socket);
bool IsConnectedToAsterisk();
// Starts the exchange links: a connection for every open
// "PBXConnectionVc" record of an Asterisk kind.
void SIPServerInit();

// Script commands: restart (mode 0 when convenient, 1 gracefully, 2 now),
// configuration reload, any allowed manager action (its lines, each ended
// CR LF, first "Action: ...", no empty line, no ActionID), the recording of
// a call. False when nothing was sent (logged).
bool RestartAsterisk(const std::string& code, int16_t mode);
bool ReloadAsteriskConfig(const std::string& code, const std::string& module);
bool AsteriskManagerAction(const record& pbx, const std::string& text);
bool StartAsteriskCallRecording(const record& pbx, const std::string& callId);

// The manager actions a script may send (--ami-actions=, comma-separated;
// a default list of read-only and queue actions without it).
bool AsteriskActionAllowed(const std::string& name);

// Sends an action's lines (each ended CR LF) with the next ActionID and
// registers the waiting action; tag (may be empty) follows the ActionID
// after ":". False when the connection has no socket or a line breaks the
// "Name: value" form (logged).
bool AstSendAction(ast_data* astdatap, const std::string& lines, int32_t kind, const std::string& tag = "");
// True when a value may go into an action line (no CR, LF or NUL); logs
// the refusal otherwise.
bool AstValueAllowed(const std::string& value, const char* what);
// The first connection (of the host when host is given, a "PBXHost" text
// with or without "tls://"); null when none.
ast_data* FindAstConnection(const std::string& host);
// The host name of a "PBXHost" text; *tls set when it began "tls://".
std::string AstHostName(const std::string& pbxHost, bool* tls = nullptr);
ast_data* FindAstConnectionByCode(const std::string& code);

// The response handling of a whole message that begins "Response: ".
void HandleAstResponse(ast_data* astdatap, const std::string& message);

// Helpers of the link's files: a text cut to n bytes; a text as a log line
// may show it (control bytes become "?", at most n bytes); a log line at a
// verbosity level; the connection's dialling settings for identification.
std::string AstCut(const std::string& text, size_t n);
std::string AstShown(const std::string& text, size_t n = 80);
void AstLog(const std::string& text, int level);
const DialSettings& AstDialSettings(const ast_data* astdatap);
// Sets the connection's dialling settings (and their cut forms).
void AstSetDialSettings(ast_data* astdatap, const std::string& intPrefix, const std::string& countryCode,
                        const std::string& defAreaCode, const std::string& skipDigit);

// The millisecond clock of the link (tests set their own; null: the
// program's clock).
void SetAsteriskClock(uint32_t (*now)());
uint32_t AsteriskNow();
// The hook that lists the idle task "ASTERISK" (the start-up layer sets it).
void SetAsteriskTaskStarter(void (*start)());
// Forgets every connection (tests), closing their sockets.
void ClearAsteriskConnections();
