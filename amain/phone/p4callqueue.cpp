#include "phone/p4callqueue.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4log.h"
#include "base/wordbytes.h"
#include "defs/d8strings.h"
#include "files/f4log.h"
#include "links/l4phonecalls.h"
#include "net/s4listen.h"
#include "phone/p4callerid.h"
#include "phone/p4callnotify.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "wire/c4memreader.h"
#include "wire/c4writers.h"

void (*gClientCallQueueChanged)() = nullptr;

namespace {

CallQueue g_server;
CallQueue g_client;

// Where a text cut to width bytes ends without splitting a UTF-8
// character.
size_t CutEnd(const std::string& text, size_t width) {
  if (text.size() <= width) return text.size();
  size_t end = width;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) end--;
  return end;
}

std::string Cut(const std::string& text, size_t width) { return text.substr(0, CutEnd(text, width)); }

// The same cut assigned in place (the target keeps its room). A report
// mostly repeats what the item holds (often nothing): an equal text is
// left as it is.
[[gnu::always_inline]] inline void AssignCut(std::string& out, const std::string& text, size_t width) {
  const size_t n = text.size() <= width ? text.size() : CutEnd(text, width);
  if (out.size() == n && (n == 0 || std::memcmp(out.data(), text.data(), n) == 0)) return;
  // Emptied and appended: the texts never overlap, so the general
  // replacement's checks are not needed.
  out.clear();
  out.append(text.data(), n);
}

bool Final(int32_t status) { return status == kCallUnanswered || status == kCallEnded || status == kCallFinished; }
bool NumberKeyed(int32_t kind) { return kind == kCallNumbered || kind == kCallOtherNumbered; }

// A key compared where it lies (a key is some twenty bytes: a word at a
// time, with no call).
bool SameText(const std::string& text, std::string_view key) {
  return text.size() == key.size() && wordbytes::same_bytes(text.data(), key.data(), int(key.size()));
}

bool KeyMatches(const CallItem& item, int32_t kind, std::string_view key, int32_t numberKey) {
  if (item.kind != kind) return false;
  if (kind == kCallSkype) return item.nameKey == key;
  if (NumberKeyed(kind)) return item.numberKey == numberKey;
  if (kind >= kCallAsteriskLink && kind <= kCallOtherTextKeyed) return SameText(item.textKey, key);
  return false;
}

// The key that identifies an item of the kind (see KeyMatches); false for
// a kind without one.
bool KeyHash(int32_t kind, std::string_view key, int32_t numberKey, uint64_t* hash) {
  uint64_t h;
  if (NumberKeyed(kind)) h = std::hash<uint64_t>{}(uint64_t(uint32_t(numberKey)));
  else if (kind == kCallSkype || (kind >= kCallAsteriskLink && kind <= kCallOtherTextKeyed))
    h = std::hash<std::string_view>{}(key);
  else return false;
  *hash = h ^ (uint64_t(uint32_t(kind)) * 0x9E3779B97F4A7C15ull);
  return true;
}

std::string_view ItemKey(const CallItem& item) { return item.kind == kCallSkype ? item.nameKey : item.textKey; }

// Keeps a queue within its bound: the oldest items go, logged. A flood of
// new calls (an exchange or gateway that reports call after call) would
// write a line for each dropped one: at most one line a second is
// written for each queue, with the count of the drops held back since.
void Bound(CallQueue& queue) {
  static LinesPerKind lines;
  const int which = &queue == &g_server ? 0 : 1;
  while (queue.size() > kMaxQueuedCalls) {
    if (lines.Take(which)) {
      hstring line;
      line.copyc(("Call queue full: the oldest call (kind " + std::to_string(queue.front().kind) + ") was dropped").c_str());
      lines.CatHeldBack(line, which);
      LogText(line, kVerbSilent, nullptr);
    }
    queue.PopFront();
  }
}

CallItem* ByNumber(CallQueue& queue, int32_t kind, const std::string& number, int16_t n) {
  for (CallItem& item : queue) {
    if (item.kind != kind || (item.callerNumber != number && item.recipientNumber != number)) continue;
    if (n-- <= 0) return &item;
  }
  return nullptr;
}

