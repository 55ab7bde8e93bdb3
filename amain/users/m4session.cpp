#include "users/m4session.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <map>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "records/m4companies.h"
#include "files/f4log.h"
#include "records/m4locks.h"
#include "users/m4sessions.h"
#include "users/m4slotsocket.h"
#include "base/m4alloc.h"
#include "vm/m4areas.h"
#include "vm/m4exec.h"

namespace {

using SlotRecord = slot_record;

struct Table {
  std::recursive_mutex mutex;
  std::map<m4_slot_id, SlotRecord> slots;  // GUARDED_BY(mutex): in number order
  std::unordered_map<int32_t, m4_slot_id> sessions;  // GUARDED_BY(mutex): the session index
  m4_slot_id next = kFirstSlotId;                // GUARDED_BY(mutex)
  int normal = 0;                                    // GUARDED_BY(mutex)
  // Counts the changes of the slots and their records: raised under the
  // lock by every write (and by every SlotArr, which may write), read
  // without it by the call notices' view (NoticeView).
  std::atomic<uint64_t> changes{0};
  // Counts the changes that may alter what SlotAccess answers: a slot's
  // access view set or cleared, a slot made or ended, the table cleared,
  // and every SlotArr let go (its holder may have written the view).
  // Raised under the lock; read without it by the threads' access caches
  // (SlotAccessHere).
  std::atomic<uint64_t> accessChanges{0};
  m4_slot_id system = -1;                            // GUARDED_BY(mutex)
};

Table& T() {
  static auto* table = new Table();
  return *table;
}

std::atomic<ServerMessageSender> g_sender{nullptr};

// REQUIRES: the table's lock, held by a writer.
void Changed() { T().changes.fetch_add(1, std::memory_order_release); }

// REQUIRES: the table's lock, held by a writer of an access view or of the
// table's slots.
void AccessChanged() { T().accessChanges.fetch_add(1, std::memory_order_release); }

SlotRecord* Find(m4_slot_id slot) {
  auto at = T().slots.find(slot);
  return at == T().slots.end() ? nullptr : &at->second;
}

// The text cut to cap bytes without splitting a UTF-8 sequence.
std::string Cut(const char* text, int length, int cap) {
  if (!text || length <= 0) return std::string();
  int n = length < cap ? length : cap;
  if (n < length) {
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
  }
  return std::string(text, size_t(n));
}

void Log0(const std::string& text) { LogCText(text.c_str(), kVerbDebugDetailed, nullptr); }

std::string Line(m4_slot_id slot, const char* text) { return "slot " + std::to_string(slot) + ": " + text; }

// REQUIRES: the table's lock. The slot leaves the session index.
void Unindex(m4_slot_id slot, SlotRecord& r) {
  if (r.session > 0) {
    auto at = T().sessions.find(r.session);
    if (at != T().sessions.end() && at->second == slot) T().sessions.erase(at);
  }
}

void ClearLocalFields(SlotRecord& r) { r = SlotRecord{}; }

void StampNow(m4date* date, M4TimeRec* time) {
  GetCurDate(date);
  short hour = 0, minute = 0, second = 0, ms = 0;
  GetCurTime(&hour, &minute, &second, &ms);
  *time = M4TimeRec{int8_t(hour), int8_t(minute), int8_t(second), int8_t(ms / 10)};
}

std::string CutText(const std::string& text, int cap) { return Cut(text.data(), int(text.size()), cap); }

}  // namespace

std::string CutSlotText(const std::string& text, int cap) { return CutText(text, cap); }

void InitSlotTable() {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  Changed();
  AccessChanged();
  T().slots.clear();
  T().sessions.clear();
  T().normal = 0;
  T().system = -1;
}

m4_slot_id FreeClientSlot() {
  m4_slot_id slot;
  {
    std::lock_guard<std::recursive_mutex> lock(T().mutex);
    if (int(T().slots.size()) >= kMaxSlots) return BlankSlotId();
    slot = T().next++;
    Changed();
    AccessChanged();
    SlotRecord& r = T().slots[slot];
    ClearLocalFields(r);
    r.lastTouch = int64_t(MillisecondsSinceStart());
  }
  Log0(Line(slot, "allocated"));
  return slot;
}

m4_slot_id SystemSlot() {
  {
    std::lock_guard<std::recursive_mutex> lock(T().mutex);
    if (T().system >= 0 && Find(T().system)) return T().system;
  }
  const m4_slot_id slot = FreeClientSlot();
  if (slot < 0) return slot;
  SetSlotSessionId(slot, NewSessionId(), "SystemSlot");
  {
    std::lock_guard<std::recursive_mutex> lock(T().mutex);
    Changed();
    Find(slot)->usage = kSlotSystem;
    T().system = slot;
  }
  return slot;
}

int SlotCount() {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  return int(T().slots.size());
}

int NormalSlotCount() {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  return T().normal;
}

int32_t SlotUsage(m4_slot_id slot) {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  const SlotRecord* r = Find(slot);
  return r ? r->usage : kSlotFree;
}

const char* SlotUsageName(int32_t usage) {
  static const char* const names[] = {"free", "normal", "single", "http", "duringlogin", "client", "system"};
  return usage >= 0 && usage <= 6 ? names[usage] : "unknown";
}

