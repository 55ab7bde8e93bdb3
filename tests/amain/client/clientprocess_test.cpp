// The client against a real server process: a tarno client process that
// takes its company table from the server, opens one company and switches
// to another on the same connection; a connection cut by a relay while a
// request waits; the responding test from a script run. A relay between
// client and server reads the request headers that pass (bytes 0..19 of
// a frame stay clear when packed) and can cut the connection.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <condition_variable>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "amain/client/servertest.h"
#include "amain/net/netfixture.h"
#include "amain/net/tlsfixture.h"
#include "amain/records/dbfixture.h"
#include "amain/server/serverfixture.h"
#include "client/m4autoupdate.h"
#include "client/m4install.h"
#include "client/m4packagefetch.h"
#include "client/m4responding.h"
#include "client/m4updatecheck.h"
#include "files/f4archive.h"
#include "defs/d8build.h"
#include "defs/d8lookup.h"
#include "records/m4blocks.h"
#include "records/m4convert.h"
#include "records/m4dbread.h"
#include "records/m4image.h"
#include "records/m4localdb.h"
#include "net/s4tls.h"
#include "records/m4locks.h"
#include "testenv.h"
#include "testtext.h"
#include "web/h4qaextras.h"
#include "wire/c4kinds.h"
#include "client/m4outstanding.h"
#include "wire/c4request.h"

using namespace dbfixture;

namespace {

// A register both sides declare, and the company list where the server
// keeps companies of its own (without one it serves companies by number).
constexpr const char* kRecordOnlyDataDef = servertest::kRtVcDataDef;
constexpr const char kCompaniesDataDef[] =
    "BlockBegin(\"CompaniesBlock\", \"-\", \"companies\");\n"
    "BlockForAllCompanies;\n"
    "ArrayBegin(\"Rows\", \"Rows\", 1);\n"
    "ArrayField(\"CompCode\", 1, 20, \"\");\n"
    "ArrayField(\"CompName\", 1, 60, \"\");\n"
    "ArrayField(\"TCPIP\", 1, 120, \"\");\n"
    "ArrayField(\"Port\", 1, 10, \"\");\n"
    "ArrayField(\"EnqKey\", 1, 20, \"\");\n"
    "EndArray;\n"
    "EndBlock;\n";
const std::string kClientProcessDataDef =
    std::string(kCompaniesDataDef) + kRecordOnlyDataDef + "SOURCEFILE(\"qsl\", 0);\n";

// The server's two companies, stored by a local run before it serves.
constexpr const char kStoreCompaniesQsl[] =
    "GLOBAL UPDATING PROCEDURE StoreCompanies() BEGIN\n"
    "  RECORD CompaniesBlock cb;\n"
    "  ROW CompaniesBlock cr;\n"
    "  cr.CompCode = \"1\";\n"
    "  cr.CompName = \"First Company\";\n"
    "  cr.EnqKey = \"ServerKeyOne\";\n"
    "  MATROWPUT(cb, 0, cr);\n"
    "  cr.CompCode = \"2\";\n"
    "  cr.CompName = \"Second Company\";\n"
    "  cr.EnqKey = \"ServerKeyTwo\";\n"
    "  MATROWPUT(cb, 1, cr);\n"
    "  BLOCKSTORE(cb);\n"
    "END;\n";

// The client's run: the company it starts in, the switch to company 2
// (known only from the server's list) and a read there.
constexpr const char kSwitchQsl[] =
    "GLOBAL PROCEDURE SwitchCompanies(STRING logname) BEGIN\n"
    "  RECORD RtVc rt;\n"
    "  LogTextToFile(logname, \"company \" & CURRENTCOMPANY);\n"
    "  IF SETCOMPANY(2, true) BEGIN\n"
    "    LogTextToFile(logname, \"company \" & CURRENTCOMPANY);\n"
    "  END ELSE BEGIN\n"
    "    LogTextToFile(logname, \"switch failed\");\n"
    "  END;\n"
    "  rt.SerNr = 4711;\n"
    "  IF READFIRSTMAIN(rt, 1, true) BEGIN\n"
    "    LogTextToFile(logname, \"4711 found\");\n"
    "  END ELSE BEGIN\n"
    "    LogTextToFile(logname, \"4711 not found\");\n"
    "  END;\n"
    "END;\n";

// One request header seen by the relay.
struct SeenRequest {
  int connection = 0;  // 0 for the first connection accepted
  int16_t type = 0;
  int32_t session = 0;
  int16_t company = 0;
};

int32_t ReadBE32(const unsigned char* p) {
  return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
}
int16_t ReadBE16(const unsigned char* p) { return int16_t(uint16_t(p[0]) << 8 | p[1]); }

// A TCP relay on 127.0.0.1 in front of a server port. It forwards both
// ways, notes each request frame's header, and on request drops the
// server's next bytes after a request of a given type and closes both
// ends (the reply is lost while the request waits).
class FrameRelay {
 public:
  // raw: the client's bytes are forwarded as they come, not cut into
  // frames (a TLS stream), and kept. at: a port the test holds, else one
  // the kernel picks.
  explicit FrameRelay(int target, bool raw = false, int at = 0) : target_(target), raw_(raw) {
    listen_ = servertest::ListenOnLoopback(8, &port_, at);
    thread_ = std::thread([this] { Run(); });
  }
  ~FrameRelay() {
    stop_ = true;
    thread_.join();
    for (Pair& p : pairs_) Close(p);
    close(listen_);
  }
  int port() const { return port_; }
  std::vector<SeenRequest> Seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  int Connections() {
    std::lock_guard<std::mutex> lock(mutex_);
    return accepted_;
  }
  // Waits at most ms until n connections that sent frames have ended
  // (every frame a client sent before its end is noted by then).
  bool WaitEnded(int n, int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return endedChanged_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return ended_ >= n; });
  }
  // The server's answer to the next request of the type never reaches the
  // client: both ends are closed instead.
  void CutAtReplyTo(int16_t type) { cutType_ = type; }
  bool CutDone() const { return cutDone_; }
  // Everything the server sent to clients, as it came.
  std::string FromServer() {
    std::lock_guard<std::mutex> lock(mutex_);
    return fromServer_;
  }
  // Everything clients sent (raw relays only).
  std::string FromClients() {
    std::lock_guard<std::mutex> lock(mutex_);
    return fromClients_;
  }

 private:
  struct Pair {
    int client = -1, server = -1, number = 0;
    std::string pending;  // client bytes not yet a whole frame
    bool armed = false;   // cut at the server's next bytes
    bool framed = false;  // the client's first bytes were a frame
  };
  static void Close(Pair& p) {
    if (p.client >= 0) close(p.client);
    if (p.server >= 0) close(p.server);
    p.client = p.server = -1;
  }
  static bool SendAll(int fd, const char* data, size_t n) {
    while (n > 0) {
      const ssize_t w = send(fd, data, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      data += w;
      n -= size_t(w);
    }
    return true;
  }
  void Accept() {
    const int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(target_));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      close(c);
      close(s);
      return;
    }
    Pair p;
    p.client = c;
    p.server = s;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      p.number = accepted_++;
    }
    pairs_.push_back(p);
  }
  // Client to server: whole frames are noted, then forwarded.
  bool FromClient(Pair& p) {
    char buf[65536];
    const ssize_t n = recv(p.client, buf, sizeof buf, 0);
    if (n <= 0) return false;
    if (raw_) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        fromClients_.append(buf, size_t(n));
      }
      return SendAll(p.server, buf, size_t(n));
    }
    if (p.pending.empty() && !p.framed && buf[0] == 0x16) {
      // A TLS hello: the server behind has no certificate and would close
      // at once; so does the relay, and the connection is not counted.
      std::lock_guard<std::mutex> lock(mutex_);
      accepted_--;
      return false;
    }
    p.framed = true;
    p.pending.append(buf, size_t(n));
    while (p.pending.size() >= size_t(kPackClearBytes)) {
      const auto* h = reinterpret_cast<const unsigned char*>(p.pending.data());
      const int32_t total = ReadBE32(h + 2);
      if (total < kPackClearBytes || size_t(total) > p.pending.size()) break;
      SeenRequest r{p.number, ReadBE16(h + 14), ReadBE32(h + 10), ReadBE16(h + 16)};
      {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back(r);
      }
      if (cutType_ >= 0 && r.type == cutType_) {
        p.armed = true;
        cutType_ = -1;
      }
      if (!SendAll(p.server, p.pending.data(), size_t(total))) return false;
      p.pending.erase(0, size_t(total));
    }
    return true;
  }
  bool FromServer(Pair& p) {
    char buf[65536];
    const ssize_t n = recv(p.server, buf, sizeof buf, 0);
    if (n <= 0) return false;
    if (p.armed) {
      cutDone_ = true;
      return false;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      fromServer_.append(buf, size_t(n));
    }
    return SendAll(p.client, buf, size_t(n));
  }
  void Run() {
    while (!stop_) {
      std::vector<pollfd> fds{{listen_, POLLIN, 0}};
      for (Pair& p : pairs_) {
        fds.push_back({p.client, POLLIN, 0});
        fds.push_back({p.server, POLLIN, 0});
      }
      if (poll(fds.data(), fds.size(), 50) <= 0) continue;
      if (fds[0].revents & POLLIN) Accept();
      for (size_t i = 0; i < pairs_.size() && 1 + 2 * i + 1 < fds.size(); i++) {
        Pair& p = pairs_[i];
        bool ok = true;
        if (fds[1 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR)) ok = FromClient(p);
        if (ok && (fds[2 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR))) ok = FromServer(p);
        if (!ok) {
          Close(p);
          std::lock_guard<std::mutex> lock(mutex_);
          if (p.framed) ended_++;  // a TLS hello turned away does not count
          endedChanged_.notify_all();
        }
      }
      std::erase_if(pairs_, [](const Pair& p) { return p.client < 0; });
    }
  }

  int target_;
  bool raw_;
  int listen_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> cutType_{-1};
  std::atomic<bool> cutDone_{false};
  std::vector<Pair> pairs_;  // the relay thread's own
  std::mutex mutex_;
  std::vector<SeenRequest> seen_;  // guarded by mutex_
  std::string fromServer_;         // guarded by mutex_
  std::string fromClients_;        // guarded by mutex_
  int accepted_ = 0;               // guarded by mutex_
  int ended_ = 0;                  // guarded by mutex_
  std::condition_variable endedChanged_;
};