CallItem* FirstByStatus(CallQueue& queue, int32_t kind, int32_t status, bool remove) {
  for (auto it = queue.begin(); it != queue.end(); ++it) {
    if (it->kind != kind || it->status != status) continue;
    if (!remove) return &*it;
    queue.Erase(&*it);
    return nullptr;
  }
  return nullptr;
}

int g_batches = 0;
bool g_changedInBatch = false;

void ClientChanged() {
  if (g_batches > 0) {
    g_changedInBatch = true;
    return;
  }
  if (gClientCallQueueChanged) gClientCallQueueChanged();
}

std::string Name(const std::string& number) {
  std::string code, name;
  return IdentifyCaller(number, &code, &name) ? name : std::string();
}

}  // namespace

QueuedCall* CallQueue::Find(int32_t kind, std::string_view key, int32_t numberKey) {
  if (!indexed_) {
    for (QueuedCall& item : items_)
      if (KeyMatches(item, kind, key, numberKey)) return &item;
    return nullptr;
  }
  uint64_t hash;
  if (!KeyHash(kind, key, numberKey, &hash)) return nullptr;
  const auto chain = index_.find(hash);
  if (chain == index_.end()) return nullptr;
  // The chain may hold other keys of the same hash.
  for (QueuedCall* item = chain->second.head; item; item = item->nextSame)
    if (KeyMatches(*item, kind, key, numberKey)) return item;
  return nullptr;
}

void CallQueue::Index(QueuedCall& item) {
  item.indexed = KeyHash(item.kind, ItemKey(item), item.numberKey, &item.keyHash);
  if (!item.indexed) return;
  // Items join at the queue's tail: the chain's tail keeps queue order.
  Chain& chain = index_[item.keyHash];
  item.prevSame = chain.tail;
  item.nextSame = nullptr;
  if (chain.tail) chain.tail->nextSame = &item;
  else chain.head = &item;
  chain.tail = &item;
}

void CallQueue::ClearKeepingRoom(QueuedCall& item) {
  // Every field as a new item has it (CallItem's own initial values); the
  // texts keep their buffers.
  item.kind = 0;
  for (std::string* text : {&item.callerNumber, &item.callerName, &item.recipientNumber, &item.recipientName,
                            &item.extraText, &item.nameKey, &item.textKey, &item.userText})
    text->clear();
  for (std::string& text : item.channel) text.clear();
  for (bool& taken : item.channelTaken) taken = false;
  item.status = 0;
  item.connected = false;
  item.numberKey = 0;
  item.suppressed = false;
  item.activityNumber = -1;
  item.activityCompany = -1;
  item.prevSame = item.nextSame = nullptr;
  item.keyHash = 0;
  item.indexed = false;
}

void CallQueue::BuildIndex() {
  indexed_ = true;
  for (QueuedCall& item : items_) Index(item);
}

void CallQueue::Erase(QueuedCall* item) {
  changes_++;
  if (indexed_ && item->indexed) {
    const auto chain = index_.find(item->keyHash);
    if (item->prevSame) item->prevSame->nextSame = item->nextSame;
    else chain->second.head = item->nextSame;
    if (item->nextSame) item->nextSame->prevSame = item->prevSame;
    else chain->second.tail = item->prevSame;
    if (!chain->second.head) index_.erase(chain);
  }
  if (spare_.size() < kSpare) {
    ClearKeepingRoom(*item);
    spare_.splice(spare_.end(), items_, item->self);
  } else {
    items_.erase(item->self);
  }
  if (items_.empty() && indexed_) {
    index_.clear();
    indexed_ = false;
  }
}

void CallQueue::Clear() {
  changes_++;
  index_.clear();
  items_.clear();
  spare_.clear();
  indexed_ = false;
}

CallQueue& ServerQueue() { return g_server; }
CallQueue& ClientQueue() { return g_client; }