namespace {

// Blanks the slot's user data (under the table's lock) and hands back its
// own execution area, disposed by the caller once the lock is let go.
glExecAreasType* TakeAppSlotData(SlotRecord& r) {
  glExecAreasType* area = r.execArea;
  r.execArea = nullptr;
  AccessChanged();
  r.access.reset();
  r.sign.clear();
  r.ownContact.clear();
  r.location.clear();
  r.salesGroup.clear();
  r.custCode.clear();
  r.userLang.clear();
  r.limitedAccess = 0;
  r.lastNumbers = SlotLastNumbers{};
  return area;
}

void DisposeSlotArea(glExecAreasType* area) {
  if (!area) return;
  if (area->execp) DisposeExecArea(area, false);
  m4free(area);
}

}  // namespace

void AppClearSlot(const m4_slot_id& slot) {
  glExecAreasType* area = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(T().mutex);
    SlotRecord* r = Find(slot);
    if (!r) return;
    area = TakeAppSlotData(*r);
  }
  DisposeSlotArea(area);
}

bool SetSlotUsage(m4_slot_id slot, int32_t usage) {
  int32_t session = -1;
  glExecAreasType* area = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(T().mutex);
    SlotRecord* r = Find(slot);
    if (!r) return false;
    Changed();
    const int32_t old = r->usage;
    if (usage == kSlotFree && slot == T().system) {
      LogCText("Trying to close system slot...", kVerbDebug, nullptr);
      return false;
    }
    if (usage != old) Log0(Line(slot, (std::string("set usage to ") + SlotUsageName(usage)).c_str()));
    if (usage == kSlotNormal && old != kSlotNormal) T().normal++;
    if (old == kSlotNormal && usage != kSlotNormal) T().normal--;
    if (usage != kSlotFree || old == kSlotFree) {
      r->usage = usage;
      if (usage != kSlotFree) return true;
    }
    // The end of the slot: its application data goes, then the slot
    // leaves the index and the table.
    area = TakeAppSlotData(*r);
    session = r->session;
    Unindex(slot, *r);
    T().slots.erase(slot);
  }
  DisposeSlotArea(area);
  // Log-off: the locks of the session go with it.
  if (session > 0) ReleaseUserLocks(session);
  return true;
}

int32_t NewSessionId() {
  for (;;) {
    uint32_t bits = 0;
    M4RandomBytes(&bits, int(sizeof bits));
    const int32_t id = int32_t(bits & 0x7FFFFFFFu);
    if (id == 0) continue;
    std::lock_guard<std::recursive_mutex> lock(T().mutex);
    if (T().sessions.count(id) == 0) return id;
  }
}

void SetSlotSessionId(m4_slot_id slot, int32_t session, const char* who) {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  SlotRecord* r = Find(slot);
  if (!r || r->session == session) return;
  Changed();
  Log0(Line(slot, ("set session to " + std::to_string(session) + " from " + (who ? who : "")).c_str()));
  Unindex(slot, *r);
  if (session > 0) T().sessions[session] = slot;
  r->session = session;
}

m4_slot_id FindSlot(int32_t sessionId) {
  if (sessionId < 1) return BlankSlotId();
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  auto at = T().sessions.find(sessionId);
  if (at == T().sessions.end()) return BlankSlotId();
  const SlotRecord* r = Find(at->second);
  return r && r->usage != kSlotFree ? at->second : BlankSlotId();
}

int32_t SlotSessionId(m4_slot_id slot) {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  const SlotRecord* r = Find(slot);
  return r ? r->session : -1;
}

socket_ref SlotSocket(m4_slot_id slot) {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  const SlotRecord* r = Find(slot);
  return r ? r->socket : -1;
}

void SetSlotSocket(m4_slot_id slot, socket_ref socket) {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  Changed();
  if (SlotRecord* r = Find(slot)) r->socket = socket;
}

m4_slot_id FirstSlotWithSocket(socket_ref socket) {
  if (socket < 0) return BlankSlotId();
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  for (const auto& [slot, r] : T().slots)
    if (r.socket == socket) return slot;
  return BlankSlotId();
}

int SlotsWithSocket(socket_ref socket) {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  int n = 0;
  for (const auto& [slot, r] : T().slots) n += r.socket == socket ? 1 : 0;
  return n;
}

void SetSlotWebIdentity(m4_slot_id slot, int32_t magic, const unsigned char* uuid) {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  if (SlotRecord* r = Find(slot)) {
    r->webSessionNo = magic;
    if (uuid) std::memcpy(r->webSessionId.data(), uuid, r->webSessionId.size());
  }
}

int32_t SlotWebMagic(m4_slot_id slot) {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  const SlotRecord* r = Find(slot);
  return r ? r->webSessionNo : 0;
}

int32_t FindWebSlotSession(int32_t magic, const unsigned char* uuid, bool both) {
  static const unsigned char kZero[20] = {};
  const bool hasUuid = uuid && std::memcmp(uuid, kZero, 20) != 0;
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  for (const auto& [id, r] : T().slots) {
    // The program's own session is never a web page's, whatever it sends.
    if (r.usage == kSlotSystem) continue;
    const bool magicMatch = magic != 0 && r.webSessionNo == magic;
    const bool uuidMatch = hasUuid && std::memcmp(r.webSessionId.data(), uuid, r.webSessionId.size()) == 0;
    if (both ? (magicMatch && uuidMatch) : (magicMatch || uuidMatch)) return r.session;
  }
  return -1;
}