// The server frames in bytes as they came, each unpacked with the key of
// the empty key text (a client without a key of its own), joined.
std::string UnpackedServerFrames(const std::string& raw) {
  std::string out;
  size_t at = 0;
  while (at + kFrameHeadSize <= raw.size()) {
    const auto n = size_t(uint32_t(ReadBE32(reinterpret_cast<const unsigned char*>(raw.data() + at + 2))));
    if (n < size_t(kFrameHeadSize) || at + n > raw.size()) break;
    handle_dummy_struct* plain = UnpackReceivedFrame(raw.data() + at, int(n), 1, CalcNetKeyC(""), false);
    if (plain) {
      out.append(reinterpret_cast<const char*>(plain), size_t(m4blocksize(plain)));
      m4free(plain);
    }
    at += n;
  }
  return out;
}

class ClientProcess : public servertest::ServerProcessTest {
 protected:
  ClientProcess() : ServerProcessTest(kRecordOnlyDataDef) {}
  // A folder with the shared data definition and one script file.
  static void PrepareScriptFolder(const TempFolder& folder, const std::string& script,
                                  const std::string& dataDef = kClientProcessDataDef) {
    mkdir(folder.file("qslcust").c_str(), 0755);
    mkdir(folder.file("qsl").c_str(), 0755);
    std::ofstream(folder.file("qslcust/datadef.qsl"), std::ios::binary) << dataDef;
    std::ofstream(folder.file("qsl/clientprocess.qsl"), std::ios::binary) << script;
  }
  // Stores RtVc records 1 to count, named prefix and their number, by a
  // local one-shot run in the server's folder.
  void FillServerFolder(int count, const std::string& prefix) {
    std::ofstream(server_.file("qslcust/datadef.qsl"), std::ios::binary)
        << kRecordOnlyDataDef << "SOURCEFILE(\"qsl\", 0);\n";
    mkdir(server_.file("qsl").c_str(), 0755);
    std::ofstream(server_.file("qsl/fill.qsl"), std::ios::binary)
        << "GLOBAL UPDATING PROCEDURE Fill() BEGIN\n"
           "  RECORD RtVc rt;\n"
           "  INTEGER i;\n"
           "  FOR (i = 1; i <= " << count << "; i = i + 1) BEGIN\n"
           "    RECORDNEW(rt);\n"
           "    rt.SerNr = i;\n"
           "    rt.Name = \"" << prefix << "\" & i;\n"
           "    RECORDSTORE(rt, false);\n"
           "  END;\n"
           "END;\n";
    RunResult fill = RunTarno(server_.path(), {"--workdir", server_.path(), "--autoqsl", "Fill"});
    ASSERT_FALSE(fill.timedOut);
    ASSERT_EQ(fill.status, 0) << fill.err << ReadWholeFile(server_.file("tarno.log"));
  }
  static bool EndsWith(const std::string& line, const std::string& tail) {
    return line.size() >= tail.size() && line.compare(line.size() - tail.size(), std::string::npos, tail) == 0;
  }
  // The server's minimum client build ("MinVerNr") above this build,
  // stored by a local run in the server's folder.
  void DemandANewerBuild() {
  std::ofstream(server_.file("qslcust/datadef.qsl"), std::ios::binary)
      << kRecordOnlyDataDef
      << "BlockBegin(\"AvailClientBlock\", \"-\", \"availclient\");\n"
         "BlockForAllCompanies;\n"
         "RecordField(\"VerNr\", 5, 0, \"\");\n"
         "RecordField(\"MinVerNr\", 5, 0, \"\");\n"
         "EndBlock;\n"
         "SOURCEFILE(\"qsl\", 0);\n";
  mkdir(server_.file("qsl").c_str(), 0755);
  std::ofstream(server_.file("qsl/minimum.qsl"), std::ios::binary)
      << "GLOBAL UPDATING PROCEDURE StoreMinimum() BEGIN\n"
         "  RECORD AvailClientBlock ab;\n"
         "  BLOCKLOAD(ab);\n"
         "  ab.MinVerNr = 85321028;\n"
         "  BLOCKSTORE(ab);\n"
         "END;\n";
  RunResult setup = RunTarno(server_.path(), {"--workdir", server_.path(), "--autoqsl", "StoreMinimum"});
  ASSERT_FALSE(setup.timedOut);
  ASSERT_EQ(setup.status, 0) << setup.err << ReadWholeFile(server_.file("tarno.log"));
  }
  bool ReadName(int n, std::string* name) {
    Rec r(rt);
    r.l("SerNr") = n;
    const bool found = m4_ReadFirstLPMain(rt, r.p(), 1, kIxExact, nullptr, nullptr);
    if (found) *name = r.str("Name");
    return found;
  }
};

TEST_F(ClientProcess, TakesTheServersListOpensOneSwitchesToTwoAndSaysGoodbye) {
  // The server's folder gets its company list from a local run first.
  std::ofstream(server_.file("qslcust/datadef.qsl"), std::ios::binary) << kClientProcessDataDef;
  mkdir(server_.file("qsl").c_str(), 0755);
  std::ofstream(server_.file("qsl/companies.qsl"), std::ios::binary) << kStoreCompaniesQsl;
  RunResult setup = RunTarno(server_.path(), {"--workdir", server_.path(), "--autoqsl", "StoreCompanies"});
  ASSERT_FALSE(setup.timedOut);
  ASSERT_EQ(setup.status, 0) << setup.err << ReadWholeFile(server_.file("tarno.log"));
  auto server = StartServer();
  FrameRelay relay(port_);

  TempFolder client;
  PrepareScriptFolder(client, kSwitchQsl);
  RunResult run = RunTarno(client.path(), {"--workdir", client.path(), "--autoserver", "127.0.0.1", "--autoport",
                                           std::to_string(relay.port()), "--autouser", "U", "--autocompany", "1",
                                           "--autoqsl", "SwitchCompanies", "--qslparameters", "1", "out.log"});
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 0) << run.err << ReadWholeFile(client.file("tarno.log"));
  const std::vector<std::string> lines = Lines(client.file("out.log"));
  ASSERT_EQ(lines.size(), 3u) << ReadWholeFile(client.file("tarno.log")) << ReadWholeFile(server_.file("tarno.log"));
  EXPECT_TRUE(EndsWith(lines[0], "company 1")) << lines[0];
  EXPECT_TRUE(EndsWith(lines[1], "company 2")) << lines[1];
  EXPECT_TRUE(EndsWith(lines[2], "4711 not found")) << lines[2];

  // One connection carried both companies: two registrations, each
  // company's requests under its own session and server company number,
  // and a goodbye (29) from each session at the end. The relay has noted
  // every frame once it has seen the connection end.
  ASSERT_TRUE(relay.WaitEnded(1, 30000));
  EXPECT_EQ(relay.Connections(), 1);
  const std::vector<SeenRequest> seen = relay.Seen();
  int registrations = 0;
  std::set<int32_t> sessions, goodbyes;
  std::set<int16_t> companies;
  for (const SeenRequest& r : seen) {
    if (r.type == mpRegisterAtSV) registrations++;
    if (r.type == mpDisconnect) goodbyes.insert(r.session);
    if (r.type != mpRegisterAtSV && r.session > 0) {
      sessions.insert(r.session);
      companies.insert(r.company);
    }
  }
  EXPECT_EQ(registrations, 2) << ReadWholeFile(client.file("tarno.log"));
  EXPECT_EQ(sessions.size(), 2u);
  EXPECT_EQ(goodbyes, sessions);
  EXPECT_EQ(companies, (std::set<int16_t>{1, 2}));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().type, mpDisconnect);
  // The list came with the registration's reply, without the keys.
  const std::string plain = UnpackedServerFrames(relay.FromServer());
  EXPECT_NE(plain.find("Second Company"), std::string::npos);
  EXPECT_EQ(plain.find("ServerKeyOne"), std::string::npos);
  EXPECT_EQ(plain.find("ServerKeyTwo"), std::string::npos);
  server->Stop(SIGTERM);
}