CallItem* M4GetCallFromAnyQueue(CallQueue& queue, int32_t kind, std::string_view key, int32_t numberKey,
                                bool remove) {
  QueuedCall* item = queue.Find(kind, key, numberKey);
  if (!item || !remove) return item;
  queue.Erase(item);
  return nullptr;
}

CallItem* M4GetCallFromQueue(int32_t kind, std::string_view key, bool remove) {
  return M4GetCallFromAnyQueue(g_server, kind, key, 0, remove);
}

CallItem* M4GetCallFromQueue(int32_t kind, int32_t numberKey, bool remove) {
  return M4GetCallFromAnyQueue(g_server, kind, std::string_view(), numberKey, remove);
}

CallItem* M4GetCallByNumberFromQueue(int32_t kind, const std::string& number, int16_t n) {
  return ByNumber(g_server, kind, number, n);
}

CallItem* M4GetCallByNumberFromClientQueue(int32_t kind, const std::string& number, int16_t n) {
  return ByNumber(g_client, kind, number, n);
}

CallItem* M4GetFirstCallFromQueue(int32_t kind, int32_t status, bool remove) {
  return FirstByStatus(g_server, kind, status, remove);
}

CallItem* M4GetFirstCallFromClientQueue(int32_t kind, int32_t status, bool remove) {
  return FirstByStatus(g_client, kind, status, remove);
}

int M4GetClientCallQueueLength() { return int(g_client.size()); }

const CallItem* M4GetCallFromClientQueueByPos(int n) {
  if (n < 0) n = 0;
  if (size_t(n) >= g_client.size()) return nullptr;
  return &*std::next(g_client.begin(), n);
}

namespace {

// A new server item of the kind, status, caller number and keys (the
// name key when given); with check suppressed as M4QueueCall tells.
CallItem* QueueNew(int32_t kind, int32_t status, const std::string& callerNumber, std::string_view textKey,
                   int32_t numberKey, const std::string* nameKey, bool check) {
  bool suppressed = false;
  if (check && !callerNumber.empty())
    for (const CallItem& item : g_server)
      if (item.kind == kind && (item.callerNumber == callerNumber || item.recipientNumber == callerNumber))
        suppressed = true;
  // Made in its place in the queue: nothing is copied but the fields.
  CallItem& fresh = g_server.Append([&](CallItem& item) {
    item.kind = kind;
    item.status = status;
    AssignCut(item.callerNumber, callerNumber, 64);
    // A joining item's texts are empty (new or cleared for reuse).
    item.textKey.append(textKey.data(), textKey.size());
    item.numberKey = numberKey;
    if (nameKey) item.nameKey = *nameKey;
    item.suppressed = suppressed;
  });
  Bound(g_server);
  return &fresh;
}

CallItem* QueueFromTemplate(const CallItem& tmpl, bool check, bool nameKey) {
  return QueueNew(tmpl.kind, tmpl.status, tmpl.callerNumber, tmpl.textKey, tmpl.numberKey,
                  nameKey ? &tmpl.nameKey : nullptr, check);
}

}  // namespace

CallItem* M4QueueCall(const CallItem& tmpl, bool check) { return QueueFromTemplate(tmpl, check, false); }

CallItem* M4QueueKeyedCall(int32_t kind, std::string_view textKey) {
  return QueueNew(kind, 0, std::string(), textKey, 0, nullptr, false);
}

