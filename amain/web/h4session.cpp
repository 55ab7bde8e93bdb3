#include "web/h4session.h"

#include <openssl/evp.h>
#include <openssl/core_names.h>
#include <openssl/hmac.h>
#include <openssl/params.h>

#include <cstdio>
#include <ctime>
#include <list>
#include <shared_mutex>
#include <unordered_map>

#include "vm/m4areas.h"
#include "base/m4thread.h"
#include "base/m4sha256.h"
#include "base/m4time.h"
#include "files/f4log.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "users/u4logoff.h"
#include "web/h4web.h"
#include "web/h4weblog.h"
#include "web/h4args.h"
#include "web/h4reply.h"
#include <cstdlib>
#include <cstring>

namespace {

struct SessionTable {
  // Shared by finds, exclusive for every change of the tables.
  std::shared_mutex mutex;
  std::unordered_map<std::string, m4session*> byId;     // owning
  std::unordered_multimap<std::string, m4session*> byAuth;  // not owning
  // Identifiers a login ended, with the time (seconds) after which they
  // would no longer be taken anyway.
  std::unordered_map<std::string, int64_t> ended;
  int cap = 100000;
  // Sessions by the address that made them.
  std::unordered_map<std::string, int> perPeer;
  int timeout = 15;
  int64_t lastCapLog = -60001;
  int64_t lastPeerLog = -60001;
};

SessionTable& Table() {
  static auto* table = new SessionTable();
  return *table;
}

int64_t NowMs() { return int64_t(MillisecondsSinceStart()); }

// REQUIRES Table().mutex (shared will do). One more use of the session,
// used now.
void MarkUse(m4session* session) {
  session->last_use_ms.store(NowMs());
  session->in_use_count.fetch_add(1);
}

// REQUIRES Table().mutex.
void RemoveAuthEntry(m4session* session) {
  if (session->auth_text.empty()) return;
  auto range = Table().byAuth.equal_range(session->auth_text);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == session) {
      Table().byAuth.erase(it);
      return;
    }
  }
}

// REQUIRES Table().mutex. Drops the session from both tables and frees it.
void DestroyLocked(std::unordered_map<std::string, m4session*>::iterator at) {
  m4session* session = at->second;
  LogSocketToFile(-1, "destroy session uuid = " + SessionIdForLog(at->first));
  RemoveAuthEntry(session);
  if (!session->peer.empty()) {
    auto counted = Table().perPeer.find(session->peer);
    if (counted != Table().perPeer.end() && --counted->second <= 0) Table().perPeer.erase(counted);
  }
  Table().byId.erase(at);
  FreeWebSession(session);
}

// REQUIRES Table().mutex. The longest-idle session not in use, of the
// address (empty: of any); end() when none.
std::unordered_map<std::string, m4session*>::iterator LongestIdleLocked(const std::string& peer) {
  SessionTable& t = Table();
  auto oldest = t.byId.end();
  int64_t oldestUse = 0;
  for (auto it = t.byId.begin(); it != t.byId.end(); ++it) {
    if (it->second->in_use_count.load() > 0 || (!peer.empty() && it->second->peer != peer)) continue;
    if (oldest == t.byId.end() || it->second->last_use_ms < oldestUse) {
      oldest = it;
      oldestUse = it->second->last_use_ms;
    }
  }
  return oldest;
}

// REQUIRES Table().mutex. Makes room for one more session of the address:
// at its share its own longest-idle session not in use goes.
void EnforcePeerShareLocked(const std::string& peer) {
  SessionTable& t = Table();
  if (peer.empty()) return;
  const int share = t.cap / 8 > 16 ? t.cap / 8 : 16;
  auto counted = t.perPeer.find(peer);
  if (counted == t.perPeer.end() || counted->second < share) return;
  const auto oldest = LongestIdleLocked(peer);
  if (oldest == t.byId.end()) return;
  const int64_t now = NowMs();
  if (now - t.lastPeerLog >= 60000) {
    t.lastPeerLog = now;
    char line[200];
    std::snprintf(line, sizeof line, "Web sessions of %.60s at their share of %d: its longest-idle session is dropped",
                  peer.c_str(), share);
    LogCText(line, kVerbSilent, nullptr);
  }
  DestroyLocked(oldest);
}

