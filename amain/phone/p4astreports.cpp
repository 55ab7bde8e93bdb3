#include "phone/p4astreports.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/m4thread.h"
#include "base/m4time.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4fatal.h"
#include "engine/d4types.h"
#include "phone/p4astcalls.h"
#include "phone/p4asterisk.h"
#include "records/m4dbread.h"
#include "records/m4fieldtext.h"
#include "records/m4record.h"

namespace {

using Table = AstReportKind;
constexpr Table kQueues = kAstQueueReport, kPeers = kAstPeerReport;

// The two request tables by tag, and the one mutex over them and their
// requests: the main thread adds what arrives, the report thread reads
// once its wait ended (a request taken out of the table is its own).
std::mutex g_mutex;
std::map<std::string, std::shared_ptr<AstReportRequest>> g_tables[2];

std::shared_ptr<AstReportRequest> Find(Table table, const std::string& tag) {
  auto it = g_tables[table].find(tag);
  return it == g_tables[table].end() ? nullptr : it->second;
}

// The report thread's tag: its id as decimal text.
std::string ThreadTag() {
  int id = GetThreadID();
  if (id <= 0) id = int(syscall(SYS_gettid));
  return std::to_string(id);
}

// A decimal value of the event (at most 254 characters); missing: 0.
int32_t Number(const std::string& m, const char* field) {
  return int32_t(std::strtol(GetAstMessageItem(m, field, 254).c_str(), nullptr, 10));
}
std::string Text(const std::string& m, const char* field) { return GetAstMessageItem(m, field, 254); }

bool Is(const std::string& m, const char* name) { return IsAstMessage(m, name); }

// The part of the ActionID after its first ":" (the whole value without).
std::string EventTag(const std::string& m) {
  const std::string id = Text(m, "ActionID");
  const size_t colon = id.find(':');
  return colon == std::string::npos ? id : id.substr(colon + 1);
}

AstQueueRecord* QueueOf(AstReportRequest& r, const std::string& queue, const std::string& host) {
  for (AstQueueRecord& q : r.queues)
    if (q.queue == queue && q.host == host) return &q;
  return nullptr;
}

// Whether a register holds an open record whose field equals the value
// (records in key order until one matches).
bool OpenRecordWith(const char* regName, const char* field, const char* closedField, const std::string& value) {
  FileDesc2* reg = NameToVc(gdefsp, regName);
  if (!reg || reg->recLength <= 0) return false;
  record r(reg);
  if (!HasField(r, field)) return false;
  int32_t position = -1, recid = -1;
  while (m4_LoopMain(reg, r.get_dpr(), 0, true, &position, &recid)) {
    if (FieldText(r, field) != value) continue;
    if (HasField(r, closedField) && FieldText(r, closedField) != "0" && !FieldText(r, closedField).empty()) continue;
    return true;
  }
  return false;
}

// A member whose location (without "SIP/") is the exchange name of an
// open user, global user or exchange user.
bool KnownUser(std::string location) {
  if (location.compare(0, 4, "SIP/") == 0) location.erase(0, 4);
  if (location.empty()) return false;
  return OpenRecordWith("UserVc", "AstUserName", "Closed", location) ||
         OpenRecordWith("GlobalUserVc", "AstUserName", "Closed", location) ||
         OpenRecordWith("AsteriskUser2Vc", "UserName", "Closedf", location);
}

void Complete(AstReportRequest& r) {
  r.answered++;
  if (r.answered >= r.sent) r.done = true;
}

// Sends the report's action to the exchange of the code.
void Ask(Table table, const std::string& code, const std::string& tag) {
  record pbx;
  if (!ReadAsteriskPbx(code, pbx)) return;
  ast_data* d = FindAstConnection(FieldText(pbx, "PBXHost"));
  if (!d || d->sockidx < 0) return;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::shared_ptr<AstReportRequest> r = Find(table, tag);
    if (!r) return;
    r->sent++;
  }
  if (!AstSendAction(d, table == kQueues ? "Action: QueueStatus\r\n" : "Action: Sippeers\r\n", table == kQueues ? 9 : 11,
                     tag)) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (std::shared_ptr<AstReportRequest> r = Find(table, tag)) r->sent--;
  }
}

std::vector<std::string> Codes(const record& spec) {
  std::vector<std::string> codes;
  const std::string list = HasField(spec, "f1") ? FieldText(spec, "f1") : std::string();
  size_t at = 0;
  while (at <= list.size() && !list.empty()) {
    size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    std::string code = list.substr(at, comma - at);
    while (!code.empty() && code.front() == ' ') code.erase(0, 1);
    while (!code.empty() && code.back() == ' ') code.pop_back();
    if (!code.empty()) codes.push_back(code);
    at = comma + 1;
  }
  if (list.empty()) codes = OpenAsteriskPbxCodes();
  return codes;
}

}  // namespace

int16_t AstReportFlag(const record& spec, int n) {
  const std::string name = "flags[" + std::to_string(n) + "]";
  return spec.field_number(name.c_str()) >= 0 ? spec.get_integer(name.c_str()) : int16_t(0);
}

