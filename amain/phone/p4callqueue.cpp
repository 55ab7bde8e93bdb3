#include "phone/p4callqueue.h"

#include <algorithm>
#include <iterator>
#include <list>

#include "base/hstring.h"
#include "base/m4area.h"
#include "files/f4log.h"
#include "users/m4session.h"
#include "wire/c4kinds.h"
#include "wire/c4memreader.h"
#include "wire/c4writers.h"

namespace {

std::list<CallItem> g_queue;
std::list<CallItem> g_clientQueue;  // the items the server pushed to this client

std::string Cut(const std::string& text, size_t width) { return text.size() > width ? text.substr(0, width) : text; }

bool SameKey(const CallItem& item, const CallItem& report) {
  if (item.kind != report.kind) return false;
  if (report.kind == 1) return item.nameKey == report.nameKey;
  if (report.kind == 3 || report.kind == 8) return item.numberKey == report.numberKey;
  return item.textKey == report.textKey;
}

// Applies the report to the queue: the item as it now stands, or none when
// a final status removed it.
const CallItem* Apply(const CallItem& report, std::list<CallItem>& queue = g_queue) {
  auto it = queue.begin();
  while (it != queue.end() && !SameKey(*it, report)) ++it;
  if (report.status == 7 || report.status == 8 || report.status == 10) {
    if (it != queue.end()) queue.erase(it);
    return nullptr;
  }
  if (it == queue.end()) {
    CallItem fresh;
    fresh.kind = report.kind;
    fresh.textKey = report.textKey;
    fresh.numberKey = report.kind == 3 || report.kind == 8 ? report.numberKey : 0;
    fresh.nameKey = Cut(report.nameKey, 14);
    queue.push_back(fresh);
    it = std::prev(queue.end());
  } else {
    it->connected = report.connected;
  }
  it->status = report.status;
  it->activityNumber = report.activityNumber;
  it->activityCompany = report.activityCompany;
  it->recipientNumber = Cut(report.recipientNumber, 64);
  it->recipientName = Cut(report.recipientName, 64);
  it->callerNumber = Cut(report.callerNumber, 64);
  it->callerName = Cut(report.callerName, 64);
  it->userText = Cut(report.userText, 42);
  return &*it;
}

void SendText(m4area* out, const std::string& text) {
  hstring h;
  h.copy_data(text.data(), int(text.size()));
  ROSendStrm(out, h);
}

void Push(const CallItem& item) {
  m4area* body = NewM4Area();
  ROSendLong(body, item.kind);
  SendText(body, item.callerNumber);
  SendText(body, item.callerName);
  SendText(body, item.recipientNumber);
  SendText(body, item.recipientName);
  ROSendLong(body, item.status);
  ROSendBool(body, item.connected ? 1 : 0);
  ROSendLong(body, item.numberKey);
  SendText(body, item.nameKey);
  SendText(body, item.textKey);
  SendText(body, item.userText);
  ROSendLong(body, item.activityNumber);
  ROSendInt(body, item.activityCompany);
  hstring bytes;
  M4AreaToHStr(body, bytes);
  FreeM4Area(body);
  for (m4_slot_id slot : AllSlots())
    if (SlotUsage(slot) == kSlotNormal) (void)SendServerMessageToSlot(slot, smCallItem, bytes);
}

}  // namespace

bool ServerReceiveCallItem(const CallItem& report, int16_t gatewayKind) {
  if (report.kind < 1 || report.kind > 8) {
    LogCText(("Call item of unknown call type " + std::to_string(report.kind) + " not queued").c_str(), kVerbSilent,
             nullptr);
    return false;
  }
  CallItem copy = report;
  copy.nameKey = Cut(copy.nameKey, 8);
  const CallItem* item = Apply(copy);
  // Names are filled by caller identification when it comes; the item goes
  // out as reported.
  Push(item ? *item : copy);
  if (report.status == 5 && (gatewayKind == 1 || gatewayKind == 2))
    LogCText(("Phonecalldetected: caller=" + report.callerNumber + " recip=" + report.recipientNumber).c_str(),
             kVerbSilent, nullptr);
  return true;
}

std::vector<CallItem> ServerCallQueue() { return std::vector<CallItem>(g_queue.begin(), g_queue.end()); }

void ClearServerCallQueue() { g_queue.clear(); }

bool ClientReceiveCallItem(mem_reader& body) {
  CallItem item;
  auto text = [&body] {
    hstring h;
    body.get_string(h);
    return std::string(h.data() ? h.data() : "", size_t(std::max(0, h.length())));
  };
  item.kind = body.get_long();
  item.callerNumber = text();
  item.callerName = text();
  item.recipientNumber = text();
  item.recipientName = text();
  item.status = body.get_long();
  item.connected = (body.get_int() & 0xFF) != 0;
  item.numberKey = body.get_long();
  item.nameKey = text();
  item.textKey = text();
  item.userText = text();
  item.activityNumber = body.get_long();
  item.activityCompany = body.get_int();
  if (!body.complete() || item.kind < 1 || item.kind > 8) {
    LogCText("A call item from the server was refused: the message is malformed", kVerbSilent, nullptr);
    return false;
  }
  (void)Apply(item, g_clientQueue);
  return true;
}

int M4GetClientCallQueueLength() { return int(g_clientQueue.size()); }

const CallItem* M4GetCallFromClientQueueByPos(int n) {
  if (n < 0 || size_t(n) >= g_clientQueue.size()) return nullptr;
  return &*std::next(g_clientQueue.begin(), n);
}

void ClearClientCallQueue() { g_clientQueue.clear(); }

void CallStatusToString(int32_t status, std::string& out) {
  // The language texts of the statuses are not known here yet: the number.
  out = std::to_string(status);
}

void CallTypeToString(int32_t type, std::string& out) { out = std::to_string(type); }