TEST_F(ClientProcess, ACutConnectionIsReattachedAndARestartedServerRegistersAfresh) {
  // The test program is the client here, through the relay.
  auto server = StartServer();
  FrameRelay relay(port_);
  ASSERT_TRUE(ConnectToServer("127.0.0.1", relay.port(), 5));
  {
    Rec r(rt);
    r.l("SerNr") = 7;
    r.set("Name", "Seven");
    int32_t id = -1;
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(rt, r.p(), &id, &error, -1));
  }
  // The record is locked in this session before the cut.
  Rec locked(rt);
  locked.l("SerNr") = 7;
  ASSERT_TRUE(m4_ReadFirstLPMain(rt, locked.p(), 1, kIxExact, nullptr, nullptr));
  Rec current(rt);
  hstring holder;
  ASSERT_EQ(m4_LockForUpdate(rt, locked.p(), current.p(), 0, nullptr, nullptr, nullptr, holder), 1);
  const int32_t session = GetMySessId();
  ASSERT_GT(session, 0);

  // The answer to the next read is lost with the connection.
  SetReconnect(true);
  const size_t before = relay.Seen().size();
  relay.CutAtReplyTo(mpReadFirstMain);
  std::string name;
  ASSERT_TRUE(ReadName(7, &name)) << ReadWholeFile(server_.file("tarno.log"));
  EXPECT_EQ(name, "Seven");
  EXPECT_TRUE(relay.CutDone());
  EXPECT_EQ(relay.Connections(), 2);
  EXPECT_EQ(GetMySessId(), session);
  // On the new connection: the re-attach under the same session, no new
  // registration, and the read sent again once.
  std::vector<SeenRequest> seen = relay.Seen();
  int reattach = 0, registrations = 0, reads = 0;
  for (size_t i = before; i < seen.size(); i++) {
    if (seen[i].connection != 1) continue;
    if (seen[i].type == mpReRegisterAtSV) reattach++;
    if (seen[i].type == mpRegisterAtSV) registrations++;
    if (seen[i].type == mpReadFirstMain) reads++;
  }
  EXPECT_EQ(reattach, 1);
  EXPECT_EQ(registrations, 0);
  EXPECT_EQ(reads, 1);
  // The session is the same, and the lock went with the lost connection:
  // the client locks the record again, as its editing windows do once
  // they are back.
  EXPECT_FALSE(IsPostLocked(rt, locked.p(), holder)) << S(holder);
  EXPECT_EQ(m4_LockForUpdate(rt, locked.p(), current.p(), 0, nullptr, nullptr, nullptr, holder), 1);
  EXPECT_TRUE(IsPostLocked(rt, locked.p(), holder));

  // A restarted server knows no session: 88 is answered 19 and the client
  // registers afresh on the same new connection.
  EXPECT_NE(server->Stop(SIGKILL), -2);
  server.reset();
  server = StartServer();
  ASSERT_TRUE(ReadName(7, &name)) << ReadWholeFile(server_.file("tarno.log"));
  EXPECT_EQ(name, "Seven");
  seen = relay.Seen();
  std::vector<int16_t> last;
  for (const SeenRequest& r : seen)
    if (r.connection == relay.Connections() - 1) last.push_back(r.type);
  ASSERT_GE(last.size(), 3u);
  EXPECT_EQ(last[0], mpReRegisterAtSV);
  EXPECT_EQ(last[1], mpRegisterAtSV);
  EXPECT_NE(GetMySessId(), session);
  // The old session and its lock died with the first server.
  EXPECT_FALSE(IsPostLocked(rt, locked.p(), holder));
  server->Stop(SIGTERM);
}