// REQUIRES Table().mutex. Makes room under the cap: the longest-idle
// session not in use goes.
void EnforceCapLocked() {
  SessionTable& t = Table();
  while (int(t.byId.size()) >= t.cap) {
    const auto oldest = LongestIdleLocked(std::string());
    if (oldest == t.byId.end()) return;
    const int64_t now = NowMs();
    if (now - t.lastCapLog >= 60000) {
      t.lastCapLog = now;
      char line[120];
      std::snprintf(line, sizeof line, "Web sessions at their cap of %d: the longest-idle session is dropped", t.cap);
      LogCText(line, kVerbSilent, nullptr);
    }
    DestroyLocked(oldest);
  }
}

// ---- Identifiers issued before their session exists ----
// A request without a known cookie is given an identifier at once, but the
// session itself is made only when something of the request uses it (a
// routine, a signed link, a login): a file download costs no session. The
// identifier carries its issue time and a MAC under a key of this run, so
// a later request with it is recognised without any table:
//   bytes 0-3 issue time (seconds, big-endian), 4-11 random, 12-19 MAC.
const unsigned char* IssueKey() {
  static unsigned char* key = [] {
    auto* bytes = new unsigned char[32];
    M4RandomBytes(bytes, 32);
    return bytes;
  }();
  return key;
}

void IdMac(const unsigned char* head, unsigned char* mac8) {
  unsigned char mac[32];
  WebRunKeyMac(IssueKey(), head, 12, mac);
  std::memcpy(mac8, mac, 8);
}

// A thread's MAC contexts, one per run key, each with its key set.
struct KeptMacs {
  struct Kept {
    const unsigned char* key = nullptr;
    EVP_MAC_CTX* context = nullptr;
  };
  Kept kept[2];
  ~KeptMacs() {
    // Only a thread that made a context calls into the library at its end.
    for (Kept& k : kept)
      if (k.context) EVP_MAC_CTX_free(k.context);
  }
  EVP_MAC_CTX* For(const unsigned char* key) {
    static EVP_MAC* const algorithm = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!algorithm) return nullptr;
    for (Kept& k : kept)
      if (k.key == key) return k.context;
    for (Kept& k : kept) {
      if (k.key) continue;
      EVP_MAC_CTX* context = EVP_MAC_CTX_new(algorithm);
      char digest[] = "SHA256";
      const OSSL_PARAM params[] = {OSSL_PARAM_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, sizeof digest - 1), OSSL_PARAM_END};
      if (!context || EVP_MAC_init(context, key, 32, params) != 1) {
        EVP_MAC_CTX_free(context);
        return nullptr;
      }
      k.key = key;
      k.context = context;
      return context;
    }
    return nullptr;
  }
};

thread_local KeptMacs t_macs;

thread_local bool t_pending = false;
thread_local m4_uuid_t t_pending_id{};
thread_local std::string t_request_peer;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string SessionIdForLog(const std::string& id) {
  hstring in, hex;
  in.copy_data(id.data(), int(id.size()));
  SHA256StringToHex(in, hex);
  return "#" + std::string(hex.data(), 16);
}

m4_uuid_t IssueWebSessionId() {
  m4_uuid_t id{};
  const uint32_t now = uint32_t(time(nullptr));
  id.bytes[0] = uint8_t(now >> 24);
  id.bytes[1] = uint8_t(now >> 16);
  id.bytes[2] = uint8_t(now >> 8);
  id.bytes[3] = uint8_t(now);
  // The random part comes from a few hundred bytes of the system's
  // generator taken at once per thread: one call per identifier cost a
  // system call on each request without a cookie.
  thread_local unsigned char pool[256];
  thread_local size_t used = sizeof pool;
  if (used + 8 > sizeof pool) {
    M4RandomBytes(pool, int(sizeof pool));
    used = 0;
  }
  std::memcpy(id.bytes + 4, pool + used, 8);
  // Each byte is handed out once.
  std::memset(pool + used, 0, 8);
  used += 8;
  IdMac(id.bytes, id.bytes + 12);
  return id;
}

void WebRunKeyMac(const unsigned char* key, const void* data, size_t n, unsigned char* mac) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  size_t length = 0;
  // Started again with the key it holds (a null key keeps it).
  if (EVP_MAC_CTX* context = t_macs.For(key); context && EVP_MAC_init(context, nullptr, 0, nullptr) == 1 &&
                                               EVP_MAC_update(context, bytes, n) == 1 &&
                                               EVP_MAC_final(context, mac, &length, 32) == 1 && length == 32)
    return;
  unsigned int one = 0;
  HMAC(EVP_sha256(), key, 32, bytes, n, mac, &one);
}

