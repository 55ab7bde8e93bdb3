// Call items and the two call queues. Every telephone call this program
// hears about (a gateway client's report, the Asterisk manager link, the
// handset link, a script) is one call item. The server queue holds the
// items of the process that runs the exchange links; every change of one
// of them is pushed to the clients (phone/p4callnotify: Send_CallItem).
// The client queue holds what the phone window shows: the pushes of the
// server, and in the server process its own pushes too.
//
// An item is identified by its kind and one key: the name key for kind 1,
// the number key for kinds 3 and 8, the text key for the others. A final
// status (7, 8 or 10) removes a reported item.
//
// Call item on the wire (smCallItem and request 95; frozen): kind (32),
// caller number, caller name, recipient number, recipient name (strings),
// status (32), connected flag (boolean), number key (32), name key, text
// key, user text (strings), activity number (32), activity company (16).
//
// Both queues are bounded (10,000 items each; the oldest is dropped, with
// a log line at most once a second). Items are handed out by pointer and
// stay valid until the next change of their queue. Main thread only.
#pragma once

#include <cstdint>
#include <iterator>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/m4slot.h"

struct m4area;
struct mem_reader;

// What reported a call, and which key identifies it: the name key (1),
// the text key (2, 4, 5, 6, 7) or the number key (3, 8). Any other value
// has no key: a look-up with it finds nothing.
enum k4CallType : int32_t {
  kCallSkype = 1,          // a gateway's call by the call service's identifier
  kCallAsteriskLink = 2,   // the Asterisk link, by the exchange's call identifier
  kCallNumbered = 3,       // a gateway's call by number
  kCallHandset = 4,        // the handset link, by the user's code
  kCallScript = 5,         // a script, by the identifier it gives
  kCallTextKeyed = 6,      // no link of its own; no display text
  kCallOtherTextKeyed = 7, // no link of its own
  kCallOtherNumbered = 8,  // a gateway's call by number
};
// The status of a call. Seven display texts cover the twelve values.
enum k4CallStatus : int32_t {
  kCallConnectedIncoming = 1,  // the handset link's call to the user
  kCallConnectedOther = 2,
  kCallRingingHere = 3,        // ringing at the user; answer and reject act on it
  kCallRingingOther = 4,
  kCallConnected = 5,          // the connected-call hook runs on it
  kCallOnHold = 6,
  kCallUnanswered = 7,         // final
  kCallEnded = 8,              // final
  kCallStatusNine = 9,
  kCallFinished = 10,          // final
  kCallStatusEleven = 11,
  kCallRingingThere = 12,      // ringing at the other side (dialling)
};

// A field added here is also cleared where a queue reuses an item
// (CallQueue::ClearKeepingRoom).
struct CallItem {
  int32_t kind = 0;  // k4CallType; a report may carry any value
  std::string callerNumber, callerName, recipientNumber, recipientName;  // 64 bytes each
  std::string extraText;  // 64; the Asterisk link's, handed to the call hooks, never on the wire
  int32_t status = 0;  // k4CallStatus
  bool connected = false;  // the connected-call hook has run for the item
  std::string nameKey;     // 14 bytes (8 from a gateway)
  std::string textKey;
  int32_t numberKey = 0;
  // The Asterisk link's channels: raw first, second and third channel, then
  // the same three parsed to addresses; a flag per parsed channel taken.
  std::string channel[6];  // 64 each
  bool channelTaken[3] = {false, false, false};
  std::string userText;  // 42 bytes
  bool suppressed = false;  // queued while the same number was; never pushed
  int32_t activityNumber = -1;
  int16_t activityCompany = -1;
};

// An item as a queue holds it: the item and its chain of the items of the
// same key, in queue order.
struct QueuedCall : CallItem {
  std::list<QueuedCall>::iterator self;  // the item's own place in its queue
  QueuedCall* prevSame = nullptr;
  QueuedCall* nextSame = nullptr;
  uint64_t keyHash = 0;
  bool indexed = false;  // false for a kind without a key
};

// A call queue: the items in order and, once it holds more than a few,
// an index of them by kind and key, so that a look-up by key does not walk
// a long queue (a few items are walked faster than a key is hashed). An
// item's kind and keys are set before it joins (Append) and stay while it
// is queued.
class CallQueue {
 public:
  using Items = std::list<QueuedCall>;
  Items::iterator begin() { return items_.begin(); }
  Items::iterator end() { return items_.end(); }
  Items::const_iterator begin() const { return items_.begin(); }
  Items::const_iterator end() const { return items_.end(); }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  CallItem& front() { return items_.front(); }
  // The first item of the kind whose key matches (see
  // M4GetCallFromAnyQueue); null when none.
  QueuedCall* Find(int32_t kind, std::string_view key, int32_t numberKey);
  // A new item at the tail: fill sets its kind and keys (and more).
  template <typename Fill>
  CallItem& Append(Fill fill) {
    if (spare_.empty()) items_.emplace_back();
    else items_.splice(items_.end(), spare_, spare_.begin());
    changes_++;
    QueuedCall& fresh = items_.back();
    fresh.self = std::prev(items_.end());
    fill(static_cast<CallItem&>(fresh));
    if (indexed_) Index(fresh);
    else if (items_.size() > kIndexFrom) BuildIndex();
    return fresh;
  }
  void Erase(QueuedCall* item);
  void PopFront() { Erase(&items_.front()); }
  void Clear();
  // Counts the items joined and taken out: a holder of an item that ran a
  // script (which may change the queue) knows by it whether its item may
  // have gone.
  uint64_t Changes() const { return changes_; }