// A request whose answer is owed when its connection ends: with
// reconnection on it goes again on the re-attached connection and is
// answered there; without, the next connection is a new one, which it
// does not follow: it fails then (nothing is owed any more). The
// connection is cut by the relay, or the server process dies while
// stopped with the request unread.
TEST_F(ClientProcess, ARequestOwedOnAConnectionThatEndsGoesAgainAfterTheReconnectOrFailsAtANewConnection) {
  enum class End { kCut, kServerKilled };
  struct Case {
    const char* name;
    End end;
    bool reconnect;
  } cases[] = {{"cut, reconnection on", End::kCut, true},
               {"cut, no reconnection", End::kCut, false},
               {"server killed, no reconnection", End::kServerKilled, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = StartServer();
    ASSERT_TRUE(server);
    FrameRelay relay(port_);
    ASSERT_TRUE(ConnectToServer("127.0.0.1", c.end == End::kCut ? relay.port() : port_, 5));
    ASSERT_EQ(OutstandingCount(), 0);
    SetReconnect(c.reconnect);
    if (c.end == End::kCut) relay.CutAtReplyTo(mpUnlockPost);
    else ASSERT_EQ(kill(server->Pid(), SIGSTOP), 0);
    Rec r(rt);
    r.l("SerNr") = 3;
    ASSERT_TRUE(SendUnlockPostNoWait(rt, r.p(), nullptr, nullptr));
    EXPECT_EQ(OutstandingCount(), 1);
    if (c.end == End::kCut) {
      ASSERT_TRUE(servertest::Pump([&] { return relay.CutDone(); }, 60000));
    } else {
      servertest::Watched() = servertest::WatchedServer{};
      EXPECT_NE(server->Stop(SIGKILL), -2);
      server = StartServer();
      ASSERT_TRUE(server);
    }
    if (c.reconnect) {
      // The next request finds the connection gone and connects again.
      std::string name;
      EXPECT_FALSE(ReadName(3, &name));
      int again = 0;
      for (const SeenRequest& seen : relay.Seen()) again += seen.connection == 1 && seen.type == mpUnlockPost;
      EXPECT_EQ(again, 1);
      EXPECT_TRUE(servertest::Pump([] { return OutstandingCount() == 0; }, 60000));
    } else {
      // Still owed until the next connection, a new one.
      EXPECT_EQ(OutstandingCount(), 1);
      ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
      EXPECT_EQ(OutstandingCount(), 0);
    }
    EXPECT_EQ(OutstandingAsyncCount(), 0);
    SetReconnect(false);
    if (ClientServerSocket() >= 0) CloseSocketNowFn(ClientServerSocket(), "case end");
    SetClientServerSocket(-1, 0);
    nettest::drain_events();
    server->Stop(SIGTERM);
  }
}

// A fake server answers the registration with a frame of a type no server
// sends, or with a frame whose length cannot hold a frame head: the client
// logs it, drops the connection and goes on (the registration fails).
TEST_F(ClientProcess, StrangeFramesAreLoggedAndTheClientGoesOn) {
  // Packed with the key of the empty key text, as the connection expects.
  const std::string unknown = servertest::Frame(4321, std::string(8, '\0'), true, CalcNetKeyC(""));
  std::string misaligned = servertest::Frame(smUpdateBlock, std::string(8, '\0'), false, 0);
  misaligned[5] = char(kFrameHeadSize + 3);  // the head claims 9 bytes
  misaligned.resize(kFrameHeadSize + 3);
  const struct {
    const char* name;
    std::string bytes;
    const char* logged;
  } cases[] = {{"unknown type", unknown, "an unknown server message type 4321; connection closed"},
               {"misaligned frame", misaligned, "a server frame under 20 bytes; connection closed"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = c.bytes;
    servertest::FakeServer fake([answer](const std::string&) { return answer; });
    LogCapture log;
    EXPECT_FALSE(ConnectToServer("127.0.0.1", fake.port(), 3));
    EXPECT_EQ(log.count(c.logged), 1) << log.text();
  }
  // The program goes on: a real server registers it afterwards.
  auto server = StartServer();
  EXPECT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  server->Stop(SIGTERM);
}

// A server whose minimum client build is above this one: its registration
// answer forces the update, the package the server offers under "updateclients/"
// comes over the client's own connection and installs (the old build kept
// in "oldver/", the marker for the next start, the restart); the next
// start finishes the upgrade.
TEST_F(ClientProcess, AServersMinimumBuildFetchesAndInstallsItsPackage) {
  ASSERT_NO_FATAL_FAILURE(DemandANewerBuild());
  std::string package;
  AppendFileToQA("Korvelheim.app/tarno", "build 2", &package);
  AppendFileToQA("qob/startup.qob", "objects of build 2", &package);
  // Large enough for several blocks of the exchange.
  AppendFileToQA("DBDEF.TXT", std::string(600 * 1024, 'd'), &package);
  mkdir(server_.file("updateclients").c_str(), 0755);
  std::ofstream(server_.file("updateclients/macosx.qa"), std::ios::binary) << package;
  auto server = StartServer();

  TempFolder dir;
  namespace fs = std::filesystem;
  const fs::path work = fs::path(dir.path()) / "work", installation = fs::path(dir.path()) / "installed";
  fs::create_directories(work / "qob");
  fs::create_directories(installation);
  std::ofstream(installation / "tarno") << "build 1";
  std::ofstream(work / "qob" / "startup.qob") << "old objects";
  std::ofstream(work / "qob" / "serverip.dat") << "127.0.0.1\n";

  int restarts = 0, exits = 0, checkExits = 0, forced = 0;
  AutoUpdateSeams& seams = AutoUpdateSettings();
  seams.workFolder = work.string();
  seams.installation = installation.string();
  seams.restart = [&] { restarts++; };
  seams.exitProgram = [&] { exits++; };
  seams.closeData = [] {};
  ClientUpdateHooks().autoUpdate = [&](bool isForced) {
    forced += isForced;
    // A name the server does not have fetches nothing and leaves no file.
    EXPECT_FALSE(DoGetAutoUpdatePackage((work / "other.qa").string(), "updateclients/other.qa"));
    EXPECT_FALSE(fs::exists(work / "other.qa"));
    return DoAutoUpdate(isForced, std::string(), -1);
  };
  ClientUpdateHooks().exitProgram = [&] { checkExits++; };
  // The registration answer names the minimum: the client updates over
  // this connection and quits instead of going on.
  EXPECT_FALSE(ConnectToServer("127.0.0.1", port_, 5));
  EXPECT_EQ(forced, 1);
  ClientUpdateHooks() = UpdateHooks();
  AutoUpdateSettings() = AutoUpdateSeams();
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(checkExits, 1);
  EXPECT_EQ(ReadWholeFile((installation / "tarno").string()), "build 2");
  EXPECT_EQ(ReadWholeFile((work / "oldver" / "Korvelheim.app" / "tarno").string()), "build 1");
  EXPECT_EQ(ReadWholeFile((work / "oldver" / "qob" / "startup.qob").string()), "old objects");
  EXPECT_EQ(ReadWholeFile((work / "qob" / "startup.qob").string()), "objects of build 2");
  EXPECT_EQ(fs::file_size(work / "DBDEF.TXT"), 600u * 1024u);
  // A server without a web server adds no address to the package (a port
  // of -1 would name no server); the old address goes with the old
  // installation into the new one's resources.
  EXPECT_FALSE(fs::exists(work / "qob" / "serverip.dat"));
  EXPECT_EQ(ReadWholeFile((installation / "resources" / "qob" / "serverip.dat").string()), "127.0.0.1\n");
  EXPECT_TRUE(fs::exists(work / "DoAutUEn"));
  seams.workFolder = work.string();
  FinishAutoUpgrade();
  AutoUpdateSettings() = AutoUpdateSeams();
  EXPECT_FALSE(fs::exists(work / "DoAutUEn"));
  server->Stop(SIGTERM);
}

// Runs an executable other than the build's tarno (a copy installed in a
// folder of the test) in the folder, output to ".stdout" and ".stderr"
// there; waits at most 60 s. The exit status, -1 for a death by signal or
// an executable that did not start, -2 when it was killed for not ending.
int RunInstalled(const std::string& exe, const std::string& folder, const std::vector<std::string>& args) {
  std::vector<std::string> words{exe};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const std::string out = folder + "/.stdout", err = folder + "/.stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  for (int waited = 0; waited < 60000; waited += 50) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -2;
}

// The same update in a client process that runs from an installation of
// its own: at its end the process executes the installed executable again
// with its arguments, which is now the new build. The new build finishes
// the upgrade at its start. It is a script standing in for a build: it
// notes its arguments, takes the package off the server (so that the
// server's demand cannot start another update), puts back the data
// definition (the old one moved to "oldver/"; a real build brings its
// definitions in its objects) and hands over to a tarno binary.
TEST_F(ClientProcess, AnUpdatedClientProcessExecutesItsNewBuildWhichFinishesTheUpgrade) {
  namespace fs = std::filesystem;
  ASSERT_NO_FATAL_FAILURE(DemandANewerBuild());

  TempFolder dir;
  const fs::path work = fs::path(dir.path()) / "work", installed = fs::path(dir.path()) / "installed",
                 next = fs::path(dir.path()) / "next", staged = fs::path(dir.path()) / "package";
  const fs::path package = fs::path(server_.path()) / "updateclients" / "macosx.qa";
  for (const fs::path& p : {work, installed, next, staged / "Korvelheim.app"}) fs::create_directories(p);
  // The old build is the tarno binary itself; the new one hands over to
  // another copy of it, in a folder the update does not touch.
  const fs::path resources = fs::path(TARNO_BINARY).parent_path() / "resources";
  fs::copy_file(TARNO_BINARY, installed / "tarno");
  fs::create_directory_symlink(resources, installed / "resources");
  fs::copy_file(TARNO_BINARY, next / "tarno");
  // The new build's resources bring its start-up objects, which its first
  // start copies into the data folder (a client without them would fetch
  // its files from the server's web service first).
  fs::create_directories(next / "resources" / "qob");
  for (const fs::directory_entry& e : fs::directory_iterator(resources))
    if (e.path().filename() != "qob") fs::create_symlink(e.path(), next / "resources" / e.path().filename());
  std::ofstream(next / "resources" / "qob" / "startup.qob", std::ios::binary) << "objects of build 2";
  const std::string newBuild = "#!/bin/sh\n"
                               "printf '%s\\n' \"$*\" >> '" + (fs::path(dir.path()) / "newbuild.log").string() + "'\n"
                               "rm -f '" + package.string() + "'\n"
                               "mkdir -p '" + (work / "qslcust").string() + "'\n"
                               "cp '" + (fs::path(dir.path()) / "datadef.qsl").string() + "' '" +
                               (work / "qslcust" / "datadef.qsl").string() + "'\n"
                               "exec '" + (next / "tarno").string() + "' \"$@\"\n";
  std::ofstream(staged / "Korvelheim.app" / "tarno", std::ios::binary) << newBuild;
  fs::permissions(staged / "Korvelheim.app" / "tarno", fs::perms::owner_all | fs::perms::group_read |
                                                           fs::perms::group_exec | fs::perms::others_read |
                                                           fs::perms::others_exec);
  fs::create_directories(package.parent_path());
  const ArchiveOutput archive = M4BeginArchiveToFile(package.string().c_str());
  M4AddArchiveDir(archive, "", staged.string().c_str());
  M4EndArchive(archive);
  auto server = StartServer();

  fs::create_directories(work / "qslcust");
  fs::create_directories(work / "qsl");
  std::ofstream(work / "qslcust" / "datadef.qsl", std::ios::binary) << kClientProcessDataDef;
  std::ofstream(dir.file("datadef.qsl"), std::ios::binary) << kClientProcessDataDef;
  std::ofstream(work / "qsl" / "nothing.qsl", std::ios::binary) << "GLOBAL PROCEDURE Nothing() BEGIN\nEND;\n";
  const std::vector<std::string> args{"--workdir",  work.string(), "--autoserver",   "127.0.0.1",
                                      "--autoport", std::to_string(port_), "--autouser", "U",
                                      "--autocompany", "1", "--autoqsl", "Nothing"};
  const int status = RunInstalled((installed / "tarno").string(), work.string(), args);
  const std::string log = ReadWholeFile((work / "tarno.log").string()) + ReadWholeFile((work / ".stderr").string());
  ASSERT_NE(status, -2) << log;

  // The first process installed the new build and executed it with its
  // own arguments, once.
  std::string joined;
  for (const std::string& a : args) joined += (joined.empty() ? "" : " ") + a;
  EXPECT_EQ(ReadWholeFile(dir.file("newbuild.log")), joined + "\n") << log;
  EXPECT_TRUE(ReadWholeFile((installed / "tarno").string()) == newBuild);
  std::error_code ec;
  EXPECT_EQ(fs::file_size(work / "oldver" / "Korvelheim.app" / "tarno", ec), fs::file_size(TARNO_BINARY));
  // The process the new build became finished the upgrade at its start
  // (the marker is gone) and met the server's demand once more, without a
  // package this time.
  EXPECT_FALSE(fs::exists(work / "DoAutUEn")) << log;
  EXPECT_NE(log.find("Auto update failed to download file"), std::string::npos) << log;
  server->Stop(SIGTERM);
}

// IsTarnoServerResponding from a script: 1 for a server, -1 for a port
// nobody listens on, 3 for a listener that never answers.
// What a local one-shot run stores belongs to the company start-up opens
// (1 in a fresh folder): a server later started on the folder serves every
// record to its company-1 clients, and a key never stored is not found.
TEST_F(ClientProcess, AOneShotRunsRecordsAreServedToTheCompanysClients) {
  FillServerFolder(100, "N");
  if (HasFatalFailure()) return;
  auto server = StartServer();

  TempFolder client;
  PrepareScriptFolder(client,
                      "GLOBAL PROCEDURE ReadAll(STRING logname) BEGIN\n"
                      "  RECORD RtVc rt;\n"
                      "  INTEGER i, found;\n"
                      "  FOR (i = 1; i <= 101; i = i + 1) BEGIN\n"
                      "    rt.SerNr = i;\n"
                      "    IF READFIRSTMAIN(rt, 1, true) BEGIN\n"
                      "      IF rt.Name = \"N\" & i BEGIN found = found + 1; END;\n"
                      "    END ELSE BEGIN\n"
                      "      LogTextToFile(logname, \"not found \" & i);\n"
                      "    END;\n"
                      "  END;\n"
                      "  LogTextToFile(logname, \"found \" & found);\n"
                      "END;\n",
                      std::string(kRecordOnlyDataDef) + "SOURCEFILE(\"qsl\", 0);\n");
  RunResult run = RunTarno(client.path(), {"--workdir", client.path(), "--autoserver", "127.0.0.1", "--autoport",
                                           std::to_string(port_), "--autouser", "U", "--autocompany", "1",
                                           "--autoqsl", "ReadAll", "--qslparameters", "1", "out.log"});
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 0) << run.err << ReadWholeFile(client.file("tarno.log"));
  const std::vector<std::string> lines = Lines(client.file("out.log"));
  ASSERT_EQ(lines.size(), 2u) << ReadWholeFile(client.file("out.log"));
  EXPECT_TRUE(EndsWith(lines[0], "not found 101")) << lines[0];
  EXPECT_TRUE(EndsWith(lines[1], "found 100")) << lines[1];
  server->Stop(SIGTERM);
}

// Whether bytes are TLS records from end to end (content types 20 to 23,
// version 3.x, lengths that add up): nothing of the program's own frames
// shows between them.
bool AllTlsRecords(const std::string& bytes) {
  size_t at = 0;
  while (at + 5 <= bytes.size()) {
    const auto* h = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    if (h[0] < 20 || h[0] > 23 || h[1] != 3) return false;
    at += 5 + (size_t(h[3]) << 8 | h[4]);
  }
  return at == bytes.size() && !bytes.empty();
}

// A server with a certificate speaks TLS on its client port: a client
// that trusts the certificate's issuer reads through it with every byte
// inside TLS records; one that does not trust it refuses the server and
// reads nothing; a plain client is refused by the server. A server
// without a certificate says so at start and its clients fall back to
// plain connections, saying so once.
TEST_F(ClientProcess, TheClientPortSpeaksTlsWhenTheServerHasACertificate) {
  tlstest::Certificates certificates;
  FillServerFolder(5, "Secret");
  if (HasFatalFailure()) return;
  TempFolder client;
  PrepareScriptFolder(client,
                      "GLOBAL PROCEDURE ReadAll(STRING logname) BEGIN\n"
                      "  RECORD RtVc rt;\n"
                      "  INTEGER i, found;\n"
                      "  FOR (i = 1; i <= 5; i = i + 1) BEGIN\n"
                      "    rt.SerNr = i;\n"
                      "    IF READFIRSTMAIN(rt, 1, true) BEGIN\n"
                      "      IF rt.Name = \"Secret\" & i BEGIN found = found + 1; END;\n"
                      "    END;\n"
                      "  END;\n"
                      "  LogTextToFile(logname, \"found \" & found);\n"
                      "END;\n",
                      std::string(kRecordOnlyDataDef) + "SOURCEFILE(\"qsl\", 0);\n");
  auto read_all = [&](int port, const std::vector<std::string>& more) {
    std::remove(client.file("out.log").c_str());
    std::remove(client.file("tarno.log").c_str());
    std::vector<std::string> args{"--workdir", client.path(), "--autoserver", "127.0.0.1", "--autoport",
                                  std::to_string(port), "--autouser", "U", "--autocompany", "1",
                                  "--autoqsl", "ReadAll", "--qslparameters", "1", "out.log"};
    args.insert(args.end(), more.begin(), more.end());
    return RunTarno(client.path(), args);
  };
  const std::string client_port = "Client port ";

  {
    SCOPED_TRACE("a server with a certificate");
    auto server = StartServer({"--webclientSSLCertFile=" + certificates.good.cert,
                               "--webclientSSLPrivKeyFile=" + certificates.good.key});
    const std::string server_log = ReadWholeFile(server_.file("tarno.log"));
    EXPECT_NE(server_log.find(client_port + std::to_string(port_) + ": TLS with the server's certificate"),
              std::string::npos) << server_log;
    FrameRelay relay(port_, true);
    RunResult run = read_all(relay.port(), {"--tls-ca-file=" + certificates.ca_pem});
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.err << ReadWholeFile(client.file("tarno.log"));
    const std::vector<std::string> lines = Lines(client.file("out.log"));
    ASSERT_EQ(lines.size(), 1u) << ReadWholeFile(client.file("tarno.log"));
    EXPECT_TRUE(EndsWith(lines[0], "found 5")) << lines[0];
    EXPECT_EQ(ReadWholeFile(client.file("tarno.log")).find("offers no TLS"), std::string::npos);
    // Both ways, every byte is a TLS record; one connection, no plain retry.
    EXPECT_TRUE(AllTlsRecords(relay.FromClients()));
    EXPECT_TRUE(AllTlsRecords(relay.FromServer()));
    EXPECT_EQ(relay.FromServer().find("Secret"), std::string::npos);
    EXPECT_EQ(relay.Connections(), 1);

    // Without the issuer among its trust anchors the client refuses the
    // server and never speaks to it in the clear.
    RunResult refused = read_all(port_, {});
    ASSERT_FALSE(refused.timedOut);
    EXPECT_NE(refused.status, 0);
    const std::string refused_log = ReadWholeFile(client.file("tarno.log"));
    EXPECT_NE(refused_log.find("TLS verification failed for 127.0.0.1:" + std::to_string(port_)), std::string::npos)
        << refused_log;
    EXPECT_FALSE(std::filesystem::exists(client.file("out.log")));

    // The scripts' probe of a server speaks TLS to it as well.
    SetTlsTrustFile(certificates.ca_pem.c_str());
    EXPECT_EQ(IsTarnoServerResponding("127.0.0.1", port_, ""), 1);
    SetTlsTrustFile("");
    ResetClientLinkTls();
    EXPECT_EQ(IsTarnoServerResponding("127.0.0.1", port_, ""), -1);

    // A client speaking the plain frames is closed, and that is logged.
    const int raw = nettest::connect_to(port_);
    nettest::send_all(raw, servertest::Frame(mpServerIsAlive, std::string(8, '\0'), true, CalcNetKeyC("")));
    EXPECT_TRUE(nettest::closed_within(raw, 5000));
    close(raw);
    EXPECT_TRUE(server->WaitForText(server_.file("tarno.log"), "TLS handshake of a client failed", 5000))
        << ReadWholeFile(server_.file("tarno.log"));
    server->Stop(SIGTERM);
  }
  {
    SCOPED_TRACE("a server without a certificate");
    auto server = StartServer();
    const std::string server_log = ReadWholeFile(server_.file("tarno.log"));
    EXPECT_NE(server_log.find(client_port + std::to_string(port_) +
                              ": messages travel without TLS, the server has no certificate"),
              std::string::npos) << server_log;
    RunResult run = read_all(port_, {"--tls-ca-file=" + certificates.ca_pem});
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.err << ReadWholeFile(client.file("tarno.log"));
    const std::vector<std::string> lines = Lines(client.file("out.log"));
    ASSERT_EQ(lines.size(), 1u) << ReadWholeFile(client.file("tarno.log"));
    EXPECT_TRUE(EndsWith(lines[0], "found 5")) << lines[0];
    const std::string log = ReadWholeFile(client.file("tarno.log"));
    const std::string plain = "The server 127.0.0.1:" + std::to_string(port_) + " offers no TLS";
    EXPECT_NE(log.find(plain), std::string::npos) << log;
    EXPECT_EQ(log.find(plain), log.rfind(plain)) << log;
    EXPECT_EQ(ReadWholeFile(server_.file("tarno.log")).find("Malformed message head"), std::string::npos);
    server->Stop(SIGTERM);
  }
}

// A stand-in at a loopback port for a relay that offers no TLS: a TLS
// hello is closed unanswered (as a server without a certificate does) and
// counted; a plain connection is counted too.
class PlainStandIn {
 public:
  explicit PlainStandIn(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    (void)setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    in.sin_port = htons(uint16_t(port));
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0 && listen(fd_, 8) == 0;
    if (ok_) thread_ = std::thread([this] { Run(); });
  }
  ~PlainStandIn() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  bool ok() const { return ok_; }
  int hellos() const { return hellos_; }
  int plains() const { return plains_; }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) != 1) continue;
      const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      pollfd q{c, POLLIN, 0};
      unsigned char first = 0;
      if (poll(&q, 1, 3000) == 1 && recv(c, &first, 1, MSG_PEEK) == 1 && first == 0x16) hellos_++;
      else plains_++;
      close(c);
    }
  }
  int fd_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> hellos_{0}, plains_{0};
  std::thread thread_;
};