bool WebMagicInUse(int32_t magic) {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  for (const auto& [id, r] : T().slots)
    if (r.webSessionNo == magic) return true;
  return false;
}

int16_t SlotCompany(m4_slot_id slot) {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  const SlotRecord* r = Find(slot);
  return r ? r->company : 0;
}

void SetSlotCompany(m4_slot_id slot, int16_t company) {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  if (SlotRecord* r = Find(slot)) r->company = company;
}

void TouchSlot(m4_slot_id slot) {
  if (slot < 0) return;
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  if (SlotRecord* r = Find(slot)) {
    r->lastTouch = int64_t(MillisecondsSinceStart());
    StampNow(&r->lastUseDate, &r->lastUseTime);
  }
}

int64_t SlotIdleTicks(m4_slot_id slot) {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  const SlotRecord* r = Find(slot);
  return r ? int64_t(MillisecondsSinceStart()) - r->lastTouch : 0;
}

void SetSlotMachineIPC(m4_slot_id slot, const char* text) {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  if (SlotRecord* r = Find(slot)) r->machineIP = Cut(text, text ? int(std::strlen(text)) : 0, kSlotMachineIPCap);
}

std::string SlotMachineIP(m4_slot_id slot) {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  const SlotRecord* r = Find(slot);
  return r ? r->machineIP : std::string();
}

void SetSlotDeviceCode(m4_slot_id slot, const char* text, int length) {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  if (SlotRecord* r = Find(slot)) r->deviceCode = Cut(text, length, kSlotDeviceCodeCap);
}

std::string SlotDeviceCode(m4_slot_id slot) {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  const SlotRecord* r = Find(slot);
  return r ? r->deviceCode : std::string();
}

void SetSlotMachineName(m4_slot_id slot, const char* text, int length) {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  if (SlotRecord* r = Find(slot)) r->machineName = Cut(text, length, kSlotMachineNameCap);
}

std::string SlotMachineName(m4_slot_id slot) {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  const SlotRecord* r = Find(slot);
  return r ? r->machineName : std::string();
}

void SetSlotSign(m4_slot_id slot, const char* sign) {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  if (SlotRecord* r = Find(slot)) r->sign = Cut(sign, sign ? int(std::strlen(sign)) : 0, kSlotSignCap);
}

void SetSlotPeer(m4_slot_id slot, const std::string& peer) {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  if (SlotRecord* r = Find(slot)) r->peer = peer;
}

std::string SlotPeer(m4_slot_id slot) {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  const SlotRecord* r = Find(slot);
  return r ? r->peer : std::string();
}

void SetSlotDeadline(m4_slot_id slot, int64_t ms) {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  if (SlotRecord* r = Find(slot)) r->deadline = ms;
}

int64_t SlotDeadline(m4_slot_id slot) {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  const SlotRecord* r = Find(slot);
  return r ? r->deadline : -1;
}

std::vector<m4_slot_id> SlotsPastDeadline(int64_t now) {
  std::vector<m4_slot_id> out;
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  for (const auto& [slot, r] : T().slots)
    if (r.deadline >= 0 && r.deadline <= now && slot != T().system) out.push_back(slot);
  return out;
}

void SetSlotToken(m4_slot_id slot, const unsigned char* token) {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  if (SlotRecord* r = Find(slot)) {
    std::memcpy(r->token, token, kSlotTokenBytes);
    r->hasToken = true;
  }
}

bool SlotTokenMatches(m4_slot_id slot, const unsigned char* token) {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  const SlotRecord* r = Find(slot);
  if (!r || !r->hasToken || !token) return false;
  // Every byte is compared: the time taken tells nothing of where the
  // first difference lies.
  unsigned char diff = 0;
  for (int i = 0; i < kSlotTokenBytes; i++) diff |= static_cast<unsigned char>(r->token[i] ^ token[i]);
  return diff == 0;
}

int DuringLoginSlots(const std::string& peer) {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  int n = 0;
  for (const auto& [slot, r] : T().slots)
    if (r.usage == kSlotDuringLogin && (peer.empty() || r.peer == peer)) n++;
  return n;
}

m4_slot_id DuringLoginSlotToEnd(int than) {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  std::map<std::string, int> perPeer;
  for (const auto& [slot, r] : T().slots)
    if (r.usage == kSlotDuringLogin) perPeer[r.peer]++;
  int most = than;
  std::string busiest;
  bool found = false;
  for (const auto& [peer, n] : perPeer)
    if (n > most) {
      most = n;
      busiest = peer;
      found = true;
    }
  if (!found) return -1;
  // Registered first: the earliest login deadline.
  m4_slot_id best = -1;
  int64_t earliest = INT64_MAX;
  for (const auto& [slot, r] : T().slots)
    if (r.usage == kSlotDuringLogin && r.peer == busiest && r.deadline < earliest) {
      earliest = r.deadline;
      best = slot;
    }
  return best;
}

void log_slot(m4_slot_id slot, const char* text) { Log0(Line(slot, text)); }

void SetUserSign(char* sign) {
  sign[0] = 0;
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  if (const SlotRecord* r = Find(GetThreadSlotno())) std::snprintf(sign, 21, "%s", r->sign.c_str());
}