bool WebSessionIdIssued(const std::string& text, m4_uuid_t* out) {
  if (text.size() != 44) return false;
  m4_uuid_t id{};
  size_t at = 0;
  for (int i = 0; i < 20; i++) {
    if (i > 0 && i % 4 == 0) {
      if (text[at++] != '-') return false;
    }
    const int high = HexValue(text[at]), low = HexValue(text[at + 1]);
    if (high < 0 || low < 0) return false;
    id.bytes[i] = uint8_t(high << 4 | low);
    at += 2;
  }
  // A browser sends the same cookie with each request: the identifier
  // this thread found sound last is not checked again (the key never
  // changes, so the same 20 bytes have the same answer).
  thread_local m4_uuid_t verified{};
  thread_local bool haveVerified = false;
  if (!haveVerified || std::memcmp(verified.bytes, id.bytes, 20) != 0) {
    unsigned char mac[8];
    IdMac(id.bytes, mac);
    unsigned char diff = 0;
    for (int i = 0; i < 8; i++) diff |= uint8_t(mac[i] ^ id.bytes[12 + i]);
    if (diff != 0) return false;
    verified = id;
    haveVerified = true;
  }
  {
    // An identifier a login ended leads to no session again.
    std::shared_lock<std::shared_mutex> lock(Table().mutex);
    if (Table().ended.count(text)) return false;
  }
  // Only within a session time-out of its issue: a session made from it
  // later than that would have timed out, and is not brought back.
  const uint32_t issued = uint32_t(id.bytes[0]) << 24 | uint32_t(id.bytes[1]) << 16 | uint32_t(id.bytes[2]) << 8 |
                          uint32_t(id.bytes[3]);
  const int64_t age = int64_t(time(nullptr)) - int64_t(issued);
  if (age < -60 || age > int64_t(Table().timeout) * 60) return false;
  if (out) *out = id;
  return true;
}

std::string WebSessionIdText(const m4_uuid_t& id) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (int i = 0; i < 20; i++) {
    if (i > 0 && i % 4 == 0) out += '-';
    out += kHex[id.bytes[i] >> 4];
    out += kHex[id.bytes[i] & 15];
  }
  return out;
}

void SetPendingWebSession(const m4_uuid_t& id) {
  t_pending = true;
  t_pending_id = id;
}

void ClearPendingWebSession() { t_pending = false; }

void SetWebRequestPeer(const std::string& peer) { t_request_peer = peer; }

bool CurrentWebSessionUuid(m4_uuid_t* out) {
  if (const m4session* session = GetThreadCurrentWebSession()) {
    *out = session->uuid;
    return true;
  }
  if (!t_pending) return false;
  *out = t_pending_id;
  return true;
}

m4session* CurrentWebSession() {
  if (m4session* session = GetThreadCurrentWebSession()) return session;
  if (!t_pending) return nullptr;
  t_pending = false;
  m4session* session = CreateWebSession(&t_pending_id, t_request_peer);
  SetThreadCurrentWebSession(session);
  return session;
}

m4session* NewWebSession() {
  auto* session = new m4session;
  M4RandomBytes(session->uuid.bytes, int(sizeof session->uuid.bytes));
  M4RandomBytes(session->key_numbers, int(sizeof session->key_numbers));
  for (uint32_t& k : session->key_numbers) k &= 0x7FFFFFFFu;
  session->pool = NewVarPool();
  session->last_use_ms = int64_t(MillisecondsSinceStart());
  return session;
}

void FreeWebSession(m4session* session) {
  if (!session) return;
  FreeVarPool(&session->pool);
  delete session;
}

void TouchWebSession(m4session* session) { session->last_use_ms = int64_t(MillisecondsSinceStart()); }

void SessionKeyString(hstring& out) {
  // A link signed now is checked by a later request: the session of an
  // issued identifier is made here.
  const m4session* session = CurrentWebSession();
  if (!session) {
    out.copyc("00000000");
    return;
  }
  char text[48];
  std::snprintf(text, sizeof text, "%u%u%u%u", session->key_numbers[0], session->key_numbers[1], session->key_numbers[2], session->key_numbers[3]);
  out.copyc(text);
}

std::string WebSessionIdText(const m4session* session) { return WebSessionIdText(session->uuid); }