// A company whose server spoke TLS keeps that in its row of the company
// list: a later run that finds a relay offering no TLS at that address
// refuses it and says so, sending nothing in the clear.
TEST_F(ClientProcess, AServerThatSpokeTlsIsNeverSpokenToInTheClearAgain) {
  tlstest::Certificates certificates;
  FillServerFolder(5, "Secret");
  if (HasFatalFailure()) return;
  auto server = StartServer({"--webclientSSLCertFile=" + certificates.good.cert,
                             "--webclientSSLPrivKeyFile=" + certificates.good.key});
  // The relay's port is held while the test lives: the stand-in takes it
  // over once the relay is gone, and no other program binds it between.
  const nettest::held_port relayHold;
  auto relay = std::make_unique<FrameRelay>(port_, true, relayHold.port());
  const int relayPort = relay->port();
  TempFolder client;
  PrepareScriptFolder(client,
                      "GLOBAL UPDATING PROCEDURE NameServer(STRING port) BEGIN\n"
                      "  RECORD CompaniesBlock cb;\n"
                      "  ROW CompaniesBlock cr;\n"
                      "  cr.CompCode = \"1\"; cr.CompName = \"Company\"; cr.TCPIP = \"127.0.0.1\"; cr.Port = port;\n"
                      "  MATROWPUT(cb, 0, cr);\n"
                      "  BLOCKSTORE(cb);\n"
                      "END;\n"
                      "GLOBAL PROCEDURE ReadOne(STRING logname) BEGIN\n"
                      "  RECORD RtVc rt;\n"
                      "  rt.SerNr = 1;\n"
                      "  LogTextToFile(logname, \"read \" & READFIRSTMAIN(rt, 1, true));\n"
                      "END;\n",
                      std::string(kCompaniesDataDef).replace(std::string(kCompaniesDataDef).find("EndArray;"), 0,
                                                             "ArrayField(\"TLSServer\", 1, 130, \"\");\n") +
                          kRecordOnlyDataDef + "SOURCEFILE(\"qsl\", 0);\n");
  RunResult named = RunTarno(client.path(), {"--workdir", client.path(), "--autoqsl", "NameServer",
                                             "--qslparameters", "1", std::to_string(relayPort)});
  ASSERT_EQ(named.status, 0) << named.err << ReadWholeFile(client.file("tarno.log"));
  auto read_one = [&](const TempFolder& folder, int port, const std::vector<std::string>& more) {
    std::remove(folder.file("out.log").c_str());
    std::remove(folder.file("tarno.log").c_str());
    std::vector<std::string> args{"--workdir", folder.path(), "--autoserver", "127.0.0.1", "--autoport",
                                  std::to_string(port), "--autouser", "U", "--autocompany", "1",
                                  "--autoqsl", "ReadOne", "--qslparameters", "1", "out.log"};
    args.insert(args.end(), more.begin(), more.end());
    return RunTarno(folder.path(), args);
  };
  const std::string key = "127.0.0.1:" + std::to_string(relayPort);
  {
    SCOPED_TRACE("through the relay to the server with a certificate");
    RunResult run = read_one(client, relayPort, {"--tls-ca-file=" + certificates.ca_pem});
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.err << ReadWholeFile(client.file("tarno.log"));
    EXPECT_NE(ReadWholeFile(client.file("out.log")).find("read 1"), std::string::npos)
        << ReadWholeFile(client.file("tarno.log"));
  }
  relay.reset();
  server->Stop(SIGTERM);
  {
    SCOPED_TRACE("the relay offers no TLS");
    PlainStandIn standIn(relayPort);
    ASSERT_TRUE(standIn.ok());
    RunResult run = read_one(client, relayPort, {});
    ASSERT_FALSE(run.timedOut);
    EXPECT_NE(run.status, 0);
    const std::string log = ReadWholeFile(client.file("tarno.log"));
    EXPECT_NE(log.find("The server " + key + " spoke TLS before and now offers none"), std::string::npos) << log;
    EXPECT_GE(standIn.hellos(), 1);
    EXPECT_EQ(standIn.plains(), 0);
    EXPECT_FALSE(std::filesystem::exists(client.file("out.log")));
  }
}