bool CompanyUserLoggedIn(int company) {
  const CompanyEntry* entry = CompanyEntryOf(company);
  return entry && entry->loggedIn == 1;
}

// ---- The login's fields ----

void SetSlotAccess(m4_slot_id slot, std::shared_ptr<const SlotAccessRec> access) {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  AccessChanged();
  if (SlotRecord* r = Find(slot)) r->access = std::move(access);
}

namespace {

// The thread's last answer of SlotAccess: the slot it was for and the
// table's access change count it was read at. A writer raises the count
// before it lets go of the lock, so a count that has not moved means the
// slot's view is still the one kept here; any change since (a right set,
// the session ended) sends the next question to the table.
struct AccessCache {
  bool made = false;
  m4_slot_id slot = -1;
  uint64_t changes = 0;
  std::shared_ptr<const SlotAccessRec> access;
};

AccessCache& SlotAccessCache(m4_slot_id slot) {
  thread_local AccessCache cache;
  if (cache.made && cache.slot == slot && T().accessChanges.load(std::memory_order_acquire) == cache.changes)
    return cache;
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  cache.changes = T().accessChanges.load(std::memory_order_relaxed);
  const SlotRecord* r = Find(slot);
  cache.access = r ? r->access : nullptr;
  cache.slot = slot;
  cache.made = true;
  return cache;
}

}  // namespace

std::shared_ptr<const SlotAccessRec> SlotAccess(m4_slot_id slot) { return SlotAccessCache(slot).access; }

const SlotAccessRec* SlotAccessHere(m4_slot_id slot) { return SlotAccessCache(slot).access.get(); }

namespace {
std::mutex g_ownAccessMutex;
std::shared_ptr<const SlotAccessRec> g_ownAccess;  // GUARDED_BY(g_ownAccessMutex)
}  // namespace

void SetOwnSessionAccess(std::shared_ptr<const SlotAccessRec> access) {
  std::lock_guard<std::mutex> lock(g_ownAccessMutex);
  g_ownAccess = std::move(access);
}

std::shared_ptr<const SlotAccessRec> OwnSessionAccess() {
  std::lock_guard<std::mutex> lock(g_ownAccessMutex);
  return g_ownAccess;
}

void SetSessionAccess(m4_slot_id slot, std::shared_ptr<const SlotAccessRec> access) {
  if (slot >= 0) {
    SetSlotAccess(slot, std::move(access));
  } else {
    SetOwnSessionAccess(std::move(access));
  }
}

void SetSlotSalesGroup(m4_slot_id slot, const std::string& group) {
  if (SlotArr r = AppSlotArrForSlotId(slot)) r->salesGroup = Cut(group.data(), int(group.size()), 10);
}

void SetSlotLoginStamp(m4_slot_id slot, const std::string& stamp) {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  if (SlotRecord* r = Find(slot)) r->loginStamp = stamp;
}

std::string SlotLoginStamp(m4_slot_id slot) {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  const SlotRecord* r = Find(slot);
  return r ? r->loginStamp : std::string();
}

void SetSlotLastNumbers(m4_slot_id slot, const SlotLastNumbers& numbers) {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  if (SlotRecord* r = Find(slot)) r->lastNumbers = numbers;
}

SlotLastNumbers GetSlotLastNumbers(m4_slot_id slot) {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  const SlotRecord* r = Find(slot);
  return r ? r->lastNumbers : SlotLastNumbers();
}

#define SLOT_FIELD(Type, Get, Set, field, none)              \
  void Set(m4_slot_id slot, Type value) {                    \
    std::lock_guard<std::recursive_mutex> lock(T().mutex);             \
    Changed();                                               \
    if (SlotRecord* r = Find(slot)) r->field = value;        \
  }                                                          \
  Type Get(m4_slot_id slot) {                                \
    std::lock_guard<std::recursive_mutex> lock(T().mutex);             \
    const SlotRecord* r = Find(slot);                        \
    return r ? r->field : none;                              \
  }
#define SLOT_TEXT(Get, Set, field, cap)                                         \
  void Set(m4_slot_id slot, const std::string& text) {                        \
    std::lock_guard<std::recursive_mutex> lock(T().mutex);                              \
    Changed();                                                                \
    if (SlotRecord* r = Find(slot)) r->field = Cut(text.data(), int(text.size()), cap); \
  }                                                                           \
  std::string Get(m4_slot_id slot) {                                          \
    std::lock_guard<std::recursive_mutex> lock(T().mutex);                              \
    const SlotRecord* r = Find(slot);                                         \
    return r ? r->field : std::string();                                      \
  }

SLOT_FIELD(int32_t, SlotClientType, SetSlotClientType, clientType, 0)
SLOT_FIELD(int32_t, SlotClientOS, SetSlotClientOS, clientOS, 0)
SLOT_FIELD(int32_t, SlotClientMode, SetSlotClientMode, clientMode, -1)
SLOT_TEXT(SlotClientOSVersion, SetSlotClientOSVersion, clientOSVersion, kSlotClientTextCap)
SLOT_TEXT(SlotTerminalID, SetSlotTerminalID, terminal, kSlotClientTextCap)
SLOT_TEXT(SlotBranchID, SetSlotBranchID, branch, kSlotClientTextCap)