m4session* CreateWebSession(const m4_uuid_t* issued, const std::string& peer) {
  m4session* session = NewWebSession();
  session->peer = peer;
  if (issued) session->uuid = *issued;
  else session->uuid = IssueWebSessionId();
  session->timeout_minutes = Table().timeout;
  const std::string id = WebSessionIdText(session);
  {
    std::unique_lock<std::shared_mutex> lock(Table().mutex);
    // Two requests of one browser may make the session of one issued
    // identifier at once: the second finds the first's.
    auto at = Table().byId.find(id);
    if (at != Table().byId.end()) {
      FreeWebSession(session);
      MarkUse(at->second);
      return at->second;
    }
    EnforcePeerShareLocked(peer);
    EnforceCapLocked();
    Table().byId[id] = session;
    if (!peer.empty()) Table().perPeer[peer]++;
    MarkUse(session);
  }
  LogSocketToFile(-1, "inserting session uuid = " + SessionIdForLog(id));
  return session;
}

namespace {

// Ends an identifier for good. REQUIRES Table().mutex.
void EndIdentifierLocked(const m4_uuid_t& id) {
  SessionTable& t = Table();
  const int64_t now = int64_t(time(nullptr));
  if (t.ended.size() >= 100000) {
    for (auto it = t.ended.begin(); it != t.ended.end();) it = it->second < now ? t.ended.erase(it) : std::next(it);
  }
  const uint32_t issued = uint32_t(id.bytes[0]) << 24 | uint32_t(id.bytes[1]) << 16 | uint32_t(id.bytes[2]) << 8 |
                          uint32_t(id.bytes[3]);
  // Kept while the identifier could still be taken as issued.
  t.ended[WebSessionIdText(id)] = int64_t(issued) + int64_t(t.timeout) * 60 + 120;
}

}  // namespace

void RenewWebSessionId() {
  m4session* session = CurrentWebSession();
  if (!session) return;
  const m4_uuid_t fresh = IssueWebSessionId();
  const std::string id = WebSessionIdText(fresh);
  std::string old;
  {
    std::unique_lock<std::shared_mutex> lock(Table().mutex);
    std::lock_guard<std::mutex> own(session->mutex);
    old = WebSessionIdText(session->uuid);
    auto at = Table().byId.find(old);
    if (at != Table().byId.end() && at->second == session) Table().byId.erase(at);
    EndIdentifierLocked(session->uuid);
    session->uuid = fresh;
    // Links signed for the old identifier are not taken either.
    M4RandomBytes(session->key_numbers, int(sizeof session->key_numbers));
    for (uint32_t& k : session->key_numbers) k &= 0x7FFFFFFFu;
    Table().byId[id] = session;
  }
  LogSocketToFile(-1, "session uuid = " + SessionIdForLog(old) + " renewed as " + SessionIdForLog(id));
  hstring name, value, comment;
  name.copyc("ZSESSION");
  value.copy_data(id.data(), int(id.size()));
  comment.copyc("Session ID");
  SetCCookie(name, value, comment, 0);
}

m4session* FindWebSession(const std::string& id) {
  std::shared_lock<std::shared_mutex> lock(Table().mutex);
  auto at = Table().byId.find(id);
  if (at == Table().byId.end()) return nullptr;
  MarkUse(at->second);
  return at->second;
}

m4session* FindWebSessionWithAuth(const std::string& auth) {
  if (auth.empty()) return nullptr;
  std::shared_lock<std::shared_mutex> lock(Table().mutex);
  auto range = Table().byAuth.equal_range(auth);
  if (range.first == range.second) return nullptr;
  // The most recently recorded one.
  m4session* session = nullptr;
  for (auto it = range.first; it != range.second; ++it) session = it->second;
  MarkUse(session);
  return session;
}

void SetWebSessionAuth(m4session* session, const std::string& auth) {
  if (!session) return;
  std::unique_lock<std::shared_mutex> lock(Table().mutex);
  RemoveAuthEntry(session);
  session->auth_text = auth;
  if (!auth.empty()) Table().byAuth.emplace(auth, session);
}


bool WebSessionAuthIs(const m4session* session, const std::string& auth) {
  if (!session) return auth.empty();
  std::shared_lock<std::shared_mutex> lock(Table().mutex);
  return session->auth_text == auth;
}

void ReleaseWebSession(m4session* session) {
  if (!session) return;
  // The last use is set before the use ends: a clean-up that sees no use
  // sees this time too. The session stays while its use lasts, so this
  // needs no lock; the count is the last of it touched.
  session->last_use_ms.store(NowMs());
  int32_t uses = session->in_use_count.load();
  while (uses > 0 && !session->in_use_count.compare_exchange_weak(uses, uses - 1)) {
  }
}