CallItem* DoReceiveCallItem2(CallQueue& queue, const CallItem& report) {
  if (report.kind < 1 || report.kind > 8) {
    LogCText(("Call item of unknown call type " + std::to_string(report.kind) + " refused").c_str(), kVerbSilent,
             nullptr);
    return nullptr;
  }
  // A kind 1 item is keyed by its name key as the item holds it, cut to
  // 14 bytes: a longer key in the report finds the item it made.
  const std::string_view key = report.kind == 1
                                   ? std::string_view(report.nameKey).substr(0, CutEnd(report.nameKey, 14))
                                   : std::string_view(report.textKey);
  if (Final(report.status)) {
    (void)M4GetCallFromAnyQueue(queue, report.kind, key, report.numberKey, true);
    return nullptr;
  }
  CallItem* item = M4GetCallFromAnyQueue(queue, report.kind, key, report.numberKey, false);
  if (!item) {
    // A new item's texts are empty: they are set as they join, with no
    // comparison.
    auto set = [](std::string& out, const std::string& text, size_t width) {
      if (!text.empty()) out.append(text.data(), CutEnd(text, width));
    };
    item = &queue.Append([&](CallItem& fresh) {
      fresh.kind = report.kind;
      fresh.status = report.status;
      set(fresh.textKey, report.textKey, report.textKey.size());
      fresh.numberKey = NumberKeyed(report.kind) ? report.numberKey : 0;
      set(fresh.nameKey, report.nameKey, 14);
      fresh.activityNumber = report.activityNumber;
      fresh.activityCompany = report.activityCompany;
      set(fresh.recipientNumber, report.recipientNumber, 64);
      set(fresh.recipientName, report.recipientName, 64);
      set(fresh.callerNumber, report.callerNumber, 64);
      set(fresh.callerName, report.callerName, 64);
      set(fresh.userText, report.userText, 42);
    });
    Bound(queue);
    return item;
  }
  item->status = report.status;
  item->connected = report.connected;
  // The texts are assigned in place: an item that changes keeps its room.
  item->activityNumber = report.activityNumber;
  item->activityCompany = report.activityCompany;
  AssignCut(item->recipientNumber, report.recipientNumber, 64);
  AssignCut(item->recipientName, report.recipientName, 64);
  AssignCut(item->callerNumber, report.callerNumber, 64);
  AssignCut(item->callerName, report.callerName, 64);
  AssignCut(item->userText, report.userText, 42);
  return item;
}

void DoReceiveCallItem(const CallItem& report) {
  (void)DoReceiveCallItem2(g_client, report);
  ClientChanged();
}

void WriteCallItem(m4area* out, const CallItem& item) {
  auto text = [out](const std::string& s) {
    hstring h;
    h.copy_data(s.data(), int(s.size()));
    ROSendStrm(out, h);
  };
  ROSendLong(out, item.kind);
  text(item.callerNumber);
  text(item.callerName);
  text(item.recipientNumber);
  text(item.recipientName);
  ROSendLong(out, item.status);
  ROSendBool(out, item.connected ? 1 : 0);
  ROSendLong(out, item.numberKey);
  text(item.nameKey);
  text(item.textKey);
  text(item.userText);
  ROSendLong(out, item.activityNumber);
  ROSendInt(out, item.activityCompany);
}

bool ReadCallItem(mem_reader& in, CallItem* item) {
  // Each text is read into 255 bytes at most, then cut to its field.
  auto text = [&in](size_t width) {
    hstring h;
    in.get_string(h);
    std::string s(h.data() ? h.data() : "", size_t(h.length() > 0 ? h.length() : 0));
    return Cut(Cut(s, 255), width);
  };
  item->kind = in.get_long();
  item->callerNumber = text(64);
  item->callerName = text(64);
  item->recipientNumber = text(64);
  item->recipientName = text(64);
  item->status = in.get_long();
  item->connected = (in.get_int() & 0xFF) != 0;
  item->numberKey = in.get_long();
  item->nameKey = text(14);
  item->textKey = text(255);
  item->userText = text(42);
  item->activityNumber = in.get_long();
  item->activityCompany = in.get_int();
  return in.complete();
}

bool DoReceiveCallItem(mem_reader& body) {
  CallItem item;
  if (!ReadCallItem(body, &item) || item.kind < 1 || item.kind > 8) {
    LogCText("A call item from the server was refused: the message is malformed", kVerbSilent, nullptr);
    return false;
  }
  DoReceiveCallItem(item);
  return true;
}