// A client run whose script does not compile has no routine to run: the
// error is logged, the client says goodbye to its server and ends with
// status 1 (its goodbye is the last thing the server hears).
TEST_F(ClientProcess, AClientRunWhoseScriptDoesNotCompileSaysGoodbyeAndFails) {
  auto server = StartServer();
  FrameRelay relay(port_);
  TempFolder client;
  PrepareScriptFolder(client, "GLOBAL PROCEDURE Broken() BEGIN\n  this does not compile\nEND;\n");
  RunResult run = RunTarno(client.path(), {"--workdir", client.path(), "--autoserver", "127.0.0.1", "--autoport",
                                           std::to_string(relay.port()), "--autouser", "U", "--autocompany", "1",
                                           "--autoqsl", "Broken"});
  ASSERT_FALSE(run.timedOut) << ReadWholeFile(client.file("tarno.log"));
  EXPECT_EQ(run.status, 1);
  const std::string log = ReadWholeFile(client.file("tarno.log"));
  EXPECT_NE(log.find("Compiling failed"), std::string::npos) << log;
  EXPECT_NE(log.find("QSL Routine not found"), std::string::npos) << log;
  // The relay notes the goodbye when it reads it, which may be after the
  // client has ended: its connection's end comes after it.
  ASSERT_TRUE(relay.WaitEnded(1, 30000));
  const std::vector<SeenRequest> seen = relay.Seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().type, mpDisconnect);
  server->Stop(SIGTERM);
}

// A client's first start after an update finishes the upgrade before it
// looks for its client files: even when its server cannot be reached for
// them (the run then ends), the marker is gone and the new build's
// settings files are in place.
TEST(ClientStart, TheUpgradeIsFinishedBeforeTheClientFilesAreFetched) {
  namespace fs = std::filesystem;
  TempFolder work;
  fs::create_directories(fs::path(work.path()) / "qob");
  fs::create_directories(fs::path(work.path()) / "newver");
  std::ofstream(work.file("qob/serverip.dat")) << "127.0.0.1:1\n";
  std::ofstream(work.file("DoAutUEn")) << "\n";
  std::ofstream(work.file("newver/EnHTMLReport")) << "from the new build";
  RunResult run = RunTarno(work.path(), {"--workdir", work.path(), "--autoqsl", "Nothing"});
  ASSERT_FALSE(run.timedOut);
  const std::string log = ReadWholeFile(work.file("tarno.log"));
  EXPECT_NE(run.status, 0) << log;
  EXPECT_NE(log.find("the connection failed"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(work.file("DoAutUEn"))) << log;
  EXPECT_EQ(ReadWholeFile(work.file("EnHTMLReport")), "from the new build");
}

TEST_F(ClientProcess, TheRespondingTestFromAScriptRun) {
  auto server = StartServer();
  const nettest::closed_port held;  // nothing can listen there
  const int closed = held.port();
  const int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
  ASSERT_EQ(listen(silent, 4), 0);
  socklen_t len = sizeof in;
  getsockname(silent, reinterpret_cast<sockaddr*>(&in), &len);
  const int silentPort = ntohs(in.sin_port);

  std::ostringstream qsl;
  // The live server is asked again while the answer is "no answer within
  // the wait" (3): a loaded machine can hold the answer past that wait.
  qsl << "GLOBAL PROCEDURE Responding(STRING logname) BEGIN\n"
      << "  INTEGER i, live;\n"
      << "  live = IsTarnoServerResponding(\"127.0.0.1\", " << port_ << ");\n"
      << "  WHILE live = 3 AND i < 40 BEGIN live = IsTarnoServerResponding(\"127.0.0.1\", " << port_
      << "); i = i + 1; END;\n"
      << "  LogTextToFile(logname, \"live \" & live);\n"
      << "  LogTextToFile(logname, \"closed \" & IsTarnoServerResponding(\"127.0.0.1\", " << closed << "));\n"
      << "  LogTextToFile(logname, \"silent \" & IsTarnoServerResponding(\"127.0.0.1\", " << silentPort << "));\n"
      << "END;\n";
  // The server logs that it listens before its start-up ends and it
  // treats requests; a busy machine can make that gap longer than the
  // test's own 3-second wait, so the script runs once the server answers.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (IsTarnoServerResponding("127.0.0.1", port_, std::string()) != 1)
    ASSERT_LT(std::chrono::steady_clock::now(), until) << ReadWholeFile(server_.file("tarno.log"));
  TempFolder client;
  PrepareScriptFolder(client, qsl.str());
  RunResult run = RunTarno(client.path(), {"--workdir", client.path(), "--autoqsl", "Responding",
                                           "--qslparameters", "1", "out.log"});
  close(silent);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 0) << run.err << ReadWholeFile(client.file("tarno.log"));
  const std::vector<std::string> lines = Lines(client.file("out.log"));
  ASSERT_EQ(lines.size(), 3u) << ReadWholeFile(client.file("tarno.log"));
  EXPECT_TRUE(EndsWith(lines[0], "live 1")) << lines[0];
  EXPECT_TRUE(EndsWith(lines[1], "closed -1")) << lines[1];
  EXPECT_TRUE(EndsWith(lines[2], "silent 3")) << lines[2];
  server->Stop(SIGTERM);
}

