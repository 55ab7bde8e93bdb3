// Service discovery over a fake DNS-SD library: the announcement's TXT
// record, the reader of found records, and the slots, resolves, bounds
// and retries of the discovery layer, driven through the socket layer's
// real listener and main-thread events.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testnumbered.h"
#include "net/s4events.h"
#include "netfixture.h"
#include "files/f4log.h"
#include "net/s4bonjour.h"
#include "net/s4bonjourtxt.h"
#include "net/s4dnssd.h"
#include "testenv.h"
#include "wire/c4events.h"

using namespace nettest;

namespace {

// One operation of the fake library: a pipe whose read end is the
// operation's descriptor; results are queued and run by process_result.
struct FakeOp {
  int kind = 0;  // 0 register, 1 browse, 2 resolve
  int fds[2] = {-1, -1};
  DNSServiceFlags flags = 0;
  uint32_t interface_index = 0;
  std::string name, type, domain, txt;
  uint16_t port = 0;  // network order
  DNSServiceRegisterReply on_register = nullptr;
  DNSServiceBrowseReply on_browse = nullptr;
  DNSServiceResolveReply on_resolve = nullptr;
  void* context = nullptr;
  std::vector<std::function<void(FakeOp&)>> results;
  DNSServiceErrorType process_error = 0;
  bool deallocated = false;
  DNSServiceRef ref() { return reinterpret_cast<DNSServiceRef>(this); }
};

struct FakeLibrary {
  std::vector<std::unique_ptr<FakeOp>> ops;
  DNSServiceErrorType register_error = 0;
  DNSServiceErrorType browse_error = 0;
  int register_calls = 0;
  int browse_calls = 0;
  int resolve_calls = 0;
};
FakeLibrary g_fake;
int64_t g_now = 1000000;
int64_t fake_clock() { return g_now; }

FakeOp* new_op(int kind) {
  g_fake.ops.push_back(std::make_unique<FakeOp>());
  FakeOp* op = g_fake.ops.back().get();
  op->kind = kind;
  EXPECT_EQ(pipe2(op->fds, O_CLOEXEC), 0);
  return op;
}

DNSServiceErrorType fake_register(DNSServiceRef* ref, DNSServiceFlags flags, uint32_t interface_index,
                                  const char* name, const char* type, const char* domain, const char*,
                                  uint16_t port, uint16_t txt_length, const void* txt, DNSServiceRegisterReply callback,
                                  void* context) {
  g_fake.register_calls++;
  if (g_fake.register_error) return g_fake.register_error;
  FakeOp* op = new_op(0);
  op->flags = flags;
  op->interface_index = interface_index;
  op->name = name ? name : "(default)";
  op->type = type;
  op->domain = domain ? domain : "(default)";
  op->port = port;
  op->txt.assign(static_cast<const char*>(txt), txt_length);
  op->on_register = callback;
  op->context = context;
  *ref = op->ref();
  return 0;
}

DNSServiceErrorType fake_browse(DNSServiceRef* ref, DNSServiceFlags flags, uint32_t interface_index, const char* type,
                                const char* domain, DNSServiceBrowseReply callback, void* context) {
  g_fake.browse_calls++;
  if (g_fake.browse_error) return g_fake.browse_error;
  FakeOp* op = new_op(1);
  op->flags = flags;
  op->interface_index = interface_index;
  op->type = type;
  op->domain = domain ? domain : "(default)";
  op->on_browse = callback;
  op->context = context;
  *ref = op->ref();
  return 0;
}

DNSServiceErrorType fake_resolve(DNSServiceRef* ref, DNSServiceFlags flags, uint32_t interface_index, const char* name,
                                 const char* type, const char* domain, DNSServiceResolveReply callback, void* context) {
  g_fake.resolve_calls++;
  FakeOp* op = new_op(2);
  op->flags = flags;
  op->interface_index = interface_index;
  op->name = name;
  op->type = type;
  op->domain = domain;
  op->on_resolve = callback;
  op->context = context;
  *ref = op->ref();
  return 0;
}

int fake_sock_fd(DNSServiceRef ref) { return reinterpret_cast<FakeOp*>(ref)->fds[0]; }

DNSServiceErrorType fake_process(DNSServiceRef ref) {
  FakeOp* op = reinterpret_cast<FakeOp*>(ref);
  EXPECT_FALSE(op->deallocated);
  char bytes[64];
  while (read(op->fds[0], bytes, sizeof bytes) > 0) {
  }
  auto results = std::move(op->results);
  op->results.clear();
  for (auto& result : results) result(*op);
  return op->process_error;
}

void fake_deallocate(DNSServiceRef ref) {
  FakeOp* op = reinterpret_cast<FakeOp*>(ref);
  EXPECT_FALSE(op->deallocated);
  op->deallocated = true;
  close(op->fds[0]);
  close(op->fds[1]);
}

const s4dnssd_api kFake = {fake_register, fake_browse, fake_resolve, fake_sock_fd, fake_process, fake_deallocate};

// Queues a result and makes the operation's descriptor readable.
void post(FakeOp* op, std::function<void(FakeOp&)> result) {
  op->results.push_back(std::move(result));
  ASSERT_EQ(write(op->fds[1], "x", 1), 1);
}

void browse_result(FakeOp* op, const std::string& name, bool added, DNSServiceErrorType error = 0) {
  post(op, [name, added, error](FakeOp& o) {
    o.on_browse(o.ref(), added ? kDNSServiceFlagsAdd : 0, 2, error, name.c_str(), "_tarno._tcp.", "local.", o.context);
  });
}

void resolve_result(FakeOp* op, const std::string& host, int service_port, const std::string& txt,
                    DNSServiceErrorType error = 0, void* context = nullptr) {
  post(op, [=](FakeOp& o) {
    o.on_resolve(o.ref(), 0, 2, error, (o.name + "._tarno._tcp.local.").c_str(), host.c_str(),
                 htons(uint16_t(service_port)), uint16_t(txt.size()), reinterpret_cast<const unsigned char*>(txt.data()),
                 context ? context : o.context);
  });
}

std::string txt_of(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += char(uint8_t(item.size())) + item;
  return out;
}

std::vector<FakeOp*> live(int kind) {
  std::vector<FakeOp*> out;
  for (auto& op : g_fake.ops)
    if (op->kind == kind && !op->deallocated) out.push_back(op.get());
  return out;
}

int discovery_slots() {
  ServerLock lock;
  int n = 0;
  for (socket_ref i = 0; i < g_net.count; i++)
    if (g_net.socketTable[i].use == s_bonjour) n++;
  return n;
}

// Events of the kind waiting in the main event list.
int queued(kTxMessageType kind) {
  pthread_mutex_lock(&ggp->eventListMutex);
  int n = 0;
  for (m4msghdr* m = ggp->eventListHead; m; m = m->next)
    if (m->type == kind) n++;
  pthread_mutex_unlock(&ggp->eventListMutex);
  return n;
}

// Treats main-thread events until done() holds (at most ms).
bool pump_until(const std::function<bool()>& done, int ms = 3000) {
  int64_t end = now_ms() + ms;
  while (now_ms() < end) {
    TreatTxQueue(0);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

// Treats events for a while: for checks that nothing (more) happens.
void pump_for(int ms) { pump_until([] { return false; }, ms); }

class Discovery : public ::testing::Test {
 protected:
  void SetUp() override {
    start_layer();
    InitializeBonjour();
    SetDnsSdApi(&kFake);
    ResetDiscoveryForTest(fake_clock);
    ggp->sw.noBonjour = 0;
  }
  void TearDown() override {
    UnRegBonjourService();
    {
      ServerLock lock;
      for (socket_ref i = 0; i < g_net.count; i++)
        if (g_net.socketTable[i].use == s_bonjour) FreeSocket(i);
    }
    pump_for(30);
    SetDnsSdApi(nullptr);
    ResetDiscoveryForTest(nullptr);
    SetDiscoveryListener(nullptr);
    g_fake = FakeLibrary{};
    ggp->sw.noBonjour = 0;
    ggp->cmd.debugSockets = 0;
  }
};

TEST(DiscoveryTxt, AnnouncementIsByteExact) {
  const std::string dbid = "0123456789ABCDEF0123456789ABCDEF";
  EXPECT_EQ(BuildDiscoveryTxt(1200, dbid, "Korvelheim Oy"),
            txt_of({"port=1200", "dbid=" + dbid, "desc=Korvelheim Oy", "dbver=8532", "protver=8532"}));
  // Read back, it gives what was written.
  std::string txt = BuildDiscoveryTxt(65535, dbid, "");
  DiscoveryTxt read = ParseDiscoveryTxt(reinterpret_cast<const unsigned char*>(txt.data()), int(txt.size()));
  EXPECT_TRUE(read.port_ok);
  EXPECT_EQ(read.port, 65535);
  EXPECT_EQ(read.dbid, dbid);
  EXPECT_EQ(read.desc, "");
}

TEST(DiscoveryTxt, ReadsFoundRecordsDefensively) {
  struct Case {
    std::string txt;
    bool port_ok;
    int port;
    std::string dbid, desc;
  };
  const std::string cut_short = txt_of({"port=80", "dbid=AB"}) + std::string("\x09" "desc=x", 7);
  const Case cases[] = {
      {txt_of({"port=1200", "dbid=AB", "desc=A=B"}), true, 1200, "AB", "A=B"},
      {txt_of({"PORT=7", "DbId=x", "DESC=y"}), true, 7, "x", "y"},                    // keys any case
      {txt_of({"port=1", "port=2", "dbid=first", "dbid=second"}), true, 1, "first", ""},  // first counts
      {txt_of({"portx=5", "dbidy=z"}), false, 0, "", ""},                               // other keys
      {txt_of({"port=0"}), false, 0, "", ""},
      {txt_of({"port=65536"}), false, 0, "", ""},
      {txt_of({"port=-1"}), false, 0, "", ""},
      {txt_of({"port=12a"}), false, 0, "", ""},
      {txt_of({"port="}), false, 0, "", ""},
      {txt_of({"port"}), false, 0, "", ""},
      {txt_of({"port=0000080"}), false, 0, "", ""},
      {txt_of({"port=00080"}), true, 80, "", ""},
      {"", false, 0, "", ""},
      {std::string("\x00\x00", 2) + txt_of({"port=9"}), true, 9, "", ""},  // empty strings skipped
      {cut_short, true, 80, "AB", ""},  // a length byte past the end ends the record
  };
  for (const Case& c : cases) {
    DiscoveryTxt got = ParseDiscoveryTxt(reinterpret_cast<const unsigned char*>(c.txt.data()), int(c.txt.size()));
    EXPECT_EQ(got.port_ok, c.port_ok) << c.txt;
    if (c.port_ok) {
      EXPECT_EQ(got.port, c.port) << c.txt;
    }
    EXPECT_EQ(got.dbid, c.dbid) << c.txt;
    EXPECT_EQ(got.desc, c.desc) << c.txt;
  }
}

TEST_F(Discovery, RegistersWithFlagsZeroAndWithdraws) {
  RegisterBonjourService("0123456789ABCDEF0123456789ABCDEF", "Korvelheim Oy", 4321);
  std::vector<FakeOp*> regs = live(0);
  ASSERT_EQ(regs.size(), 1u);
  FakeOp* op = regs[0];
  EXPECT_EQ(op->flags, 0u);  // the compatibility library refuses 0x200
  EXPECT_EQ(op->interface_index, 0u);
  EXPECT_EQ(op->name, "(default)");
  EXPECT_EQ(op->type, "_tarno._tcp");
  EXPECT_EQ(op->domain, "(default)");
  EXPECT_EQ(op->port, htons(4321));
  EXPECT_EQ(op->txt, BuildDiscoveryTxt(4321, "0123456789ABCDEF0123456789ABCDEF", "Korvelheim Oy"));
  EXPECT_EQ(discovery_slots(), 1);
  // A success report keeps the slot, and it is watched again.
  post(op, [](FakeOp& o) { o.on_register(o.ref(), 0, 0, "tarno", "_tarno._tcp.", "local.", o.context); });
  pump_for(50);
  EXPECT_FALSE(op->deallocated);
  post(op, [](FakeOp& o) { o.on_register(o.ref(), 0, 0, "tarno", "_tarno._tcp.", "local.", o.context); });
  ASSERT_TRUE(pump_until([&] { return op->results.empty(); }));
  UnRegBonjourService();
  EXPECT_TRUE(op->deallocated);
  EXPECT_EQ(discovery_slots(), 0);
  // Nothing comes back once withdrawn.
  g_now += 60000;
  BonjourTick();
  EXPECT_EQ(g_fake.register_calls, 1);
}

TEST_F(Discovery, WithoutDaemonLogsOnceAndRetriesEveryThirtySeconds) {
  LogCapture log;
  g_fake.register_error = kDNSServiceErr_Unknown;
  g_fake.browse_error = kDNSServiceErr_Unknown;
  RegisterBonjourService("AB", "x", 4321);
  FindTarnoServerWithBonjour();
  EXPECT_EQ(log.count("service discovery unavailable (error -65537)"), 1) << log.text();
  g_fake.register_error = kDNSServiceErr_Refused;
  g_now += kRegistrationRetryMs - 1;
  BonjourTick();
  EXPECT_EQ(g_fake.register_calls, 1);
  g_now += 1;
  BonjourTick();
  EXPECT_EQ(g_fake.register_calls, 2);
  EXPECT_EQ(log.count("service discovery unavailable"), 1) << log.text();
  // The daemon is back: the next retry announces.
  g_fake.register_error = 0;
  g_now += kRegistrationRetryMs;
  BonjourTick();
  EXPECT_EQ(live(0).size(), 1u);
  EXPECT_EQ(discovery_slots(), 1);
}

// The system library with no bus to reach a daemon on.
TEST_F(Discovery, SystemLibraryWithoutDaemonSaysSo) {
  LogCapture log;
  SetDnsSdApi(nullptr);
  const char* before = getenv("DBUS_SYSTEM_BUS_ADDRESS");
  std::string saved = before ? before : "";
  TempFolder dir;
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir.file("no-bus")).c_str(), 1);
  RegisterBonjourService("AB", "x", 4321);
  FindTarnoServerWithBonjour();
  if (before) {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", saved.c_str(), 1);
  } else {
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
  EXPECT_EQ(log.count("service discovery unavailable (error -"), 1) << log.text();
  EXPECT_EQ(discovery_slots(), 0);
  UnRegBonjourService();
}

// A registration the library reports as failed, or whose processing
// fails, frees its slot (no longer readable round after round) and is made
// again 30 s later.
TEST_F(Discovery, LostRegistrationIsFreedAndMadeAgain) {
  LogCapture log;
  const auto verbosity = ggp->verbosity;
  ggp->verbosity = kVerbVerbose;
  struct Case {
    bool callback_error;
    DNSServiceErrorType process_error;
    const char* logged;
  };
  const Case cases[] = {
      {true, 0, "registration lost (error -65537)"},
      {false, kDNSServiceErr_BadReference, "bad bonjour reference, resetting the bonjour service"},
      {false, kDNSServiceErr_Unknown, "bonjour error: -65537, resetting the bonjour service"},
  };
  RegisterBonjourService("AB", "x", 4321);
  for (const Case& c : cases) {
    std::vector<FakeOp*> regs = live(0);
    ASSERT_EQ(regs.size(), 1u);
    FakeOp* op = regs[0];
    op->process_error = c.process_error;
    bool callback_error = c.callback_error;
    post(op, [callback_error](FakeOp& o) {
      o.on_register(o.ref(), 0, callback_error ? kDNSServiceErr_Unknown : 0, "tarno", "_tarno._tcp.", "local.",
                    o.context);
    });
    ASSERT_TRUE(pump_until([&] { return op->deallocated; })) << c.logged;
    EXPECT_EQ(discovery_slots(), 0);
    EXPECT_EQ(log.count(c.logged), 1) << log.text();
    const int calls = g_fake.register_calls;
    g_now += kRegistrationRetryMs - 1;
    BonjourTick();
    EXPECT_EQ(g_fake.register_calls, calls);
    g_now += 1;
    BonjourTick();
    EXPECT_EQ(g_fake.register_calls, calls + 1);
  }
  ggp->verbosity = verbosity;
}

// A browse the library drops (a daemon restart) or cannot start is asked
// for again 30 s later, until it runs.
TEST_F(Discovery, LostBrowseIsAskedForAgain) {
  FindTarnoServerWithBonjour();
  std::vector<FakeOp*> browses = live(1);
  ASSERT_EQ(browses.size(), 1u);
  FakeOp* op = browses[0];
  op->process_error = kDNSServiceErr_Unknown;
  post(op, [](FakeOp&) {});
  ASSERT_TRUE(pump_until([&] { return op->deallocated; }));
  g_fake.browse_error = kDNSServiceErr_Unknown;
  struct Step {
    int64_t advance;
    int calls;
  };
  for (const Step& step : {Step{kRegistrationRetryMs - 1, 1}, Step{1, 2}, Step{kRegistrationRetryMs, 3}}) {
    g_now += step.advance;
    BonjourTick();
    EXPECT_EQ(g_fake.browse_calls, step.calls);
  }
  g_fake.browse_error = 0;
  g_now += kRegistrationRetryMs;
  BonjourTick();
  EXPECT_EQ(g_fake.browse_calls, 4);
  EXPECT_EQ(live(1).size(), 1u);
  // A running browse is not asked for twice.
  g_now += kRegistrationRetryMs;
  BonjourTick();
  EXPECT_EQ(g_fake.browse_calls, 4);
}

TEST_F(Discovery, ResolvesAddedServicesFourAtATimeAndUsesTheTxtPort) {
  FindTarnoServerWithBonjour();
  std::vector<FakeOp*> browses = live(1);
  ASSERT_EQ(browses.size(), 1u);
  FakeOp* browse = browses[0];
  EXPECT_EQ(browse->flags, 0u);
  EXPECT_EQ(browse->type, "_tarno._tcp");
  // Removals and errors start nothing; the same service twice (two
  // interfaces) is resolved once.
  browse_result(browse, "gone", false);
  browse_result(browse, "broken", true, kDNSServiceErr_Unknown);
  for (int i = 0; i < 6; i++) browse_result(browse, "srv" + std::to_string(i), true);
  browse_result(browse, "srv0", true);
  ASSERT_TRUE(pump_until([] { return g_fake.resolve_calls >= kMaxResolves; }));
  pump_for(30);
  EXPECT_EQ(g_fake.resolve_calls, kMaxResolves);
  std::vector<FakeOp*> resolves = live(2);
  ASSERT_EQ(resolves.size(), size_t(kMaxResolves));
  EXPECT_EQ(resolves[0]->name, "srv0");
  EXPECT_EQ(resolves[0]->flags, 0u);
  EXPECT_EQ(resolves[0]->interface_index, 0u);
  EXPECT_EQ(discovery_slots(), 1 + kMaxResolves);

  // The TXT port counts, not the service's; the slot is freed and a
  // waiting service takes its turn.
  resolve_result(resolves[0], "alpha.local.", 9999, txt_of({"port=1200", "dbid=A1", "desc=Alpha"}));
  ASSERT_TRUE(pump_until([&] { return resolves[0]->deallocated && g_fake.resolve_calls == kMaxResolves + 1; }));
  ASSERT_EQ(DiscoveredServers().size(), 1u);
  EXPECT_EQ(DiscoveredServers()[0].host, "alpha.local.");
  EXPECT_EQ(DiscoveredServers()[0].port, 1200);
  EXPECT_EQ(DiscoveredServers()[0].desc, "Alpha");

  // Errors and unusable ports are dropped, and their slots freed too.
  resolve_result(resolves[1], "beta.local.", 1, txt_of({"port=1", "dbid=B"}), kDNSServiceErr_Unknown);
  resolve_result(resolves[2], "gamma.local.", 1, txt_of({"port=70000", "dbid=G"}));
  // The same database under another name: one entry, the latest data.
  resolve_result(resolves[3], "alpha2.local.", 1, txt_of({"port=1300", "dbid=A1", "desc=Alpha 2"}));
  ASSERT_TRUE(pump_until([&] {
    return resolves[1]->deallocated && resolves[2]->deallocated && resolves[3]->deallocated &&
           g_fake.resolve_calls == 6;
  }));
  ASSERT_EQ(DiscoveredServers().size(), 1u);
  EXPECT_EQ(DiscoveredServers()[0].host, "alpha2.local.");
  EXPECT_EQ(DiscoveredServers()[0].port, 1300);
  EXPECT_EQ(DiscoveredServers()[0].desc, "Alpha 2");
  EXPECT_EQ(discovery_slots(), 1 + 2);  // the browse and the last two resolves
}

TEST_F(Discovery, UnansweredResolvesAreFreedAfterTenSeconds) {
  FindTarnoServerWithBonjour();
  FakeOp* browse = live(1)[0];
  for (int i = 0; i < 5; i++) browse_result(browse, "quiet" + std::to_string(i), true);
  ASSERT_TRUE(pump_until([] { return g_fake.resolve_calls == kMaxResolves; }));
  std::vector<FakeOp*> first = live(2);
  g_now += kResolveLifeMs - 1;
  BonjourTick();
  EXPECT_EQ(live(2).size(), size_t(kMaxResolves));
  g_now += 1;
  BonjourTick();
  for (FakeOp* op : first) EXPECT_TRUE(op->deallocated);
  // The fifth service's resolve starts in the room made.
  EXPECT_EQ(g_fake.resolve_calls, kMaxResolves + 1);
  EXPECT_EQ(discovery_slots(), 2);
}

// A result carrying another opening of the slot (its context's serial)
// is not the resolve being processed: it neither adds a server nor frees
// the slot.
TEST_F(Discovery, ResultOfAnEarlierOpeningOfTheSlotIsIgnored) {
  FindTarnoServerWithBonjour();
  FakeOp* browse = live(1)[0];
  browse_result(browse, "old", true);
  ASSERT_TRUE(pump_until([] { return g_fake.resolve_calls == 1; }));
  FakeOp* old = live(2)[0];
  void* stale = old->context;
  g_now += kResolveLifeMs;
  BonjourTick();
  ASSERT_TRUE(old->deallocated);
  browse_result(browse, "new", true);
  ASSERT_TRUE(pump_until([] { return g_fake.resolve_calls == 2; }));
  FakeOp* fresh = live(2)[0];
  ASSERT_NE(fresh->context, stale);
  resolve_result(fresh, "old.local.", 1, txt_of({"port=5", "dbid=OLD"}), 0, stale);
  pump_for(50);
  EXPECT_TRUE(DiscoveredServers().empty());
  EXPECT_FALSE(fresh->deallocated);
  resolve_result(fresh, "new.local.", 1, txt_of({"port=6", "dbid=NEW"}));
  ASSERT_TRUE(pump_until([&] { return fresh->deallocated; }));
  ASSERT_EQ(DiscoveredServers().size(), 1u);
  EXPECT_EQ(DiscoveredServers()[0].dbid, "NEW");
}

TEST_F(Discovery, KeepsAtMost256ServersAndSaysSoOnce) {
  LogCapture log;
  int added = 0;
  static int* counter = nullptr;
  counter = &added;
  SetDiscoveryListener([] { (*counter)++; });
  ggp->cmd.debugSockets = 1;
  FindTarnoServerWithBonjour();
  FakeOp* browse = live(1)[0];
  for (int i = 0; i < kMaxDiscovered + 10; i++) {
    browse_result(browse, NumberedText("s", i), true);
    ASSERT_TRUE(pump_until([&] { return live(2).size() == 1; }));
    resolve_result(live(2)[0], NumberedText("h", i) + ".local.", 1,
                   txt_of({"port=" + std::to_string(1000 + i), "dbid=D" + std::to_string(i)}));
    ASSERT_TRUE(pump_until([&] { return live(2).empty(); }));
  }
  EXPECT_EQ(DiscoveredServers().size(), size_t(kMaxDiscovered));
  EXPECT_EQ(added, kMaxDiscovered);
  EXPECT_EQ(log.count("further ones are not kept"), 1);
  EXPECT_EQ(log.count("bonjour resolved h0.local.:1000 dbid D0"), 1) << log.text().substr(0, 2000);
}

TEST_F(Discovery, MarkerFileTurnsEverythingOff) {
  ggp->sw.noBonjour = 1;
  RegisterBonjourService("AB", "x", 4321);
  FindTarnoServerWithBonjour();
  UnRegBonjourService();
  BonjourTick();
  EXPECT_EQ(g_fake.register_calls + g_fake.browse_calls + g_fake.resolve_calls, 0);
  EXPECT_EQ(discovery_slots(), 0);
}

// A readable discovery slot is reported once until it is treated, and is
// watched again afterwards.
TEST_F(Discovery, ReadableSlotPostsOneEventUntilTreated) {
  FindTarnoServerWithBonjour();
  FakeOp* browse = live(1)[0];
  int processed = 0;
  post(browse, [&processed](FakeOp&) { processed++; });
  for (int64_t end = now_ms() + 3000; queued(msg_bonjour) == 0 && now_ms() < end;)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // many listener rounds
  EXPECT_EQ(queued(msg_bonjour), 1);
  ASSERT_TRUE(pump_until([&] { return processed == 1; }));
  post(browse, [&processed](FakeOp&) { processed++; });
  ASSERT_TRUE(pump_until([&] { return processed == 2; }));
}

TEST_F(Discovery, ServerListRows) {
  FindTarnoServerWithBonjour();
  FakeOp* browse = live(1)[0];
  browse_result(browse, "a", true);
  ASSERT_TRUE(pump_until([] { return live(2).size() == 1; }));
  resolve_result(live(2)[0], "a.local.", 1, txt_of({"port=1200", "dbid=A", "desc=Alpha"}));
  ASSERT_TRUE(pump_until([] { return DiscoveredServers().size() == 1; }));

  using Rows = std::vector<std::pair<std::string, std::string>>;
  auto rows = [](ServerListContext c) {
    Rows out;
    for (const ServerListRow& r : DynamicServerRows(c)) out.push_back({r.value + "|" + std::to_string(r.flag), r.text});
    return out;
  };
  ServerListContext c;
  c.configured_address = "10.0.0.1";
  c.configured_port = "1200";
  c.configured_label = "Configured server";
  c.window_class = "ServerAddressTClass";
  EXPECT_EQ(rows(c), (Rows{{"10.0.0.1:1200|10000", "Configured server (10.0.0.1:1200)"},
                           {"a.local.:1200|0", "Alpha (a.local.:1200)"}}));
  c.front_compile_type = 12;
  EXPECT_EQ(rows(c)[0].second, "Configured server");
  c.welcome_screen = true;
  EXPECT_EQ(rows(c), (Rows{{"a.local.:1200|0", "Alpha (a.local.:1200)"}}));
  c.window_class = "DemoServerAddressTClass";
  EXPECT_EQ(rows(c), (Rows{{"10.0.0.1:1200|10000", "Configured server"}}));
  c = ServerListContext{};
  c.in_request = true;
  EXPECT_TRUE(rows(c).empty());
}

}  // namespace