void SetSlotClientProg(m4_slot_id slot, int32_t prog) {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  if (SlotRecord* r = Find(slot)) r->clientProg = int16_t(prog);
}

int16_t SlotClientProg(m4_slot_id slot) {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  const SlotRecord* r = Find(slot);
  return r ? r->clientProg : 0;
}

SLOT_TEXT(SlotBaseQa, SetSlotBaseQa, packageBase, kSlotPathCap)
SLOT_TEXT(SlotFilteredQa, SetSlotFilteredQa, packageFiltered, kSlotPathCap)

void SetSlotPlace(m4_slot_id slot, const char* location, const char* ownContact) {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  SlotRecord* r = Find(slot);
  if (!r) return;
  r->location = Cut(location, location ? int(std::strlen(location)) : 0, 10);
  r->ownContact = Cut(ownContact, ownContact ? int(std::strlen(ownContact)) : 0, kSlotSignCap);
}

std::string SlotLocation(m4_slot_id slot) {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  const SlotRecord* r = Find(slot);
  return r ? r->location : std::string();
}

std::string SlotOwnContact(m4_slot_id slot) {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  const SlotRecord* r = Find(slot);
  return r ? r->ownContact : std::string();
}

std::string SlotUserLang(m4_slot_id slot) {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  const SlotRecord* r = Find(slot);
  return r ? r->userLang : std::string();
}

int16_t SlotLimitedAccess(m4_slot_id slot) {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  const SlotRecord* r = Find(slot);
  return r ? r->limitedAccess : 0;
}

std::string SlotSalesGroup(m4_slot_id slot) {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  const SlotRecord* r = Find(slot);
  return r ? r->salesGroup : std::string();
}

std::string SlotCustCode(m4_slot_id slot) {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  const SlotRecord* r = Find(slot);
  return r ? r->custCode : std::string();
}

std::string SlotUser(m4_slot_id slot) {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  const SlotRecord* r = Find(slot);
  return r ? r->sign : std::string();
}

void SetSlotChallenge(m4_slot_id slot, const SlotLoginChallenge& challenge) {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  if (SlotRecord* r = Find(slot)) {
    r->challenge = challenge;
    r->hasChallenge = true;
  }
}

bool TakeSlotChallenge(m4_slot_id slot, SlotLoginChallenge* out) {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  SlotRecord* r = Find(slot);
  if (!r || !r->hasChallenge) return false;
  if (out) *out = r->challenge;
  // Single use: a second login on the same challenge finds nothing.
  r->hasChallenge = false;
  r->challenge = SlotLoginChallenge{};
  return true;
}

// ---- Sessions as the locks see them ----

m4_slot_id OpenSession(const char* sign, socket_ref socket) {
  const m4_slot_id slot = FreeClientSlot();
  if (slot < 0) return slot;
  SetSlotSessionId(slot, NewSessionId(), "OpenSession");
  SetSlotSign(slot, sign);
  SetSlotSocket(slot, socket);
  (void)SetSlotUsage(slot, kSlotNormal);
  return slot;
}

void CloseSession(m4_slot_id slot) { (void)SetSlotUsage(slot, kSlotFree); }

void SlotSign(m4_slot_id slot, char out[21]) {
  out[0] = 0;
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  if (const SlotRecord* r = Find(slot)) std::snprintf(out, 21, "%s", r->sign.c_str());
}

socket_ref CurSlotSocket() { return SlotSocket(GetThreadSlotno()); }

int32_t CurSlotSessionId() { return SlotSessionId(GetThreadSlotno()); }

int OneClientTest(bool, int) {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  int clients = 0;
  for (const auto& [slot, r] : T().slots) clients += r.usage == kSlotNormal ? 1 : 0;
  return clients <= 1 ? 1 : 0;
}

void CloseAllSessions() {
  std::vector<int32_t> sessions;
  {
    std::lock_guard<std::recursive_mutex> lock(T().mutex);
    for (const auto& [slot, r] : T().slots)
      if (r.session > 0) sessions.push_back(r.session);
    Changed();
    AccessChanged();
    T().slots.clear();
    T().sessions.clear();
    T().normal = 0;
    T().system = -1;
  }
  for (int32_t session : sessions) ReleaseUserLocks(session);
}

void SetServerMessageSender(ServerMessageSender sender) { g_sender = sender; }

namespace {
// The sockets of logged-in sessions: only they get server messages (a
// connection still in its login sees no settings).
std::vector<socket_ref> MessageSockets() {
  std::vector<socket_ref> sockets;
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  for (const auto& [slot, r] : T().slots)
    if (r.usage == kSlotNormal && r.socket >= 0) sockets.push_back(r.socket);
  return sockets;
}
}  // namespace

bool ServerMessagesWanted() { return g_sender && !MessageSockets().empty(); }

int SendServerMessageToAll(int16_t kind, const hstring& body) {
  ServerMessageSender sender = g_sender;
  if (!sender) return 0;
  // Sent outside the lock: a send may block on a slow connection.
  const std::vector<socket_ref> sockets = MessageSockets();
  for (socket_ref socket : sockets) sender(socket, kind, body);
  return int(sockets.size());
}

bool SendServerMessageToSlot(m4_slot_id slot, int16_t kind, const hstring& body) {
  return SendServerMessageToSocket(SlotSocket(slot), kind, body);
}