// A web port in front of the installer: plain HTTP on 127.0.0.1, one
// request a connection; a TLS greeting is hung up on (this port offers no
// https). It answers the paths it was given and 404 otherwise, and notes
// every path asked for and every TLS attempt.
class FakeWebPort {
 public:
  explicit FakeWebPort(std::map<std::string, std::string> files) : files_(std::move(files)) {
    listen_ = servertest::ListenOnLoopback(8, &port_);
    thread_ = std::thread([this] { Run(); });
  }
  ~FakeWebPort() {
    stop_ = true;
    thread_.join();
    close(listen_);
  }
  int port() const { return port_; }
  std::vector<std::string> Asked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
  }
  int TlsAttempts() const { return tls_; }

 private:
  void Serve(int c) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd p{c, POLLIN, 0};
      if (poll(&p, 1, 2000) <= 0) return;
      const ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      if (request.empty() && buf[0] == 0x16) {
        tls_++;
        return;
      }
      request.append(buf, size_t(n));
    }
    const size_t from = request.find(' ') + 1, to = request.find(' ', from);
    const std::string path = request.substr(from, to - from);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      asked_.push_back(path);
    }
    const auto found = files_.find(path);
    const std::string body = found != files_.end() ? found->second : std::string("not here");
    const std::string reply = std::string(found != files_.end() ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found") +
                              "\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\nConnection: close\r\n\r\n" + body;
    (void)!send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
  }
  void Run() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      Serve(c);
      close(c);
    }
  }

  std::map<std::string, std::string> files_;
  int listen_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> tls_{0};
  std::mutex mutex_;
  std::vector<std::string> asked_;  // guarded by mutex_
};

// The company list where the server keeps a mode of each company as well.
const std::string kInstallDataDef = std::string(
    "BlockBegin(\"CompaniesBlock\", \"-\", \"companies\");\n"
    "BlockForAllCompanies;\n"
    "ArrayBegin(\"Rows\", \"Rows\", 1);\n"
    "ArrayField(\"CompCode\", 1, 20, \"\");\n"
    "ArrayField(\"CompName\", 1, 60, \"\");\n"
    "ArrayField(\"TCPIP\", 1, 120, \"\");\n"
    "ArrayField(\"Port\", 1, 10, \"\");\n"
    "ArrayField(\"EnqKey\", 1, 20, \"\");\n"
    "ArrayField(\"Mode\", 5, 0, \"\");\n"
    "EndArray;\n"
    "EndBlock;\n") + kRecordOnlyDataDef + "SOURCEFILE(\"qsl\", 0);\n";

