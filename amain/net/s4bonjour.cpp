#include "net/s4bonjour.h"

#include <arpa/inet.h>
#include <fcntl.h>

#include <atomic>
#include <cstdlib>
#include <deque>

#include "net/s4message.h"
#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "records/m4companies.h"
#include "engine/d4ident.h"
#include "engine/d4state.h"
#include "files/f4log.h"
#include "net/s4bonjourtxt.h"
#include "net/s4dnssd.h"
#include "net/s4events.h"
#include "net/s4poll.h"
#include "net/s4send.h"
#include "net/s4socket.h"
#include "net/s4start.h"
#include "wire/c4events.h"
#include "net/s4streams.h"

int RegistrationRetryMs() {
  static const int ms = [] {
    const char* text = std::getenv("TARNO_DISCOVERY_RETRY_MS");
    if (!text || !*text) return kRegistrationRetryMs;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != 0 || value < 100 || value > kRegistrationRetryMs) return kRegistrationRetryMs;
    return int(value);
  }();
  return ms;
}

namespace {

// Operations of a discovery slot (kind_data[1]; appear in debug logs).
enum : intptr_t { kOpRegister = 0, kOpBrowse = 1, kOpResolve = 2 };
constexpr int kMaxWaiting = 64;

// A discovery slot as this module holds it: the number and the serial it
// was opened with. A slot freed and taken again has another serial.
struct SlotId {
  socket_ref slot = -1;
  uint32_t serial = 0;
  bool operator==(const SlotId&) const = default;
};

struct Resolve {
  SlotId id;
  int64_t started_ms;
  std::string key;
};

struct Waiting {
  std::string name, type, domain;
  std::string key() const { return name + '\t' + type + '\t' + domain; }
};

struct Registration {
  bool wanted = false;  // the server listens and should be announced
  std::string dbid, desc;
  int port = 0;
  SlotId id;
  int64_t retry_at = -1;
};

// The slot whose result is being processed, and what its callback made of
// it: a finished resolve or a lost registration frees the slot afterwards
// (never from inside the library's own call).
struct Current {
  SlotId id;
  bool finished = false;
};

// Main thread only, but for the three atomics the sender reads.
Registration g_reg;
SlotId g_browse;
// The browse is asked for once (client start-up); one the library drops
// (a daemon restart) or that cannot start is asked for again this late.
bool g_browse_wanted = false;
int64_t g_browse_retry_at = -1;
std::vector<Resolve> g_resolves;
std::deque<Waiting> g_waiting;
std::vector<DiscoveredServer> g_found;
Current g_current;
bool g_full_logged = false;
bool g_unavailable_logged = false;
void (*g_on_new)() = nullptr;
int64_t (*g_clock)() = nullptr;
std::atomic<uint32_t> g_serial{0};
std::atomic<int64_t> g_due_ms{-1};
std::atomic<bool> g_tick_posted{false};

bool off() { return gbasep && gbasep->sw.noBonjour; }
int64_t now_ms() { return g_clock ? g_clock() : NetNowMs(); }
bool debug_sockets() { return gbasep && gbasep->cmd.debugSockets; }

uint32_t next_serial() {
  uint32_t serial = ++g_serial;
  return serial ? serial : ++g_serial;  // 0 is no slot
}

void* pack_context(const SlotId& id) {
  return reinterpret_cast<void*>((uintptr_t(id.serial) << 32) | uintptr_t(uint32_t(id.slot)));
}

SlotId unpack_context(void* context) {
  auto word = reinterpret_cast<uintptr_t>(context);
  return SlotId{socket_ref(int32_t(uint32_t(word & 0xFFFFFFFFu))), uint32_t(word >> 32)};
}

// REQUIRES the server mutex.
bool alive_locked(const SlotId& id) {
  const m4socket* s = Slot(id.slot);
  return s && id.serial != 0 && s->use == s_bonjour && uint32_t(s->kind_data[3]) == id.serial;
}

bool alive(const SlotId& id) {
  if (id.slot < 0) return false;
  ServerLock lock;
  return alive_locked(id);
}

void log_line(const hstring& line, kVerbosity level) { LogText(line, level, nullptr); }

void note_unavailable(DNSServiceErrorType error) {
  if (g_unavailable_logged) return;
  g_unavailable_logged = true;
  hstring line;
  line.catc("service discovery unavailable (error ").catlong(error).catc(")");
  log_line(line, kVerbSilent);
}

// The sender's next timer event: the earliest resolve expiry or
// registration retry. Not kept while a test drives the clock.
void update_due() {
  int64_t due = -1;
  auto earliest = [&due](int64_t at) {
    if (at >= 0 && (due < 0 || at < due)) due = at;
  };
  if (g_reg.wanted && g_reg.id.slot < 0) earliest(g_reg.retry_at);
  if (g_browse_wanted && g_browse.slot < 0) earliest(g_browse_retry_at);
  for (const Resolve& r : g_resolves) earliest(r.started_ms + kResolveLifeMs);
  if (g_clock) due = -1;
  int64_t before = g_due_ms.exchange(due);
  if (due >= 0 && (before < 0 || due < before) && TcpRunning()) {
    ServerLock lock;
    WakeSender();
  }
}

// Takes ref into slot (reserved by FindUnusedStream) as a discovery slot
// opened with serial; watched by the listener. A failure clears the
// reservation and gives no slot; the caller still owns ref then.
SlotId adopt(DNSServiceRef ref, intptr_t op, socket_ref slot, uint32_t serial) {
  int fd = ref ? DnsSd().sock_fd(ref) : -1;
  ServerLock lock;
  m4socket* s = Slot(slot);
  if (!s) return SlotId{};
  if (fd < 0) {
    if (s->use == s_reserved) ClearSocket(slot);
    return SlotId{};
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  SetSocketFd(slot, fd);
  SetSocketUse(slot, s_bonjour);
  s->kind_data[0] = reinterpret_cast<intptr_t>(ref);
  s->kind_data[1] = op;
  s->kind_data[2] = 0;
  s->kind_data[3] = intptr_t(serial);
  s->opened_ms = NetNowMs();
  OSAddSocketListener(slot, true);
  return SlotId{slot, serial};
}

void release_reservation(socket_ref slot) {
  ServerLock lock;
  const m4socket* s = Slot(slot);
  if (s && s->use == s_reserved) ClearSocket(slot);
}

// Frees the slot when it is still the one id names (which deallocates the
// library's reference through FreeBonjourData).
void free_slot(const SlotId& id) {
  if (id.slot < 0) return;
  ServerLock lock;
  if (alive_locked(id)) FreeSocket(id.slot);
}

void schedule_browse_retry() {
  g_browse = SlotId{};
  g_browse_retry_at = g_browse_wanted ? now_ms() + RegistrationRetryMs() : -1;
  update_due();
}

void schedule_retry() {
  g_reg.id = SlotId{};
  g_reg.retry_at = g_reg.wanted ? now_ms() + RegistrationRetryMs() : -1;
  update_due();
}

void RegisterBonjourCallback(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error, const char* name,
                             const char*, const char*, void*) {
  hstring line;
  if (error == kDNSServiceErr_NoError) {
    line.catc("service discovery: announced as ").catc(name ? name : "");
    log_line(line, kVerbDebug);
    return;
  }
  // The announcement is gone (the daemon stopped, a conflict it could not
  // settle): the slot goes and the registration is made again later.
  line.catc("service discovery: registration lost (error ").catlong(error).catc(")");
  log_line(line, kVerbVerbose);
  g_current.finished = true;
}

void ProcessBonjourBrowseCallback(DNSServiceRef, DNSServiceFlags flags, uint32_t, DNSServiceErrorType error,
                                  const char* name, const char* type, const char* domain, void*) {
  if (error != kDNSServiceErr_NoError) {
    hstring line;
    line.catc("service discovery: browse error ").catlong(error);
    log_line(line, kVerbDebug);
    return;
  }
  // A service that went away changes nothing: found servers are kept.
  if (!(flags & kDNSServiceFlagsAdd) || !name || !type || !domain) return;
  Waiting w{name, type, domain};
  const std::string key = w.key();
  for (const Resolve& r : g_resolves)
    if (r.key == key) return;
  for (const Waiting& other : g_waiting)
    if (other.key() == key) return;
  if (int(g_waiting.size()) >= kMaxWaiting) return;
  g_waiting.push_back(std::move(w));
}

// Texts from the network go to the log on one line.
std::string printable(std::string text) {
  for (char& c : text)
    if (uint8_t(c) < 0x20 || c == 0x7F) c = '?';
  return text;
}

std::string cut(const std::string& text, size_t max) { return text.size() > max ? text.substr(0, max) : text; }

void add_or_update(const std::string& host, int32_t port, const std::string& desc, const std::string& dbid) {
  if (debug_sockets()) {
    hstring line;
    line.catc("bonjour resolved ").catc(printable(host).c_str()).catc(":").catlong(port);
    line.catc(" dbid ").catc(printable(dbid).c_str());
    log_line(line, kVerbSilent);
  }
  DiscoveredServer entry;
  entry.host = cut(host, 63);
  entry.host_copy = cut(host, 61);
  entry.desc = cut(desc, 61);
  entry.dbid = cut(dbid, 63);
  entry.port = port;
  for (DiscoveredServer& e : g_found) {
    if (e.dbid != entry.dbid) continue;
    e.host = entry.host;
    e.host_copy = entry.host_copy;
    e.desc = entry.desc;
    e.port = port;
    return;
  }
  if (int(g_found.size()) >= kMaxDiscovered) {
    if (!g_full_logged) {
      g_full_logged = true;
      hstring line;
      line.catc("service discovery: ").catlong(kMaxDiscovered).catc(" servers found, further ones are not kept");
      log_line(line, kVerbSilent);
    }
    return;
  }
  g_found.push_back(entry);
  if (g_on_new) g_on_new();
}

void ProcessBonjourResolveCallback(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType error,
                                   const char*, const char* host, uint16_t, uint16_t txt_length,
                                   const unsigned char* txt, void* context) {
  // Only the resolve being processed counts; its slot is freed after it,
  // whatever the result.
  if (!(unpack_context(context) == g_current.id)) return;
  g_current.finished = true;
  if (error != kDNSServiceErr_NoError || !host || !*host) return;
  // The port a client connects to is the one the server wrote in its TXT
  // record, not the service's port.
  DiscoveryTxt found = ParseDiscoveryTxt(txt, txt_length);
  if (!found.port_ok) {
    if (debug_sockets()) {
      hstring line;
      line.catc("bonjour resolve of ").catc(printable(host).c_str()).catc(" dropped: no usable port");
      log_line(line, kVerbSilent);
    }
    return;
  }
  add_or_update(host, found.port, found.desc, found.dbid);
}

void try_register() {
  if (!g_reg.wanted || alive(g_reg.id) || !TcpRunning()) return;
  g_reg.retry_at = -1;
  const std::string txt = BuildDiscoveryTxt(g_reg.port, g_reg.dbid, g_reg.desc);
  DNSServiceRef ref = nullptr;
  // Flags 0: the compatibility library refuses the remote-query flag with
  // kDNSServiceErr_Unsupported, and the announcement is local anyway.
  DNSServiceErrorType error = DnsSd().register_service(
      &ref, 0, 0, nullptr, kDiscoveryServiceType, nullptr, nullptr, htons(uint16_t(g_reg.port)),
      uint16_t(txt.size()), txt.data(), RegisterBonjourCallback, nullptr);
  if (error != kDNSServiceErr_NoError) {
    note_unavailable(error);
    schedule_retry();
    return;
  }
  socket_ref slot = FindUnusedStream(false);
  SlotId id = slot >= 0 ? adopt(ref, kOpRegister, slot, next_serial()) : SlotId{};
  if (id.slot < 0) {
    DnsSd().deallocate(ref);
    schedule_retry();
    return;
  }
  g_reg.id = id;
  update_due();
}

// Starts waiting resolves while fewer than kMaxResolves run.
void start_resolves() {
  std::erase_if(g_resolves, [](const Resolve& r) { return !alive(r.id); });
  while (int(g_resolves.size()) < kMaxResolves && !g_waiting.empty() && TcpRunning()) {
    Waiting w = std::move(g_waiting.front());
    g_waiting.pop_front();
    socket_ref slot = FindUnusedStream(false);
    if (slot < 0) {
      LogCText("service discovery: no free slot for a resolve", kVerbDebug, nullptr);
      break;
    }
    const SlotId want{slot, next_serial()};
    DNSServiceRef ref = nullptr;
    DNSServiceErrorType error = DnsSd().resolve(&ref, 0, 0, w.name.c_str(), w.type.c_str(), w.domain.c_str(),
                                                ProcessBonjourResolveCallback, pack_context(want));
    if (error != kDNSServiceErr_NoError) {
      release_reservation(slot);
      continue;
    }
    SlotId id = adopt(ref, kOpResolve, slot, want.serial);
    if (id.slot < 0) {
      DnsSd().deallocate(ref);
      continue;
    }
    g_resolves.push_back(Resolve{id, now_ms(), w.key()});
  }
  update_due();
}

int treat_event(kTxMessageType, void*, socket_ref socket, TimingData*) {
  if (socket < 0) {
    BonjourTick();
  } else {
    TreatBonjourSocket(socket);
  }
  return 0;
}

}  // namespace

void InitializeBonjour() {
  // Avahi's compatibility library otherwise warns on stderr, once per
  // process, that this program uses it.
  setenv("AVAHI_COMPAT_NOWARN", "1", 1);
  SetMessageHandler(msg_bonjour, treat_event);
}

void RegisterBonjourService(const std::string& dbid, const std::string& desc, int port) {
  if (off()) return;
  if (port < 1 || port > 65535) return;
  if (alive(g_reg.id)) UnRegBonjourService();
  g_reg.wanted = true;
  g_reg.dbid = dbid;
  g_reg.desc = desc;
  g_reg.port = port;
  try_register();
}

void AnnounceThisServer(int port) {
  if (off()) return;
  char dbid[33] = "";
  if (D4E().MasterDVp) GetDatabaseID(dbid);
  std::string name, short_name;
  GetCompanyName(1, &name, &short_name);
  RegisterBonjourService(dbid, cut(name, 60), port);
}

void UnRegBonjourService() {
  if (off()) return;
  g_reg.wanted = false;
  free_slot(g_reg.id);
  g_reg.id = SlotId{};
  g_reg.retry_at = -1;
  update_due();
}

void FindTarnoServerWithBonjour() {
  if (off()) return;
  InitTCP(false);
  if (!TcpRunning() || alive(g_browse)) return;
  g_browse_wanted = true;
  g_browse_retry_at = -1;
  DNSServiceRef ref = nullptr;
  DNSServiceErrorType error =
      DnsSd().browse(&ref, 0, 0, kDiscoveryServiceType, nullptr, ProcessBonjourBrowseCallback, nullptr);
  if (error != kDNSServiceErr_NoError) {
    note_unavailable(error);
    schedule_browse_retry();
    return;
  }
  socket_ref slot = FindUnusedStream(false);
  SlotId id = slot >= 0 ? adopt(ref, kOpBrowse, slot, next_serial()) : SlotId{};
  if (id.slot < 0) {
    DnsSd().deallocate(ref);
    schedule_browse_retry();
    return;
  }
  g_browse = id;
  update_due();
}

void TreatBonjourSocket(socket_ref slot) {
  if (off()) return;
  SlotId id;
  DNSServiceRef ref = nullptr;
  intptr_t op = -1;
  {
    ServerLock lock;
    const m4socket* s = Slot(slot);
    if (!s || s->use != s_bonjour || !s->kind_data[0]) return;
    id = SlotId{slot, uint32_t(s->kind_data[3])};
    ref = reinterpret_cast<DNSServiceRef>(s->kind_data[0]);
    op = s->kind_data[1];
  }
  g_current = Current{id, false};
  DNSServiceErrorType error = DnsSd().process_result(ref);
  const bool finished = g_current.finished;
  g_current = Current{};
  if (error != kDNSServiceErr_NoError) {
    hstring line;
    if (error == kDNSServiceErr_BadReference) {
      line.catc("bad bonjour reference, resetting the bonjour service");
    } else {
      line.catc("bonjour error: ").catlong(error).catc(", resetting the bonjour service");
    }
    log_line(line, kVerbVerbose);
  }
  if (error != kDNSServiceErr_NoError || finished) {
    // A failing slot would stay readable and fail again each round: it
    // goes, and a lost registration is made again later.
    free_slot(id);
    if (op == kOpRegister && id == g_reg.id) schedule_retry();
    if (id == g_browse) schedule_browse_retry();
  } else {
    ServerLock lock;
    if (alive_locked(id)) {
      g_net.socketTable[slot].kind_data[2] = 0;
      OSAddSocketListener(slot, true);
    }
  }
  start_resolves();
}

void BonjourTick() {
  g_tick_posted = false;
  if (off()) return;
  const int64_t now = now_ms();
  std::erase_if(g_resolves, [now](const Resolve& r) {
    if (!alive(r.id)) return true;
    if (now - r.started_ms < kResolveLifeMs) return false;
    // An unanswered resolve gives its slot back.
    free_slot(r.id);
    return true;
  });
  if (g_reg.wanted && g_reg.retry_at >= 0 && now >= g_reg.retry_at && !alive(g_reg.id)) try_register();
  if (g_browse_wanted && g_browse_retry_at >= 0 && now >= g_browse_retry_at && !alive(g_browse))
    FindTarnoServerWithBonjour();
  start_resolves();
}

void FreeBonjourData(socket_ref ref) {
  m4socket* s = Slot(ref);
  if (!s) return;
  auto dns = reinterpret_cast<DNSServiceRef>(s->kind_data[0]);
  // The descriptor is the library's: deallocating the reference closes it.
  if (s->fd >= 0) {
    OSRemoveSocketListener(ref, true);
    ForgetSocketFd(s->fd);
    s->fd = -1;
  }
  for (intptr_t& word : s->kind_data) word = 0;
  if (dns) DnsSd().deallocate(dns);
}

bool BonjourSlotReadable(socket_ref ref) {
  m4socket* s = Slot(ref);
  if (!s || s->use != s_bonjour || s->kind_data[2]) return false;
  // Level-triggered: the slot stays readable until the main thread has
  // processed the result, so it is not watched until then.
  s->kind_data[2] = 1;
  OSRemoveSocketListener(ref, true);
  return true;
}

int64_t BonjourSenderRound(int64_t now) {
  int64_t due = g_due_ms.load();
  if (due < 0) return -1;
  if (now < due) return due;
  if (!g_tick_posted.exchange(true)) EnqueueMessage(nullptr, msg_bonjour, -1, int32_t(now));
  return -1;
}

const std::vector<DiscoveredServer>& DiscoveredServers() { return g_found; }

void SetDiscoveryListener(void (*on_new_server)()) { g_on_new = on_new_server; }

std::vector<ServerListRow> DynamicServerRows(const ServerListContext& context) {
  std::vector<ServerListRow> rows;
  if (!context.configured_address.empty()) {
    ServerListRow row;
    row.value = context.configured_address + ":" + context.configured_port;
    row.text = context.configured_label;
    if (context.front_compile_type != 7 && context.front_compile_type != 12) row.text += " (" + row.value + ")";
    row.flag = 10000;
    if (!(context.welcome_screen && context.window_class == "ServerAddressTClass")) rows.push_back(row);
  }
  if (context.welcome_screen && context.window_class == "DemoServerAddressTClass") return rows;
  for (const DiscoveredServer& e : g_found) {
    if (context.in_request) break;
    ServerListRow row;
    row.value = e.host + ":" + std::to_string(e.port);
    row.text = e.desc + " (" + row.value + ")";
    rows.push_back(row);
  }
  return rows;
}

void ResetDiscoveryForTest(int64_t (*clock_ms)()) {
  g_clock = clock_ms;
  g_found.clear();
  g_waiting.clear();
  g_resolves.clear();
  g_reg = Registration{};
  g_browse = SlotId{};
  g_browse_wanted = false;
  g_browse_retry_at = -1;
  g_full_logged = false;
  g_unavailable_logged = false;
  g_due_ms = -1;
  g_tick_posted = false;
}