std::shared_ptr<AstReportRequest> AskAstExchanges(AstReportKind table, const record& spec, bool* sent, bool* timedOut) {
  const int64_t start = int64_t(MillisecondsSinceStart());
  const std::string tag = ThreadTag();
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_tables[table][tag] = std::make_shared<AstReportRequest>();
  }
  for (const std::string& code : Codes(spec)) {
    if (table == kQueues) GetQueueStatus(code, tag);
    else GetPeerStatus(code, tag);
  }
  std::shared_ptr<AstReportRequest> r;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    r = Find(table, tag);
  }
  *sent = r && r->sent > 0;
  *timedOut = false;
  while (*sent) {
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      if (r->done) break;
    }
    if (int64_t(MillisecondsSinceStart()) - start > 60000) {
      *timedOut = true;
      break;
    }
    if (GetThreadRepCancel()) {
      std::lock_guard<std::mutex> lock(g_mutex);
      g_tables[table].erase(tag);
      return nullptr;
    }
    M4USleep(1000000, false);
  }
  // The wait ended: what arrives from now on is dropped, and the records
  // are the report's alone.
  std::lock_guard<std::mutex> lock(g_mutex);
  g_tables[table].erase(tag);
  return r;
}

void DisposeAstQueueRequestData(std::shared_ptr<AstReportRequest>& request) {
  if (request) request->queues.clear();
  request.reset();
}

void DisposeAstPeerRequestData(std::shared_ptr<AstReportRequest>& request) {
  if (request) request->hosts.clear();
  request.reset();
}

void GetQueueStatus(const std::string& code, const std::string& tag) { Ask(kQueues, code, tag); }

void GetPeerStatus(const std::string& code, const std::string& tag) { Ask(kPeers, code, tag); }

bool CollectAstReportEvent(ast_data* d, const std::string& m) {
  const bool queueEvent = Is(m, "Event: QueueParams") || Is(m, "Event: QueueMember") || Is(m, "Event: QueueEntry") ||
                          Is(m, "Event: QueueStatusComplete");
  const bool peerEvent = Is(m, "Event: PeerEntry") || Is(m, "Event: PeerlistComplete");
  if (!queueEvent && !peerEvent) return false;
  const std::string tag = EventTag(m);
  // The known-user look-up reads registers: before the lock.
  const bool member = Is(m, "Event: QueueMember");
  const bool known = member && KnownUser(Text(m, "Location"));
  std::lock_guard<std::mutex> lock(g_mutex);
  std::shared_ptr<AstReportRequest> r = Find(queueEvent ? kQueues : kPeers, tag);
  if (!r) return true;
  if (Is(m, "Event: QueueParams")) {
    const std::string queue = Text(m, "Queue");
    AstQueueRecord* q = QueueOf(*r, queue, d->host);
    if (!q) {
      r->queues.emplace_back();
      q = &r->queues.back();
      q->queue = queue;
      q->host = d->host;
    }
    q->max = Number(m, "Max");
    q->calls = Number(m, "Calls");
    q->holdtime = Number(m, "Holdtime");
    q->completed = Number(m, "Completed");
    q->abandoned = Number(m, "Abandoned");
    q->serviceLevel = Number(m, "ServiceLevel");
    q->serviceLevelPerf = Number(m, "ServicelevelPerf");
    q->weight = Number(m, "Weight");
  } else if (member) {
    AstQueueRecord* q = QueueOf(*r, Text(m, "Queue"), d->host);
    if (!q) return true;
    AstQueueMember mem;
    mem.name = Text(m, "Name");
    mem.location = Text(m, "Location");
    mem.knownUser = known;
    mem.membership = Text(m, "MembershipType");
    mem.penalty = Number(m, "Penalty");
    mem.callsTaken = Number(m, "CallsTaken");
    mem.lastCall = Number(m, "LastCall");
    mem.status = Number(m, "Status");
    mem.paused = Number(m, "Paused");
    q->members.push_back(std::move(mem));
  } else if (Is(m, "Event: QueueEntry")) {
    AstQueueRecord* q = QueueOf(*r, Text(m, "Queue"), d->host);
    if (!q) return true;
    AstQueueCaller c;
    c.channel = Text(m, "Channel");
    c.caller = Text(m, "CallerID");
    if (c.caller.empty()) c.caller = Text(m, "CallerIDNum");
    c.callerName = Text(m, "CallerIDName");
    c.position = Number(m, "Position");
    c.wait = Number(m, "Wait");
    q->callers.push_back(std::move(c));
  } else if (Is(m, "Event: PeerEntry")) {
    AstHostRecord* h = nullptr;
    for (AstHostRecord& each : r->hosts)
      if (each.host == d->host) h = &each;
    if (!h) {
      r->hosts.emplace_back();
      h = &r->hosts.back();
      h->host = d->host;
    }
    AstPeerRecord p;
    p.channelType = Text(m, "Channeltype");
    p.objectName = Text(m, "ObjectName");
    p.chanObjectType = Text(m, "ChanObjectType");
    p.ipAddress = Text(m, "IPaddress");
    p.ipPort = Number(m, "IPport");
    p.dynamic = Text(m, "Dynamic");
    p.acl = Text(m, "ACL");
    p.status = Text(m, "Status");
    h->peers.push_back(std::move(p));
  } else {
    Complete(*r);
  }
  return true;
}

size_t AstReportRequestCount() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_tables[kQueues].size() + g_tables[kPeers].size();
}