// Installing a client of a server into a folder of the working folder:
// this program's settings blocks, the server's company list, a package
// and a start-up object from a web port of the test. The package's
// executable is a script that notes where and how it was started.
class ClientInstall : public ClientProcess {
 protected:
  void DeclareMore() override {
    Declare({{BlockBegin, "CompaniesBlock"}});
    SetBlockForAllCompanies();
    Declare({{ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "CompCode", M4Str, 20},
             {ArrayField, "CompName", M4Str, 60}, {ArrayField, "TCPIP", M4Str, 120}, {ArrayField, "Port", M4Str, 10},
             {ArrayField, "EnqKey", M4Str, 20}, {ArrayField, "Mode", M4Long}, {EndArray}, {EndBlock}});
    Declare({{BlockBegin, "LocalMachineBlock"}, {RecordField, "MachineName", M4Str, 40},
             {RecordField, "NoBackGround", M4Int}, {EndBlock}});
    Declare({{BlockBegin, "ClientFormatBlock"}, {RecordField, "DateOrder", M4Int}, {EndBlock}});
    Declare({{BlockBegin, "CloudSettingsBlock"}, {RecordField, "HostingPartner", M4Str, 40}, {EndBlock}});
    Declare({{BlockBegin, "HostingPartnerBlock"}, {RecordField, "HostingPartner", M4Str, 40}, {EndBlock}});
  }
  void SetUp() override {
    ClientProcess::SetUp();
    if (HasFatalFailure()) return;
    // This program works on its own database (company 1).
    SetThreadCompno(1);
    ASSERT_TRUE(getcwd(saved_, sizeof saved_));
    ASSERT_EQ(chdir(work_.path().c_str()), 0);
    StoreOwn("LocalMachineBlock", {{"MachineName", "Front desk"}});
    StoreOwn("ClientFormatBlock", {{"DateOrder", "2"}});
    StoreOwn("CloudSettingsBlock", {{"HostingPartner", "Partner Ltd"}});
    BlockDesc* companies = NameToBlock("CompaniesBlock");
    std::vector<unsigned char> row(size_t(companies->length), 0);
    const RowFieldDesc& key = RowFields(BlockMatrix(companies))[BlockRowFieldNumber(companies, "EnqKey")];
    M4DFromCStr(row.data() + key.fo, M4Type(key.type), key.length, "OwnKey", 0, 1);
    ASSERT_EQ(m4_BlockUpdate(companies, row.data(), int(row.size()), false), 0);
    DisposeRowBuffers(BlockMatrix(companies), row.data());
    hstring db;
    GetDBFileName(db);
    database_ = std::filesystem::path(std::string(db.data(), size_t(db.length()))).filename().string();
  }
  void TearDown() override {
    if (saved_[0]) (void)!chdir(saved_);
    ClientProcess::TearDown();
  }
  void StoreOwn(const char* name, std::vector<std::pair<const char*, const char*>> values) {
    BlockDesc* desc = NameToBlock(name);
    ASSERT_NE(desc, nullptr);
    M4Handle h = nullptr;
    void* image = EmptyBlock(desc, &h);
    for (const auto& [field, text] : values) {
      const FieldDesc& f = BlockFields(desc)[BlockFieldNumber(desc, field)];
      M4DFromCStr(static_cast<char*>(image) + f.fo, M4Type(f.type), f.length, text, 0, 1);
    }
    EXPECT_EQ(m4_BlockUpdate(desc, image, desc->length, false), 0) << name;
    DisposeBlock(desc, &h);
  }
  // The package: the installation folder with its executable script, the
  // start-up definitions and objects, and a database the installer must
  // remove.
  std::string Package() {
    namespace fs = std::filesystem;
    const fs::path staged = fs::path(files_.path()) / "package";
    fs::create_directories(staged / "Korvelheim.app");
    fs::create_directories(staged / "qob");
    std::ofstream(staged / "Korvelheim.app" / "tarno", std::ios::binary)
        << "#!/bin/sh\nprintf '%s|%s\\n' \"$(pwd)\" \"$*\" >> '" << files_.file("launched.log") << "'\n";
    fs::permissions(staged / "Korvelheim.app" / "tarno", fs::perms::owner_all);
    std::ofstream(staged / "DBDEF.TXT", std::ios::binary) << "PACKAGE DEFINITIONS\r";
    std::ofstream(staged / "qob" / "startup.qob", std::ios::binary) << "objects";
    std::ofstream(staged / database_, std::ios::binary) << "an old database";
    const std::string archive = files_.file("macosx.qa");
    const ArchiveOutput out = M4BeginArchiveToFile(archive.c_str());
    M4AddArchiveDir(out, "", staged.string().c_str());
    M4EndArchive(out);
    return ReadWholeFile(archive);
  }
  // The lines the package's executable noted, waited for until there are
  // count of them.
  std::vector<std::string> Launched(size_t count) {
    std::vector<std::string> lines;
    for (int waited = 0; waited < 10000; waited += 50) {
      lines = Lines(files_.file("launched.log"));
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return lines;
  }
  std::string Work(const std::string& name) const { return work_.file(name); }

  TempFolder work_, files_;
  char saved_[4096] = {};
  std::string database_;
};

TEST_F(ClientInstall, InstallsIntoTheTrimmedNameWithTheServersCompaniesAndLaunchesIt) {
  namespace fs = std::filesystem;
  std::ofstream(server_.file("qslcust/datadef.qsl"), std::ios::binary) << kInstallDataDef;
  mkdir(server_.file("qsl").c_str(), 0755);
  std::ofstream(server_.file("qsl/companies.qsl"), std::ios::binary) << kStoreCompaniesQsl;
  RunResult setup = RunTarno(server_.path(), {"--workdir", server_.path(), "--autoqsl", "StoreCompanies"});
  ASSERT_EQ(setup.status, 0) << setup.err << ReadWholeFile(server_.file("tarno.log"));
  auto server = StartServer();
  const std::string object = std::string("QOB\0\0\0\0\0\0\0\x21\x54", 12);
  // The web port speaks https with a certificate this program trusts; the
  // TLS server serves the files below its working folder, this one.
  tlstest::Certificates certificates;
  SetTlsTrustFile(certificates.ca_pem.c_str());
  fs::create_directories(Work("clients"));
  fs::create_directories(Work("install/qob"));
  std::ofstream(Work("clients/macosx.qa"), std::ios::binary) << Package();
  std::ofstream(Work("install/qob/startup.qob"), std::ios::binary) << object;
  tlstest::SServer web(certificates.good, "-WWW");
  ASSERT_TRUE(web.ok());

  LogCapture log;
  InstallClient("127.0.0.1", web.port(), port_, "  Branch One  ", "GivenKey");
  SetTlsTrustFile("");
  const std::string n = "Branch One";
  EXPECT_EQ(log.count("Could not fetch"), 0) << log.text();
  EXPECT_TRUE(fs::is_regular_file(Work("macosx.qa")));
  EXPECT_TRUE(fs::is_regular_file(Work(n + "/" + n + ".app/tarno")));
  EXPECT_FALSE(fs::exists(Work(n + "/Korvelheim.app")));
  EXPECT_FALSE(fs::exists(Work(n + "/" + database_)));
  EXPECT_FALSE(fs::exists(Work("tmp/dlclient.startup.qob")));
  // The package's definitions, then the four blocks: every company row
  // points at the server with the given key, as a client company.
  const std::string port = std::to_string(port_);
  EXPECT_EQ(ReadWholeFile(Work(n + "/DBDEF.TXT")),
            "PACKAGE DEFINITIONS\r"
            "CompaniesBlock\t\r"
            "1\tFirst Company\t127.0.0.1\t" + port + "\tGivenKey\t3\t\r"
            "2\tSecond Company\t127.0.0.1\t" + port + "\tGivenKey\t3\t\r\r"
            "LocalMachineBlock\t\rFront desk\t1\t\r\r"
            "ClientFormatBlock\t\r2\t\r\r"
            "HostingPartnerBlock\t\rPartner Ltd\t\r\r")
      << log.text();
  // The key file holds this program's own first company key, for the
  // owner only.
  EXPECT_EQ(ReadWholeFile(Work(n + "/EnSK")), "          OwnKey");
  EXPECT_EQ(fs::status(Work(n + "/EnSK")).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  std::vector<std::string> launched = Launched(1);
  ASSERT_EQ(launched.size(), 1u) << log.text();
  EXPECT_EQ(launched[0], fs::canonical(Work(n)).string() + "|--badge=" + n);

  // Not started once yet: no database, nothing launched; once it has one,
  // the installed client starts again.
  EXPECT_FALSE(LaunchClient(n));
  std::ofstream(Work(n + "/" + database_)) << "made by the first start";
  EXPECT_TRUE(LaunchClient(" " + n));
  EXPECT_EQ(Launched(2).size(), 2u);
  server->Stop(SIGTERM);
}

TEST_F(ClientInstall, NamesOutsideTheFolderAMissingPackageAndNoClientPort) {
  namespace fs = std::filesystem;
  FakeWebPort web({{"/clients/macosx.qa", Package()}});
  fs::create_directories(Work("keep"));
  std::ofstream(Work("keep/stray")) << "stays";
  // Names that are no folder of the working folder install nothing and
  // fetch nothing.
  for (const char* name : {"", "   ", "..", ".", "../keep", "a/b"}) {
    SCOPED_TRACE(name);
    LogCapture log;
    InstallClient("127.0.0.1", web.port(), port_, name, "K");
    EXPECT_EQ(log.count("The client name cannot be a folder name"), 1);
    EXPECT_FALSE(LaunchClient(name));
  }
  EXPECT_TRUE(web.Asked().empty());
  EXPECT_EQ(ReadWholeFile(Work("keep/stray")), "stays");

  // A server without https, which would hand out the package over plain
  // http: nothing is fetched, the folder of that name is untouched.
  {
    LogCapture log;
    InstallClient("127.0.0.1", web.port(), port_, "keep", "K");
    EXPECT_EQ(log.count("failed to download archive https://127.0.0.1:" + std::to_string(web.port()) +
                        "/clients/macosx.qa"),
              1)
        << log.text();
    EXPECT_EQ(log.count("not tried over plain http"), 1) << log.text();
    EXPECT_TRUE(web.Asked().empty());
    EXPECT_EQ(ReadWholeFile(Work("keep/stray")), "stays");
  }

  // Without a client port the list is not asked for; the folder is made
  // afresh, the company block stays out and the client still starts.
  tlstest::Certificates certificates;
  SetTlsTrustFile(certificates.ca_pem.c_str());
  fs::create_directories(Work("clients"));
  std::ofstream(Work("clients/macosx.qa"), std::ios::binary) << Package();
  tlstest::SServer tls(certificates.good, "-WWW");
  ASSERT_TRUE(tls.ok());
  LogCapture log;
  InstallClient("127.0.0.1", tls.port(), 0, "keep", "K");
  SetTlsTrustFile("");
  EXPECT_FALSE(fs::exists(Work("keep/stray")));
  EXPECT_EQ(log.count("Failed to fetch companies list from server"), 1) << log.text();
  const std::string definitions = ReadWholeFile(Work("keep/DBDEF.TXT"));
  EXPECT_EQ(definitions.find("CompaniesBlock"), std::string::npos);
  EXPECT_NE(definitions.find("LocalMachineBlock\t\rFront desk\t1\t\r\r"), std::string::npos) << definitions;
  EXPECT_EQ(Launched(1).size(), 1u) << log.text();
}

// The two built-ins from a script run: the arguments reach the installer
// in their order (no client port: no list asked for).
TEST_F(ClientInstall, TheBuiltInsFromAScriptRun) {
  tlstest::Certificates certificates;
  std::filesystem::create_directories(Work("clients"));
  std::ofstream(Work("clients/macosx.qa"), std::ios::binary) << Package();
  tlstest::SServer web(certificates.good, "-WWW");
  ASSERT_TRUE(web.ok());
  std::ostringstream qsl;
  qsl << "GLOBAL PROCEDURE Install(STRING logname) BEGIN\n"
      << "  InstallClientToServer(\"127.0.0.1\", " << web.port() << ", 0, \" Scripted \", \"K\");\n"
      << "  LogTextToFile(logname, \"launched \" & LaunchClient(\"Scripted\"));\n"
      << "END;\n";
  TempFolder client;
  PrepareScriptFolder(client, qsl.str());
  RunResult run = RunTarno(client.path(), {"--workdir", client.path(), "--tls-ca-file=" + certificates.ca_pem,
                                           "--autoqsl", "Install", "--qslparameters", "1", "out.log"});
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 0) << run.err << ReadWholeFile(client.file("tarno.log"));
  EXPECT_TRUE(std::filesystem::is_regular_file(client.file("Scripted/Scripted.app/tarno")));
  const std::vector<std::string> lines = Lines(client.file("out.log"));
  ASSERT_EQ(lines.size(), 1u) << ReadWholeFile(client.file("tarno.log"));
  EXPECT_TRUE(EndsWith(lines[0], "launched 0")) << lines[0];  // its database is not made yet
  const std::vector<std::string> launched = Launched(1);
  ASSERT_EQ(launched.size(), 1u) << ReadWholeFile(client.file("tarno.log"));
  EXPECT_TRUE(EndsWith(launched[0], "/Scripted|--badge=Scripted")) << launched[0];
}

// A web port that offers https: the package comes over it with the
// certificate checked, and never over http; a certificate this program
// does not trust gets nothing installed.
TEST_F(ClientInstall, AnHttpsWebPortIsUsedWithItsCertificateChecked) {
  namespace fs = std::filesystem;
  tlstest::Certificates certificates;
  SetTlsTrustFile(certificates.ca_pem.c_str());
  // The TLS server serves files below its working folder, this one.
  fs::create_directories(Work("clients"));
  std::ofstream(Work("clients/macosx.qa"), std::ios::binary) << Package();
  const struct {
    const char* name;
    const tlstest::Pem& pem;
    bool installed;
  } cases[] = {{"trusted", certificates.good, true}, {"self-signed", certificates.self_signed, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tlstest::SServer tls(c.pem, "-WWW");
    ASSERT_TRUE(tls.ok());
    LogCapture log;
    InstallClient("127.0.0.1", tls.port(), 0, c.name, "K");
    EXPECT_EQ(fs::is_regular_file(Work(std::string(c.name) + "/" + c.name + ".app/tarno")), c.installed)
        << log.text();
    if (!c.installed) {
      // Never a second try over plain http after the failed check.
      EXPECT_EQ(log.count("failed to download archive https://"), 1) << log.text();
      EXPECT_EQ(log.count("not tried over plain http"), 1) << log.text();
    }
  }
  SetTlsTrustFile("");
  EXPECT_EQ(Launched(1).size(), 1u);
}

}  // namespace
