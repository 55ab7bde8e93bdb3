// A server following another server's register: this process, in the
// server module, holds a "PollRegWithSyncVc" row naming a real
// "tarno --server" (the peer) on 127.0.0.1. A wrong password leaves the
// status text in the row and the entry waiting; with the right one the
// entry fetches the peer's initial data file of the register and imports
// it, and its from-server position becomes the file's sequence.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>
#include <fstream>
#include <string>

#include "amain/sync/syncfixture.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4runmodes.h"
#include "values/m4pack.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"
#include "users/u4login.h"
#include "users/u4pwhash.h"
#include "users/u4userimage.h"
#include "sync/y4autosync.h"
#include "sync/y4syncround.h"

namespace {

using namespace synctest;

// The records of the shared contents (tests/data/sync/makesync.qsl).
constexpr int kShared = 1000;

// A relay between this server and the one it follows that damages, once,
// the MD5 text of the first file chunk it carries back (one hex digit
// changed), and counts the chunk requests (180) going out.
class ChunkDamager {
 public:
  explicit ChunkDamager(int target) : target_(target) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    if (bind(listen_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && listen(listen_, 4) == 0 &&
        getsockname(listen_, reinterpret_cast<sockaddr*>(&at), &len) == 0)
      port_ = ntohs(at.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~ChunkDamager() {
    stop_ = true;
    thread_.join();
    close(listen_);
  }
  int port() const { return port_; }
  // The key that packs the follower's connection (read by the relay).
  std::atomic<int64_t> key{-1};
  std::atomic<int> damaged{0}, polls{0};

 private:
  static uint32_t Be32(const std::vector<unsigned char>& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
  }
  // The frame with one digit of its first 32-digit MD5 text changed, stored
  // unpacked; unchanged when it has none or does not unpack.
  std::vector<unsigned char> Damage(std::vector<unsigned char> frame) {
    if (damaged > 0 || key < 0 || frame.size() <= size_t(kPackClear)) return frame;
    m4area* area = NewM4Area();
    AddToM4Area(area, frame.data(), int(frame.size()));
    handle_dummy_struct* packed = M4AreaToHandle(area);
    FreeM4Area(area);
    unsigned char error = 0;
    handle_dummy_struct* plain = M4UnpackHandleKey(packed, kPackClear, uint32_t(key.load()), &error);
    m4free(packed);
    if (!plain) return frame;
    unsigned char* p = reinterpret_cast<unsigned char*>(plain);
    const int n = m4blocksize(plain);
    bool changed = false;
    for (int i = kPackClear; i + 36 <= n && !changed; i++) {
      if (!(p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 0 && p[i + 3] == 32)) continue;
      bool hex = true;
      for (int k = 0; k < 32 && hex; k++) hex = std::isdigit(p[i + 4 + k]) || (p[i + 4 + k] >= 'A' && p[i + 4 + k] <= 'F');
      if (!hex) continue;
      p[i + 4] = p[i + 4] == '0' ? '1' : '0';
      changed = true;
    }
    if (!changed) {
      m4free(plain);
      return frame;
    }
    handle_dummy_struct* stored = M4StoredAsIsHandle(plain, kPackClear);
    m4free(plain);
    const int total = m4blocksize(stored);
    std::vector<unsigned char> out(reinterpret_cast<unsigned char*>(stored), reinterpret_cast<unsigned char*>(stored) + total);
    m4free(stored);
    out[2] = uint8_t(total >> 24);
    out[3] = uint8_t(total >> 16);
    out[4] = uint8_t(total >> 8);
    out[5] = uint8_t(total);
    damaged++;
    return out;
  }
  void Relay(int in) {
    const int out = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(uint16_t(target_));
    if (connect(out, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      close(out);
      return;
    }
    std::vector<unsigned char> up, down;  // bytes held: to the peer, back
    auto sendAll = [](int fd, const unsigned char* b, size_t n) {
      while (n > 0) {
        const ssize_t w = send(fd, b, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        b += w;
        n -= size_t(w);
      }
      return true;
    };
    while (!stop_) {
      pollfd fds[2] = {{in, POLLIN, 0}, {out, POLLIN, 0}};
      if (poll(fds, 2, 50) <= 0) continue;
      for (int side = 0; side < 2; side++) {
        if (!(fds[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        unsigned char buf[65536];
        const ssize_t r = recv(fds[side].fd, buf, sizeof buf, 0);
        if (r <= 0) {
          close(out);
          return;
        }
        std::vector<unsigned char>& held = side == 0 ? up : down;
        held.insert(held.end(), buf, buf + r);
        while (held.size() >= 6 && held.size() >= Be32(held, 2)) {
          const size_t total = Be32(held, 2);
          if (total < 6) return;
          std::vector<unsigned char> frame(held.begin(), held.begin() + long(total));
          held.erase(held.begin(), held.begin() + long(total));
          if (side == 0) {
            // The request type lies in the clear part of the header.
            if (frame.size() >= 16 && (frame[14] << 8 | frame[15]) == vi_mpPollRegTextfile) polls++;
            if (!sendAll(out, frame.data(), frame.size())) return;
          } else {
            frame = Damage(std::move(frame));
            if (!sendAll(in, frame.data(), frame.size())) return;
          }
        }
      }
    }
    close(out);
  }
  void Run() {
    init_thread_mm();  // the packer's handles come from the program's allocator
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int in = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (in < 0) continue;
      Relay(in);
      close(in);
    }
    mm_shutdown_this_thread();
  }
  static constexpr int kPackClear = 20;
  int target_ = 0;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class SyncPeer : public SyncProcessTest {
 protected:
  void SetUp() override {
    SyncProcessTest::SetUp();
    // The peer: the shared contents of a sync test server.
    ASSERT_NO_FATAL_FAILURE(MakeSyncData(server_));
    savedModule_ = grecordsp->currentModule;
    grecordsp->currentModule.copyc("modServ");
    SetThreadCompno(1);
    ASSERT_TRUE(here_.ok());
  }
  void TearDown() override {
    ClearAutoSync();
    ResetSyncRound();
    grecordsp->currentModule = savedModule_;
    SyncProcessTest::TearDown();
  }
  // The row of this server naming the peer, stored and joined.
  void Follow(const char* password, int port = 0) {
    FileDesc2* poll = NameToVc(ggp, "PollRegWithSyncVc");
    ASSERT_NE(poll, nullptr);
    record row(poll);
    row.set_long("SerNr", 1);
    int32_t recid = -1;
    const bool stored = m4_ReadFirstLPMain(poll, row.get_dpr(), 1, kIxExact, nullptr, &recid);
    record changed(poll);
    changed.set_long("SerNr", 1);
    changed.set_cstring("VcName", "TstSyncVc");
    changed.set_cstring("FromCompCode", "1");  // company 1 of the peer, which has no code of its own
    changed.set_cstring("ServerIP", "127.0.0.1");
    changed.set_long("ServerPort", port > 0 ? port : port_);
    changed.set_cstring("UserCode", "SYNC");
    changed.set_cstring("Password", password);
    int16_t error = 0;
    int32_t id = 0;
    if (stored) ASSERT_TRUE(m4_UpdatePost(poll, row.get_dpr(), changed.get_dpr(), 1));
    else ASSERT_TRUE(m4_InsertPost1(poll, changed.get_dpr(), &id, &error, -1));
    AddWhsRegisterToAutoSync(changed);
    SetSyncWantedStatus(kSyncWantedStarted);
  }
  std::string Status() {
    record row("PollRegWithSyncVc");
    row.set_long("SerNr", 1);
    if (!m4_ReadFirstLPMain(row.get_fnr(), row.get_dpr(), 1, kIxExact, nullptr, nullptr)) return "";
    hstring h;
    row.get_string("Status", h);
    return std::string(h.data() ? h.data() : "", size_t(h.length()));
  }
  int HereCount() {
    record r(tst);
    int32_t position = -1, recid = -1;
    int n = 0;
    while (m4_LoopMain(tst, r.get_dpr(), 0, true, &position, &recid)) n++;
    return n;
  }
  // Sync rounds until the condition holds (or 60 s pass).
  bool RoundsUntil(const std::function<bool()>& done) {
    return Pump(
        [&] {
          PollSync();
          return done();
        },
        60000);
  }
  hstring savedModule_;
  WorkInFreshFolder here_;  // "syncinit.txt" is fetched into the working folder
};

TEST_F(SyncPeer, AWrongPasswordWaitsThenTheRegisterComesAsAnInitialFile) {
  // The option lets the writer below (W, no password) in by name; the
  // follower itself speaks the challenge login (the next test's peer runs
  // without the option).
  auto peer = StartServer({"--allow-legacy-login"});
  ASSERT_TRUE(peer && peer->Running());

  Follow("wrong");
  ASSERT_TRUE(RoundsUntil([&] { return Status().find("failed logging on with SYNC") != std::string::npos; }))
      << Status() << ReadWholeFile(server_.file("tarno.log"));
  EXPECT_NE(Status().find("to server 127.0.0.1:" + std::to_string(port_)), std::string::npos) << Status();
  // It waits: the next rounds do not try again.
  for (int i = 0; i < 5; i++) PollSync();
  EXPECT_EQ(ReadWholeFile(server_.file("tarno.log")).find("Login: slot"), std::string::npos);
  EXPECT_EQ(HereCount(), 0);

  Follow("sync");
  ASSERT_TRUE(RoundsUntil([&] { return HereCount() == kShared; }))
      << Status() << ReadWholeFile(server_.file("tarno.log"));
  EXPECT_NE(Status().find("Sync client logged in to 127.0.0.1"), std::string::npos) << Status();
  SyncRegPos* e = FindRegEntry("TstSyncVc", 1);
  ASSERT_NE(e, nullptr);
  EXPECT_GT(e->progress.get_seqnr("SyncFromServerPos"), 0u);
  EXPECT_EQ(e->progress.get_seqnr("SyncFromServerDelPos"), e->progress.get_seqnr("SyncFromServerPos"));
  EXPECT_NE(ReadWholeFile(server_.file("tarno.log")).find("SYNC: exporting TstSyncVc into tmp/syncreg0.txt"),
            std::string::npos);
  // The sync-init from the file's sequence went out on the entry's own
  // connection and the peer's answer that nothing more follows came back.
  EXPECT_EQ(e->initStatus, kSyncInitSent);
  const int32_t waiting = SyncState().outstandingSyncInits;
  EXPECT_TRUE(RoundsUntil([&] { return SyncState().outstandingSyncInits < waiting; }))
      << waiting << ReadWholeFile(server_.file("tarno.log"));
  // The file served its purpose on both sides.
  EXPECT_FALSE(std::filesystem::exists(here_.file("syncinit.txt")));

  // Later changes on the followed server arrive here; its deletes do not.
  Raw w;
  w.fd = nettest::connect_from("127.0.0.1", port_);
  ASSERT_GE(w.fd, 0);
  ASSERT_EQ(w.Register(), 0);
  // W logs in by the challenge: the server moved it off its legacy value
  // at its start, so the legacy value (165) no longer logs it in.
  w.Send(vi_mpLogin, [&](m4area* b) {
    hstring h;
    ROSendStrm(b, h.copyc("W"));
    ROSendLong(b, CalcPasswordOld("w", "W", 0));
  });
  {
    Answer a = w.Read();
    mem_reader in;
    in.set(a.body.data(), int32_t(a.body.size()), 0);
    hstring text;
    for (int i = 0; i < 3; i++) in.get_string(text);
    ASSERT_EQ(in.get_int(), kLoginRefused) << ReadWholeFile(server_.file("tarno.log"));
  }
  ASSERT_EQ(LogInByChallenge(w, "W", "w"), kLoginAccepted) << ReadWholeFile(server_.file("tarno.log"));
  auto barrier = [&] {
    std::vector<Frame> frames;
    w.Send(mpSyncSync, nullptr);
    for (Frame f = ReadFrame(w, 20000); f.type >= 0 && f.type != smSyncSyncReply; f = ReadFrame(w, 20000))
      if (f.type != 0 && f.type != 24) frames.push_back(f);
    return frames;
  };
  std::vector<record> later;
  for (int n = kShared + 1; n <= kShared + 3; n++) {
    later.push_back(TstRecord(n));
    w.Send(mpNewSyncPost, [&](m4area* b) { RecordBody(b, 1, 0, later.back(), true, uint64_t(n)); });
  }
  std::vector<Frame> results = barrier();
  ASSERT_EQ(results.size(), 3u) << ReadWholeFile(server_.file("tarno.log"));
  ASSERT_TRUE(RoundsUntil([&] { return HereCount() == kShared + 3; })) << HereCount() << ReadWholeFile(server_.file("tarno.log"));
  record gone = later[1];
  gone.set_seqnr("ServerSequence", ReadResult(results[1]).seq);
  w.Send(mpNewSyncDelPost, [&](m4area* b) { DeleteBody(b, 1, 0, "TstSyncVc", UUIDOf(gone), 77, &gone); });
  record after = TstRecord(kShared + 4);
  w.Send(mpNewSyncPost, [&](m4area* b) { RecordBody(b, 1, 0, after, true, kShared + 4); });
  results = barrier();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(ReadResult(results[0], false).result, 0);  // deleted on the followed server
  ASSERT_TRUE(RoundsUntil([&] {
    record r(tst);
    r.set_long("SerNr", kShared + 4);
    return m4_ReadFirstLPMain(tst, r.get_dpr(), 1, kIxExact, nullptr, nullptr);
  })) << ReadWholeFile(server_.file("tarno.log"));
  record kept(tst);
  kept.set_long("SerNr", kShared + 2);
  EXPECT_TRUE(m4_ReadFirstLPMain(tst, kept.get_dpr(), 1, kIxExact, nullptr, nullptr));
  EXPECT_EQ(HereCount(), kShared + 4);
  peer->Stop(SIGTERM);
}

// A chunk damaged on its way is asked for again: the program goes on and
// the register arrives whole.
TEST_F(SyncPeer, ADamagedChunkIsFetchedAgain) {
  auto peer = StartServer({});
  ASSERT_TRUE(peer && peer->Running());
  ChunkDamager relay(port_);
  ASSERT_GT(relay.port(), 0);
  // The entry's connection is packed with the key of the time it is made.
  relay.key = CurrentNetKey();
  Follow("sync", relay.port());
  ASSERT_TRUE(RoundsUntil([&] { return HereCount() == kShared; })) << Status() << ReadWholeFile(server_.file("tarno.log"));
  EXPECT_EQ(relay.damaged.load(), 1);
  EXPECT_GE(relay.polls.load(), 2);
  EXPECT_EQ(Status().find("damaged chunks"), std::string::npos) << Status();
  peer->Stop(SIGTERM);
}

// The password of the followed server's user stays on this server: blank
// in the row images a client is sent; a client writing the row back with
// it blank keeps the stored one, a typed one replaces it.
class PeerRow : public SyncServerTest {};

TEST_F(PeerRow, TheFollowedServersPasswordNeverLeavesForAClient) {
  FileDesc2* poll = NameToVc(ggp, "PollRegWithSyncVc");
  ASSERT_NE(poll, nullptr);
  record row(poll);
  row.set_long("SerNr", 7);
  row.set_cstring("Password", "s3cret");
  int16_t error = 0;
  int32_t id = 0;
  ASSERT_TRUE(m4_InsertPost1(poll, row.get_dpr(), &id, &error, -1)) << error;
  auto password = [](const record& r) {
    hstring h;
    r.get_string("Password", h);
    return std::string(h.data() ? h.data() : "", size_t(std::max(0, h.length())));
  };
  SetServingClient(true);
  {
    UserImageGuard hide(poll, row.get_dpr());
    EXPECT_EQ(password(row), "");
  }
  EXPECT_EQ(password(row), "s3cret");
  struct Case {
    const char* typed;
    const char* stored;
  };
  for (const Case& c : {Case{"", "s3cret"}, Case{"n3w", "n3w"}}) {
    record seen(poll), old(poll);
    seen.set_long("SerNr", 7);
    old.set_long("SerNr", 7);
    seen.set_cstring("Password", c.typed);
    KeepStoredPasswordFields(poll, seen.get_dpr(), old.get_dpr());
    EXPECT_EQ(password(seen), c.stored) << "typed '" << c.typed << "'";
  }
  SetServingClient(false);
  {
    UserImageGuard asStored(poll, row.get_dpr());  // not serving a client
    EXPECT_EQ(password(row), "s3cret");
  }
}

}  // namespace