 private:
  struct Chain {
    QueuedCall* head = nullptr;
    QueuedCall* tail = nullptr;
  };
  static constexpr size_t kIndexFrom = 16;  // items walked without the index
  static constexpr size_t kSpare = 32;      // erased items kept for reuse
  void Index(QueuedCall& item);
  void BuildIndex();
  static void ClearKeepingRoom(QueuedCall& item);
  std::list<QueuedCall> items_;
  // Erased items, cleared, kept with their texts' room: an item that
  // joins takes one instead of being allocated.
  std::list<QueuedCall> spare_;
  bool indexed_ = false;
  uint64_t changes_ = 0;
  std::unordered_map<uint64_t, Chain> index_;  // by the hash of kind and key
};
CallQueue& ServerQueue();
CallQueue& ClientQueue();
// The most items a queue keeps.
constexpr size_t kMaxQueuedCalls = 10000;

// ---- Look-ups (null when nothing matches) ----

// The first item of the kind whose key matches: the name key (kind 1) or
// the text key (kinds 2, 4 to 7) against key, the number key (kinds 3, 8)
// against numberKey. With remove the item is unlinked and freed and the
// result is null.
CallItem* M4GetCallFromAnyQueue(CallQueue& queue, int32_t kind, std::string_view key, int32_t numberKey,
                                bool remove);
CallItem* M4GetCallFromQueue(int32_t kind, std::string_view key, bool remove);
CallItem* M4GetCallFromQueue(int32_t kind, int32_t numberKey, bool remove);
// The item after skipping n items of the kind whose caller or recipient
// number is number.
CallItem* M4GetCallByNumberFromQueue(int32_t kind, const std::string& number, int16_t n);
CallItem* M4GetCallByNumberFromClientQueue(int32_t kind, const std::string& number, int16_t n);
// The first item with both the kind and the status; removal as above.
CallItem* M4GetFirstCallFromQueue(int32_t kind, int32_t status, bool remove);
CallItem* M4GetFirstCallFromClientQueue(int32_t kind, int32_t status, bool remove);
int M4GetClientCallQueueLength();
// Item n of the client's queue (0 or less: the first); null past its end.
const CallItem* M4GetCallFromClientQueueByPos(int n);

// A new server item from the template's kind, status, caller number, text
// key and number key, appended at the tail. With check, the item is
// suppressed when an item of the same kind already holds the template's
// caller number as caller or recipient number.
CallItem* M4QueueCall(const CallItem& tmpl, bool check = false);
// The same for a template of only a kind and a text key (without a caller
// number nothing is suppressed, so there is nothing to check).
CallItem* M4QueueKeyedCall(int32_t kind, std::string_view textKey);

// Applies a report to a queue: a final status removes the item of its key
// (null); otherwise the item is found or appended and takes the report's
// numbers, names, user text and activity. An existing item keeps its keys
// and suppressed flag. A kind outside 1..8 changes nothing (null, logged).
CallItem* DoReceiveCallItem2(CallQueue& queue, const CallItem& report);
// A pushed call item for this program's phone window: applied to the
// client queue, the windows that show it are redrawn. The reading form
// refuses (false, logged) a malformed body or a kind outside 1..8.
void DoReceiveCallItem(const CallItem& report);
bool DoReceiveCallItem(mem_reader& body);
// Runs whenever the client queue changed (the window layer sets it).
extern void (*gClientCallQueueChanged)();
// While one is alive the windows showing the call queue hear of its
// changes once, when the outermost ends (one read of an exchange link may
// carry hundreds of events).
class CallQueueChangeBatch {
 public:
  CallQueueChangeBatch();
  ~CallQueueChangeBatch();
  CallQueueChangeBatch(const CallQueueChangeBatch&) = delete;
  CallQueueChangeBatch& operator=(const CallQueueChangeBatch&) = delete;
};

// Writes the item's wire form; reads one (false when the body does not
// read: texts are cut to their widths).
void WriteCallItem(m4area* out, const CallItem& item);
bool ReadCallItem(mem_reader& in, CallItem* item);

// A gateway's report (request 95). Only a registered gateway slot
// (gatewayKind 1 or 2) may report: others are logged and dropped (false).
// A kind outside 1..8 is logged and dropped (false). Kinds 3 and 8 get
// their numbers identified; a connected call (status 5) is logged as
// detected and runs the connected-call hook.
bool ServerReceiveCallItem(const CallItem& report, int16_t gatewayKind);
// A handset line's call: status 1, 3, 5, 8 or 12 of a call to or by the
// user (kind 4, keyed by the user's code).
void AddAndSendCall(m4_slot_id slot, const std::string& userCode, const std::string& number, int32_t kind,
                    int32_t status);
// A script's report (CALLSTATUS, ERICPOLSTATUS). Kinds 1, 3 and 8 take
// the identifier as their name key (14 bytes) or its number as their
// number key.
void CallStatusFromQSL(const std::string& identifier, int32_t status, const std::string& caller,
                       const std::string& recipient, int32_t kind, bool runHook);
// Plays the next line of "democall.txt" in the working folder into the
// client queue (the lines repeat).
void DemoCallStatusFromFile();

// The display texts of a kind and of a status (user-interface texts).
void CallStatusToString(int32_t status, std::string& out);
void CallTypeToString(int32_t type, std::string& out);

// The server queue in order (tests and the status rows); forgetting both.
std::vector<CallItem> ServerCallQueue();
void ClearServerCallQueue();
void ClearClientCallQueue();