bool ServerReceiveCallItem(const CallItem& report, int16_t gatewayKind) {
  if (gatewayKind != 1 && gatewayKind != 2) {
    // Any user could otherwise show every phone window a call of its own.
    LogCText("Call item from a session that is no registered gateway dropped", kVerbSilent, nullptr);
    return false;
  }
  if (report.kind < 1 || report.kind > 8) {
    LogCText(("Call item of unknown call type " + std::to_string(report.kind) + " not queued").c_str(), kVerbSilent,
             nullptr);
    return false;
  }
  CallItem copy = report;
  copy.nameKey = Cut(copy.nameKey, 8);
  copy.suppressed = false;
  CallItem* found = DoReceiveCallItem2(g_server, copy);
  CallItem& item = found ? *found : copy;
  if (NumberKeyed(item.kind)) {
    if (!item.recipientNumber.empty() && item.recipientName.empty())
      item.recipientName = Cut(Name(item.recipientNumber), 64);
    if (!item.callerNumber.empty() && item.callerName.empty()) item.callerName = Cut(Name(item.callerNumber), 64);
  }
  Send_CallItem(item);
  if (report.status == 5) {
    LogCText(("Phonecalldetected: caller=" + report.callerNumber + " recip=" + report.recipientNumber).c_str(),
             kVerbSilent, nullptr);
    int16_t company = -1;
    (void)PhoneCallDetected2(report.callerNumber, report.recipientNumber, std::string(), gatewayKind == 2 ? 16 : 0,
                             &company, int16_t(report.kind));
  }
  return true;
}

void AddAndSendCall(m4_slot_id slot, const std::string& userCode, const std::string& number, int32_t kind,
                    int32_t status) {
  CallItem report;
  report.kind = kind;
  report.status = status;
  report.textKey = userCode;
  bool filled = false;
  if (status == 5) {
    for (const CallItem& asterisk : g_server) {
      if (asterisk.kind != 2 || asterisk.textKey != userCode) continue;
      const bool swapped = asterisk.status == 1 || asterisk.status == 3;
      report.callerNumber = swapped ? asterisk.recipientNumber : asterisk.callerNumber;
      report.callerName = swapped ? asterisk.recipientName : asterisk.callerName;
      report.recipientNumber = swapped ? asterisk.callerNumber : asterisk.recipientNumber;
      report.recipientName = swapped ? asterisk.callerName : asterisk.recipientName;
      filled = true;
      break;
    }
  }
  if (!filled) {
    std::string own = userCode;
    if (!userCode.empty()) {
      std::string code, name;
      if (UsersContactName(userCode, &name) && !name.empty()) own = name;
    }
    if (status == 1 || status == 3) {
      report.recipientName = own;
      report.callerNumber = number;
      report.callerName = Name(number);
    } else {
      report.callerName = own;
      report.recipientNumber = number;
      report.recipientName = Name(number);
    }
  }
  CallItem* item = DoReceiveCallItem2(g_server, report);
  Send_CallItem(item ? *item : report);
  if (status == 1 || status == 5)
    (void)SendNotifyPhoneCall(SlotSessionId(slot), number, userCode, status != 1, -1, -1, int16_t(status),
                              int16_t(kind));
}

void CallStatusFromQSL(const std::string& identifier, int32_t status, const std::string& caller,
                       const std::string& recipient, int32_t kind, bool runHook) {
  if (identifier.empty() || kind < 1 || kind > 8) return;
  // Kinds 1, 3 and 8 are keyed by a name or a number: the identifier is
  // turned into that key, so that a later report finds the same item.
  std::string key = kind == 1 ? Cut(identifier, 14) : identifier;
  const int32_t numberKey = NumberKeyed(kind) ? int32_t(std::strtol(identifier.c_str(), nullptr, 10)) : 0;
  CallItem* item = M4GetCallFromAnyQueue(g_server, kind, key, numberKey, false);
  if (!item) {
    CallItem tmpl;
    tmpl.kind = kind;
    tmpl.textKey = identifier;
    tmpl.numberKey = numberKey;
    if (kind == 1) tmpl.nameKey = key;
    item = QueueFromTemplate(tmpl, false, kind == 1);
  }
  if (status == 5 && item->status != 5 && runHook && !item->connected) {
    item->connected = true;
    int16_t company = -1;
    const int16_t idKind = kind == 1 ? 1 : kind == 2 ? 6 : 0;
    // The hooks read the numbers after they ran, and may end the item
    // themselves: the numbers are handed as copies, the item is found
    // again after them, and nothing more is done with one that went.
    const std::string caller = item->callerNumber, recipient = item->recipientNumber;
    const uint64_t seen = g_server.Changes();
    const int32_t activity = PhoneCallDetected2(caller, recipient, std::string(), idKind, &company, int16_t(kind));
    if (g_server.Changes() != seen && !(item = M4GetCallFromAnyQueue(g_server, kind, key, numberKey, false))) return;
    item->activityNumber = activity;
    item->activityCompany = company;
  }
  item->status = status;
  if (!caller.empty()) {
    item->callerNumber = Cut(caller, 64);
    std::string code, name;
    if (IdentifyCaller(caller, &code, &name)) item->callerName = Cut(name, 64);
  }
  if (!recipient.empty()) {
    item->recipientNumber = Cut(recipient, 64);
    std::string code, name;
    if (IdentifyCaller(recipient, &code, &name)) item->recipientName = Cut(name, 64);
  }
  Send_CallItem(*item);
  if (status == 8) (void)M4GetCallFromAnyQueue(g_server, kind, key, numberKey, true);
}