std::vector<m4_slot_id> AllSlots() {
  std::vector<m4_slot_id> out;
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  out.reserve(T().slots.size());
  for (const auto& [slot, r] : T().slots) out.push_back(slot);
  return out;
}

std::vector<m4_slot_id> NormalSlotsExceptClientType(int32_t type) {
  std::vector<m4_slot_id> out;
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  for (const auto& [slot, r] : T().slots)
    if (r.usage == kSlotNormal && r.clientType != type) out.push_back(slot);
  return out;
}

bool SendServerMessageToSocket(socket_ref socket, int16_t kind, const hstring& body) {
  ServerMessageSender sender = g_sender;
  if (!sender || socket < 0) return false;
  sender(socket, kind, body);
  return true;
}

// ---- The slot record, its views, walks and look-ups ----

namespace {
SlotArr Arr(m4_slot_id slot) {
  if (slot < 0) return SlotArr();
  std::unique_lock<std::recursive_mutex> lock(T().mutex);
  SlotRecord* r = Find(slot);
  if (!r) return SlotArr();
  return SlotArr(std::move(lock), r);
}

// REQUIRES: the table's lock. The first slot after the number, -1 none.
m4_slot_id After(m4_slot_id slot) {
  auto at = T().slots.upper_bound(slot);
  return at == T().slots.end() ? BlankSlotId() : at->first;
}

bool InUse(const SlotRecord& r) { return r.usage != kSlotFree; }

// The session of the first slot in use that matches; none when nothing.
template <typename Match>
int32_t FirstSession(Match match, int32_t none) {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  for (const auto& [slot, r] : T().slots)
    if (InUse(r) && match(r)) return r.session;
  return none;
}
}  // namespace

SlotArr SlotArrForSlotId(const m4_slot_id& slot) { return Arr(slot); }
SlotArr clArrForSlotId(const m4_slot_id& slot) { return Arr(slot); }
SlotArr AppSlotArrForSlotId(const m4_slot_id& slot) { return Arr(slot); }

m4_slot_id FirstSlotId(hash_iterator* it) {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  const m4_slot_id first = T().slots.empty() ? BlankSlotId() : T().slots.begin()->first;
  if (it) {
    it->bucket = first < 0 ? -1 : 0;
    it->position = first;
  }
  return first;
}

SlotArr NextSlotId(m4_slot_id& slot, hash_iterator* it) {
  std::unique_lock<std::recursive_mutex> lock(T().mutex);
  hash_iterator local;
  if (!it) it = &local;
  m4_slot_id next;
  if (it->bucket < 0 && !Find(slot)) {
    // An iterator not yet placed, at a slot that is gone: from the start.
    next = T().slots.empty() ? BlankSlotId() : T().slots.begin()->first;
  } else {
    next = After(it->bucket < 0 ? slot : it->position);
  }
  it->bucket = 0;
  it->position = next;
  slot = next;
  if (next < 0) return SlotArr();
  return SlotArr(std::move(lock), Find(next));
}

SlotArr NextSlotId2(m4_slot_id& slot, hash_iterator* it) {
  std::unique_lock<std::recursive_mutex> lock(T().mutex);
  if (!it) {
    slot = BlankSlotId();
    return SlotArr();
  }
  const m4_slot_id next = it->bucket < 0 ? (T().slots.empty() ? BlankSlotId() : T().slots.begin()->first)
                                         : After(it->position);
  it->bucket = 0;
  it->position = next;
  slot = next;
  if (next < 0) return SlotArr();
  return SlotArr(std::move(lock), Find(next));
}

void InitializeSlot(const m4_slot_id& slot) {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  SlotRecord* r = Find(slot);
  if (!r) return;
  Changed();
  if (r->usage == kSlotNormal) T().normal--;
  Unindex(slot, *r);
  r->dbVersion = nullptr;
  r->clientMode = -1;
  r->mailboxCode.clear();
  r->mailboxName.clear();
  r->sipCode.clear();
  r->userType = 0;
  r->newMailCount = 0;
  r->urgentNewMail = 0;
  r->singleFunctions = 0;
  r->webSessionNo = 0;
  r->webSessionId = {};
  r->usage = kSlotFree;
  r->socket = -1;
  r->session = -1;
  r->connectionStatus = 0;
  r->syncRequests = nullptr;
  r->syncPollTime = 0;
  r->syncSendsInFlight = 0;
  r->syncProgressChanged = 0;
  r->packageBase.clear();
  r->packageFiltered.clear();
}

void ResetSlotTable() {
  hash_iterator it;
  m4_slot_id slot = BlankSlotId();
  {
    std::lock_guard<std::recursive_mutex> lock(T().mutex);
    T().sessions.clear();
  }
  for (NextSlotId2(slot, &it); slot >= 0; NextSlotId2(slot, &it)) {
    AppClearSlot(slot);
    InitializeSlot(slot);
  }
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  T().normal = 0;
}

void SimpleSetSlotSessionId(const m4_slot_id& slot, int32_t session) {
  if (SlotArr r = SlotArrForSlotId(slot)) r->session = session;
}

void SetCurrentSlot(const m4_slot_id& slot) { SetThreadSlotno(slot); }