void HoldWebSession(m4session* session) {
  if (!session) return;
  session->in_use_count.fetch_add(1);
}

bool FilterTimeOutSessions(const m4session* session, int64_t now) {
  if (session->in_use_count.load() != 0) return true;
  const int64_t last = session->last_use_ms.load();
  return !(last != 0 && now - last > int64_t(session->timeout_minutes) * 60000);
}

void GarbWebSessions() {
  const int64_t start = NowMs();
  std::unique_lock<std::shared_mutex> lock(Table().mutex, std::defer_lock);
  for (int tries = 0; tries < 11; tries++) {
    if (lock.try_lock()) break;
    if (tries < 10) M4USleep(1000, false);
  }
  if (!lock.owns_lock()) return;
  const int64_t locked = NowMs();
  for (auto it = Table().byId.begin(); it != Table().byId.end();) {
    // (No find or hold runs meanwhile: they take the table's lock.)
    const bool expired = !FilterTimeOutSessions(it->second, locked);
    auto next = std::next(it);
    if (expired) DestroyLocked(it);
    it = next;
  }
  lock.unlock();
  const int64_t took = NowMs() - start;
  if (took > 100) {
    char line[160];
    std::snprintf(line, sizeof line, "garb_sessions (new) took %lld ms (lock waiting was %lld ms)",
                  static_cast<long long>(took), static_cast<long long>(locked - start));
    LogCText(line, kVerbSilent, nullptr);
  }
}

int WebSessionCount() {
  std::shared_lock<std::shared_mutex> lock(Table().mutex);
  return int(Table().byId.size());
}

void SetWebSessionCap(int cap) {
  std::unique_lock<std::shared_mutex> lock(Table().mutex);
  Table().cap = cap < 1 ? 1 : cap;
}

void SetWebSessionTimeoutSetting(int minutes) { Table().timeout = minutes < 1 || minutes > 300 ? 15 : minutes; }

namespace {

// The next candidate magic number, 0..2147483647, from the cryptographic
// random source (a time-seeded sequence would let a caller guess the
// numbers of other sessions).
int32_t nextMagic() {
  uint32_t value = 0;
  M4RandomBytes(&value, int(sizeof value));
  return int32_t(value & 0x7FFFFFFFu);
}

}  // namespace

int32_t getNewMagicNumber(int) {
  for (;;) {
    const int32_t magic = nextMagic();
    if (magic != 0 && !WebMagicInUse(magic)) return magic;
  }
}

int32_t SetWebClArr(socket_ref) {
  const m4_slot_id slot = GetThreadSlotno();
  if (slot < 0) return -1;
  const int32_t session = NewSessionId();
  (void)SetSlotUsage(slot, kSlotHttp);
  SetSlotSessionId(slot, session, "SetWebClArr");
  m4_uuid_t uuid{};
  (void)CurrentWebSessionUuid(&uuid);
  SetSlotWebIdentity(slot, getNewMagicNumber(0), uuid.bytes);
  SetSlotCompany(slot, 1);
  return session;
}

void MakeAnonymousWebSlot() {
  // Once a run: a reopen of the database keeps the slot it has.
  if (WebServerSession() > 0 && FindSlot(WebServerSession()) >= 0) return;
  const m4_slot_id saved = GetThreadSlotno();
  const m4_slot_id slot = FreeClientSlot();
  if (slot < 0) return;
  SetThreadSlotno(slot);
  const int32_t session = SetWebClArr(-1);
  SetThreadSlotno(saved);
  if (session > 0) SetWebServerSession(session);
}

int32_t findSessionID(int32_t magic, const m4_uuid_t& uuid) { return FindWebSlotSession(magic, uuid.bytes, false); }

int32_t GetWebSessionId(const std::string& arguments) {
  const std::string value = GetCodeArgumentText(arguments, "sessionid");
  const long magic = std::strtol(value.c_str(), nullptr, 10);
  m4_uuid_t uuid{};
  (void)CurrentWebSessionUuid(&uuid);
  static const m4_uuid_t kZero{};
  const bool hasUuid = std::memcmp(uuid.bytes, kZero.bytes, 20) != 0;
  if (magic != 0) {
    // The number alone names no session: it must belong to the slot that
    // was logged in from this browser's web session.
    if (!hasUuid) return -1;
    return FindWebSlotSession(int32_t(magic), uuid.bytes, true);
  }
  if (!hasUuid) return 0;
  return findSessionID(0, uuid);
}