void DemoCallStatusFromFile() {
  static FILE* file = nullptr;
  if (!file) file = std::fopen("democall.txt", "r");
  if (!file) return;
  char line[256];
  if (!std::fgets(line, sizeof line, file)) {
    std::rewind(file);
    return;
  }
  if (std::fgetc(file) == EOF) std::rewind(file);
  else std::fseek(file, -1, SEEK_CUR);
  std::string rest(line);
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.pop_back();
  if (rest.empty()) return;
  std::string field[6];
  for (std::string& f : field) {
    const size_t semi = rest.find(';');
    if (semi == std::string::npos) return;
    f = rest.substr(0, semi);
    rest.erase(0, semi + 1);
  }
  CallItem report;
  report.callerNumber = field[0];
  report.callerName = field[1];
  report.recipientNumber = field[2];
  report.recipientName = field[3];
  report.status = std::atoi(field[4].c_str());
  report.kind = std::atoi(field[5].c_str());
  report.textKey = rest;
  report.nameKey = Cut(rest, 14);
  report.numberKey = std::atoi(rest.c_str());
  report.userText = Cut(CurSlotUser(), 42);
  DoReceiveCallItem(report);
  if (report.status == 1 || report.status == 5)
    SkypeInboundCall(report.callerNumber, report.callerNumber, 5, true, -1, -1, report.kind);
  else if (report.status == 2)
    SkypeInboundCall(report.recipientNumber, report.recipientNumber, 5, false, -1, -1, report.kind);
}

void CallStatusToString(int32_t status, std::string& out) {
  static const int kText[13] = {0, 20947, 20947, 20946, 20946, 20947, 20948, 20944, 20943, 20949, 20944, 20945, 20946};
  hstring h;
  MSetStr(h, status >= 1 && status <= 12 ? kText[status] : 20949);
  out.assign(h.data() ? h.data() : "", size_t(h.length() > 0 ? h.length() : 0));
}

void CallTypeToString(int32_t type, std::string& out) {
  static const int kText[9] = {0, 20970, 20971, 20972, 20973, 20975, 0, 20976, 20977};
  out.clear();
  if (type < 1 || type > 8 || kText[type] == 0) return;
  hstring h;
  MSetStr(h, kText[type]);
  out.assign(h.data() ? h.data() : "", size_t(h.length() > 0 ? h.length() : 0));
}

std::vector<CallItem> ServerCallQueue() { return std::vector<CallItem>(g_server.begin(), g_server.end()); }
void ClearServerCallQueue() { g_server.Clear(); }
void ClearClientCallQueue() { g_client.Clear(); }

CallQueueChangeBatch::CallQueueChangeBatch() { g_batches++; }

CallQueueChangeBatch::~CallQueueChangeBatch() {
  if (--g_batches > 0 || !g_changedInBatch) return;
  g_changedInBatch = false;
  ClientChanged();
}