std::shared_ptr<const SlotAccessRec> CurSlotAccess() {
  const m4_slot_id slot = GetThreadSlotno();
  return slot >= 0 ? SlotAccess(slot) : OwnSessionAccess();
}

#define CUR_SLOT_TEXT(Name, field)                              \
  std::string Name() {                                          \
    SlotArr r = SlotArrForSlotId(GetThreadSlotno());            \
    return r ? r->field : std::string();                        \
  }
CUR_SLOT_TEXT(CurSlotUser, sign)
CUR_SLOT_TEXT(CurSlotSIPCode, sipCode)
CUR_SLOT_TEXT(CurSlotPhoneCode, phoneCode)
CUR_SLOT_TEXT(CurSlotMailboxName, mailboxName)
CUR_SLOT_TEXT(CurSlotMailboxCode, mailboxCode)

bool CurSlotMailboxClosed() {
  SlotArr r = SlotArrForSlotId(GetThreadSlotno());
  return r && r->mailboxClosed != 0;
}

m4_slot_id FindSlotFromSign(const std::string& sign) {
  if (sign.empty() || sign.size() > size_t(kSlotSignCap)) return BlankSlotId();
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  for (const auto& [slot, r] : T().slots)
    if ((r.usage == kSlotNormal || r.usage == kSlotSingle) && r.sign == sign) return slot;
  return BlankSlotId();
}

int32_t FindSessionFromSign(const std::string& sign) {
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  const m4_slot_id slot = FindSlotFromSign(sign);
  const SlotRecord* r = slot >= 0 ? Find(slot) : nullptr;
  return r ? r->session : 0;
}

int32_t FindSessionFromSIPCode(const std::string& code) {
  if (code.empty()) return -1;
  return FirstSession([&](const SlotRecord& r) { return !r.sipCode.empty() && r.sipCode == code; }, -1);
}

int32_t FindSessionFromPhoneCode(const std::string& code) {
  if (code.empty()) return -1;
  return FirstSession([&](const SlotRecord& r) { return !r.phoneCode.empty() && r.phoneCode == code; }, -1);
}

int32_t FindSessionFromCustCode(const std::string& code) {
  if (code.empty()) return -1;
  return FirstSession([&](const SlotRecord& r) { return r.custCode == code; }, -1);
}

int32_t FindSessionFromSIPUserCode(const std::string& address) {
  const size_t at = address.rfind('@');
  if (address.empty() || at == std::string::npos) return -1;
  const std::string user = address.substr(0, at);
  return FirstSession([&](const SlotRecord& r) { return !r.sipUserCode.empty() && r.sipUserCode == user; }, -1);
}

namespace {

// What the call notices read of the slots in use, in slot order: a copy
// made under the lock when the table changed since the thread's last
// copy, so that one notice after another reads it without the lock.
struct NoticeRow {
  int32_t usage = kSlotFree, clientType = 0, session = -1;
  socket_ref socket = -1;
  std::string sipCode, phoneCode, sipUserCode;
};
struct NoticeView {
  bool made = false;
  uint64_t changes = 0;  // the table's change count the copy was made at
  size_t count = 0;      // the rows in use (the others keep their room)
  // The rows a call party can match (a SIP, phone or SIP user code) and
  // the logged-in ones with a socket: a notice or push that none of them
  // can take walks nothing.
  size_t parties = 0, sockets = 0;
  std::vector<NoticeRow> rows;
};

const NoticeView& CurrentNoticeView() {
  thread_local NoticeView view;
  // A writer raises the count before it lets go of the lock: a count
  // that has not moved means the copy is the table as it stands.
  if (view.made && T().changes.load(std::memory_order_acquire) == view.changes) return view;
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  view.changes = T().changes.load(std::memory_order_relaxed);
  size_t n = 0, parties = 0, sockets = 0;
  for (const auto& [slot, r] : T().slots) {
    if (!InUse(r)) continue;
    if (!r.sipCode.empty() || !r.phoneCode.empty() || !r.sipUserCode.empty()) parties++;
    if (r.usage == kSlotNormal && r.socket >= 0) sockets++;
    if (n == view.rows.size()) view.rows.emplace_back();
    NoticeRow& row = view.rows[n++];
    row.usage = r.usage;
    row.clientType = r.clientType;
    row.session = r.session;
    row.socket = r.socket;
    row.sipCode.assign(r.sipCode);
    row.phoneCode.assign(r.phoneCode);
    row.sipUserCode.assign(r.sipUserCode);
  }
  view.count = n;
  view.parties = parties;
  view.sockets = sockets;
  view.made = true;
  return view;
}

// One call party's look-up in a walk of the slots: the first SIP code
// match, else the first phone code match, else the first SIP user code
// match (the part before the party's last "@").
class PartyMatch {
 public:
  explicit PartyMatch(const std::string& party) : party_(party), at_(party.rfind('@')) {
    if (at_ != std::string::npos) user_ = std::string_view(party).substr(0, at_);
  }
  // Whether the walk can stop for this party (an empty one never matches).
  bool Done() const { return party_.empty() || bySip_ >= 0; }
  void See(const NoticeRow& r) {
    if (Done()) return;
    if (!r.sipCode.empty() && r.sipCode == party_) bySip_ = r.session;
    else if (byPhone_ < 0 && !r.phoneCode.empty() && r.phoneCode == party_) byPhone_ = r.session;
    if (byUser_ < 0 && at_ != std::string::npos && !r.sipUserCode.empty() && r.sipUserCode == user_)
      byUser_ = r.session;
  }
  int32_t Session() const {
    if (party_.empty()) return -1;
    return bySip_ >= 0 ? bySip_ : byPhone_ >= 0 ? byPhone_ : byUser_;
  }

 private:
  const std::string& party_;
  size_t at_;
  std::string_view user_;
  int32_t bySip_ = -1, byPhone_ = -1, byUser_ = -1;
};

}  // namespace

int32_t FindSessionFromPartyCode(const std::string& party) {
  int32_t session = -1, none = -1;
  FindSessionsFromPartyCodes(party, std::string(), &session, &none);
  return session;
}

bool AnyCallPartySession() { return CurrentNoticeView().parties > 0; }

void FindSessionsFromPartyCodes(const std::string& a, const std::string& b, int32_t* sessionA, int32_t* sessionB) {
  PartyMatch first(a), second(b);
  if (!first.Done() || !second.Done()) {
    const NoticeView& view = CurrentNoticeView();
    for (size_t i = 0; i < view.count; i++) {
      first.See(view.rows[i]);
      second.See(view.rows[i]);
      if (first.Done() && second.Done()) break;
    }
  }
  *sessionA = first.Session();
  *sessionB = second.Session();
}

void NormalSocketsExceptClientType(int32_t type, std::vector<socket_ref>* out) {
  out->clear();
  const NoticeView& view = CurrentNoticeView();
  if (view.sockets == 0) return;
  for (size_t i = 0; i < view.count; i++) {
    const NoticeRow& r = view.rows[i];
    if (r.usage == kSlotNormal && r.clientType != type && r.socket >= 0) out->push_back(r.socket);
  }
}

void NoteSlotTableChange() {
  Changed();
  AccessChanged();
}

m4_slot_id FirstSlotWithMachineCode(const std::string& code) {
  if (code.empty()) return BlankSlotId();
  std::lock_guard<std::recursive_mutex> lock(T().mutex);
  for (const auto& [slot, r] : T().slots)
    if (r.machineName == code) return slot;
  return BlankSlotId();
}

void LogSlotTimer(const m4_slot_id&, const char*) {}

#define SLOT_SET(Name, Type, body)                         \
  void Name(const m4_slot_id& slot, Type value) {          \
    if (SlotArr r = SlotArrForSlotId(slot)) { body; }      \
  }
#define SLOT_GET(Name, Type, field, none)                  \
  Type Name(const m4_slot_id& slot) {                      \
    SlotArr r = SlotArrForSlotId(slot);                    \
    return r ? Type(r->field) : Type(none);                \
  }
SLOT_SET(SetSlotAC, int32_t, r->requestLevel = value)
SLOT_GET(SlotAC, int32_t, requestLevel, 0)
SLOT_SET(SetSlotConnectionStatus, unsigned char, r->connectionStatus = value)
SLOT_SET(SetSlotMachineIP, const std::string&, r->machineIP = CutText(value, kSlotMachineIPCap))
SLOT_GET(SlotMailboxNo, int32_t, mailboxNo, -1)
SLOT_SET(SetSlotMailboxNo, int32_t, r->mailboxNo = value)
SLOT_GET(SlotMailboxCode, std::string, mailboxCode, std::string())
SLOT_SET(SetSlotMailboxCode, const std::string&, r->mailboxCode = CutText(value, 40))
SLOT_GET(SlotMailboxName, std::string, mailboxName, std::string())
SLOT_SET(SetSlotMailboxName, const std::string&, r->mailboxName = CutText(value, 120))
SLOT_SET(SetSlotMailboxClosed, unsigned char, r->mailboxClosed = value)
SLOT_GET(SlotSingleFunctions, int16_t, singleFunctions, 0)
SLOT_SET(SetSlotSingleFunctions, int16_t, r->singleFunctions = value)
SLOT_GET(SlotUserType, int16_t, userType, 0)
SLOT_SET(SetSlotUserType, int16_t, r->userType = value)
SLOT_SET(SetSlotSIPCode, const std::string&, r->sipCode = CutText(value, 61))
SLOT_SET(SetSlotPhoneCode, const std::string&, r->phoneCode = CutText(value, 61))
SLOT_SET(SetSlotSIPUserCode, const std::string&, r->sipUserCode = CutText(value, 121))

void SetSlotNewMail(const m4_slot_id& slot, int16_t count, bool urgent) {
  if (SlotArr r = SlotArrForSlotId(slot)) {
    r->newMailCount = count;
    r->urgentNewMail = urgent ? 1 : 0;
  }
}

void StampSlotRegistration(const m4_slot_id& slot) {
  if (SlotArr r = SlotArrForSlotId(slot)) StampNow(&r->regDate, &r->regTime);
}

void SlotLastUse(const m4_slot_id& slot, m4date* date, M4TimeRec* time) {
  SlotArr r = SlotArrForSlotId(slot);
  if (date) *date = r ? r->lastUseDate : m4date{};
  if (time) *time = r ? r->lastUseTime : M4TimeRec{-1, -1, -1, -1};
}

int32_t GetCurMailBoxNr() { return SlotMailboxNo(GetThreadSlotno()); }
