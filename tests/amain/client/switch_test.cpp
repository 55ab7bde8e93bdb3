// Opening and switching client companies over a real socket on
// 127.0.0.1: a fake server registers each company and records every
// request it gets with its session id. Two companies of one server share
// one connection; each request carries its company's session; quitting
// says goodbye (29) once per company, and the sessions send nothing but a
// registration after it.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "amain/client/servertest.h"
#include "amain/net/netfixture.h"
#include "amain/records/dbfixture.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4hand.h"
#include "client/m4client.h"
#include "records/m4companies.h"
#include "client/m4switch.h"
#include "commands/w4mailtags.h"
#include "wire/c4kinds.h"
#include "wire/c4memreader.h"
#include "client/m4outstanding.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

using namespace dbfixture;

namespace {

struct Seen {
  int16_t type;
  int32_t session;
  int16_t company;
  int connection;
};

// Answers registrations (a new session each, its token), logins and
// anything else with status 13; requests 29 get no answer.
class SessionServer {
 public:
  explicit SessionServer(uint32_t key) : key_(key) {
    listener_ = servertest::ListenOnLoopback(4, &port_);
    thread_ = std::thread([this] { Run(); });
  }
  ~SessionServer() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  int port() const { return port_; }
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  bool WaitFor(size_t n) {
    for (int i = 0; i < 300; i++) {
      if (seen().size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  void Run() {
    init_thread_mm();
    std::vector<int> connections;
    std::vector<std::string> pending;
    while (!stop_) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      for (int c : connections) fds.push_back({c, POLLIN, 0});
      if (poll(fds.data(), fds.size(), 20) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        connections.push_back(accept(listener_, nullptr, nullptr));
        pending.emplace_back();
      }
      std::vector<size_t> closed;
      for (size_t i = 1; i < fds.size(); i++) {
        if (!(fds[i].revents & POLLIN)) continue;
        char buffer[8192];
        const ssize_t got = recv(fds[i].fd, buffer, sizeof buffer, 0);
        if (got <= 0) continue;
        std::string& in = pending[i - 1];
        if (in.empty() && buffer[0] == 0x16) {
          // A TLS hello: refused as a server without a certificate does;
          // the client comes again without TLS.
          closed.push_back(i - 1);
          continue;
        }
        in.append(buffer, size_t(got));
        while (in.size() >= 6) {
          const uint32_t want = uint32_t(uint8_t(in[2])) << 24 | uint32_t(uint8_t(in[3])) << 16 |
                                uint32_t(uint8_t(in[4])) << 8 | uint8_t(in[5]);
          if (in.size() < want) break;
          Serve(fds[i].fd, int(i - 1), in.substr(0, want));
          in.erase(0, want);
        }
      }
      // Connections are numbered by the order they first spoke frames.
      for (auto at = closed.rbegin(); at != closed.rend(); ++at) {
        close(connections[*at]);
        connections.erase(connections.begin() + long(*at));
        pending.erase(pending.begin() + long(*at));
      }
    }
    for (int c : connections) close(c);
    mm_shutdown_this_thread();
  }
  void Serve(int fd, int connection, const std::string& frame) {
    const int16_t type = int16_t(uint8_t(frame[14]) << 8 | uint8_t(frame[15]));
    handle_dummy_struct* plain =
        UnpackReceivedFrame(frame.data(), int(frame.size()), 1, key_, MessageIsUnencrypted(type));
    RequestHead head;
    const bool ok = plain && ReadRequestHead(plain, m4blocksize(plain), &head);
    if (plain) m4free(plain);
    if (!ok) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.push_back({head.type, head.sessionId, head.company, connection});
    }
    if (NoWaitClientAC(head.type)) return;
    m4area* body = NewM4Area();
    int16_t status = 0;
    if (head.type == mpRegisterAtSV) {
      const int32_t session = 11 * ++registrations_;
      ROSendInt(body, 0);
      ROSendLong(body, session);
      ROSendLong(body, 8532);
      ROSendLong(body, 8532);
      ROSendLong(body, 0);
      ROSendLong(body, 0);
      ROSendInt(body, int16_t(registrations_));  // server company number
      ROSendLong(body, 0);
      ROSendLong(body, 0);
      ROSendLong(body, 0);
      ROSendLong(body, 0);
      ROSendLong(body, 85321027);
      ROSendLong(body, 0);
      uint8_t zero[20] = {};
      ROSendNoPadBlock(body, zero, 20);
      ROSendLong(body, 0);
      ROSendLong(body, 0);
      ROSendLong(body, 0);
      hstring product;
      ROSendStrm(body, product);
      uint8_t reserved[200] = {};
      reserved[0] = uint8_t(0x40 + registrations_);
      ROSendNoPadBlock(body, reserved, 200);
    } else if (head.type != mpLogin) {
      status = 13;
    }
    InsertM4RpyHeader(body, "", -1, status);
    ROInsertLong(body, head.requestId);
    // The server frame, then packed with the key.
    hstring bytes;
    M4AreaToHStr(body, bytes);
    FreeM4Area(body);
    std::string f(2, '\0');
    auto be32 = [&f](uint32_t v) {
      for (int s = 24; s >= 0; s -= 8) f += char((v >> s) & 0xFF);
    };
    be32(0);
    f += char(0);
    f += char(smNewReply);
    be32(0);
    be32(0);
    be32(0);
    for (int k = 0; k < 5; k++) be32(k == 3 ? 0xFFFFFFFFu : 0);
    be32(0);
    f.append(bytes.data(), size_t(bytes.length()));
    const uint32_t n = uint32_t(f.size());
    for (int k = 0; k < 4; k++) f[size_t(2 + k)] = char((n >> (24 - 8 * k)) & 0xFF);
    handle_dummy_struct* h = M4HandleFromMem(f.data(), int(f.size()));
    handle_dummy_struct* packed = M4PackMessage(h, kPackClearBytes, 1, key_);
    (void)!send(fd, packed, size_t(m4blocksize(packed)), MSG_NOSIGNAL);
    m4free(h);
    m4free(packed);
  }

  uint32_t key_;
  int listener_ = -1;
  int port_ = 0;
  int registrations_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Seen> seen_;
  std::thread thread_;
};

class Switching : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    nettest::start_layer();
    nettest::drain_events();
    ClearCompanyTable();
    SetRequestTimeoutMs(3000);
  }
  void TearDown() override {
    if (ClientServerSocket() >= 0) CloseSocketNowFn(ClientServerSocket(), "test end");
    SetClientServerSocket(-1, 0);
    nettest::drain_events();
    SetM4Transport(nullptr);
    ClearCompanyTable();
    SetMySessId(0);
    SetThreadCompno(1);
    DbTest::TearDown();
  }
};

TEST_F(Switching, TwoCompaniesOfOneServerShareItsConnection) {
  ForgetMailTags();  // the first login of a client asks for them
  SessionServer server(CalcNetKeyC("kk"));
  std::vector<CompanyRow> rows(2);
  const char* codes[] = {"A", "B"};
  for (int i = 0; i < 2; i++) {
    rows[size_t(i)].compCode = codes[i];
    rows[size_t(i)].tcpip = "127.0.0.1";
    rows[size_t(i)].port = std::to_string(server.port());
    rows[size_t(i)].enqKey = "kk";
  }
  ASSERT_FALSE(SetUpCompanyListFromRows(rows));
  ASSERT_EQ(CompanyProgMode(1, 1), 3);

  ASSERT_TRUE(SetCompanyWithoutLogin(1));
  EXPECT_EQ(GetThreadCompno(), 1);
  EXPECT_EQ(GetMySessId(), 11);
  const socket_ref first = ClientServerSocket();
  ASSERT_TRUE(SetCompanyWithoutLogin(2));
  EXPECT_EQ(GetMySessId(), 22);
  EXPECT_EQ(ClientServerSocket(), first);
  EXPECT_EQ(CompanyEntryOf(2)->serverCompany, 2);
  EXPECT_EQ(CompanyEntryOf(2)->token[0], 0x42);
  // Back to the first company: nothing is sent, its session is current.
  ASSERT_TRUE(SetCompanyWithoutLogin(1));
  EXPECT_EQ(GetMySessId(), 11);

  Client_CloseDB();
  ASSERT_TRUE(server.WaitFor(9));
  const std::vector<Seen> seen = server.seen();
  struct Want {
    int16_t type;
    int32_t session;
  } want[] = {{mpRegisterAtSV, 0}, {mpGetSaltForLogin, 11}, {mpLogin, 11}, {mpGetMailTagsAsync, 11},
              {mpRegisterAtSV, 0}, {mpGetSaltForLogin, 22}, {mpLogin, 22}, {mpDisconnect, 11}, {mpDisconnect, 22}};
  ASSERT_EQ(seen.size(), std::size(want));
  for (size_t i = 0; i < seen.size(); i++) {
    EXPECT_EQ(seen[i].type, want[i].type) << i;
    EXPECT_EQ(seen[i].session, want[i].session) << i;
    EXPECT_EQ(seen[i].connection, 0) << i;
  }
  EXPECT_EQ(seen[6].company, 2);  // the server company number of B
}

// After the goodbye the sessions send nothing more: the server logged
// them out and gave back their locks, and would refuse them as from no
// session. A lock given back counts as given back, a request that awaits
// no answer as done, anything else is refused here; a second goodbye is
// not said. A registration, which makes a new session, still goes out.
TEST_F(Switching, NothingButARegistrationIsSentAfterTheGoodbye) {
  ForgetMailTags();
  SessionServer server(CalcNetKeyC("kk"));
  std::vector<CompanyRow> rows(2);
  const char* codes[] = {"A", "B"};
  for (int i = 0; i < 2; i++) {
    rows[size_t(i)].compCode = codes[i];
    rows[size_t(i)].tcpip = "127.0.0.1";
    rows[size_t(i)].port = std::to_string(server.port());
    rows[size_t(i)].enqKey = "kk";
  }
  ASSERT_FALSE(SetUpCompanyListFromRows(rows));
  ASSERT_TRUE(SetCompanyWithoutLogin(1));
  ASSERT_TRUE(SetCompanyWithoutLogin(2));
  ASSERT_EQ(GetMySessId(), 22);
  Client_CloseDB();

  auto status = [](int16_t type) {
    m4area* body = NewM4Area();
    handle_dummy_struct* reply = nullptr;
    const int16_t answered = SendM4MessageStatus(type, body, &reply);
    FreeM4Area(body);
    if (reply) m4free(reply);
    return answered;
  };
  EXPECT_EQ(status(mpUnlockPost), kStatusOK);
  EXPECT_EQ(status(mpUnlockBlock), kStatusOK);
  EXPECT_EQ(status(mpClientPollNW), kStatusOK);
  EXPECT_EQ(status(mpGetMailTagsAsync), msgNotAllowed);
  m4area* body = NewM4Area();
  EXPECT_TRUE(SendM4MessageAsync(mpUnlockPost, body, [](mem_reader&, void*) {}, nullptr));
  EXPECT_FALSE(SendM4MessageAsync(mpGetMailTagsAsync, body, [](mem_reader&, void*) {}, nullptr));
  FreeM4Area(body);
  Client_CloseDB();
  EXPECT_EQ(GetMySessId(), 22);
  // The next thing the server sees after the two goodbyes.
  EXPECT_EQ(status(mpRegisterAtSV), kStatusOK);

  ASSERT_TRUE(server.WaitFor(10));
  const std::vector<Seen> seen = server.seen();
  ASSERT_EQ(seen.size(), 10u);
  EXPECT_EQ(seen[7].type, mpDisconnect);
  EXPECT_EQ(seen[7].session, 11);
  EXPECT_EQ(seen[8].type, mpDisconnect);
  EXPECT_EQ(seen[8].session, 22);
  EXPECT_EQ(seen[9].type, mpRegisterAtSV);
}

// A lock given back on a connection that is gone is back: the server gave
// back the connection's locks as it lost it. Nothing connects again for
// it, also where connecting again is on; a read does.
TEST_F(Switching, ALockGivenBackWithoutAConnectionIsBackWithoutConnectingAgain) {
  ForgetMailTags();
  SessionServer server(CalcNetKeyC("kk"));
  std::vector<CompanyRow> rows(1);
  rows[0].compCode = "A";
  rows[0].tcpip = "127.0.0.1";
  rows[0].port = std::to_string(server.port());
  rows[0].enqKey = "kk";
  ASSERT_FALSE(SetUpCompanyListFromRows(rows));
  ASSERT_TRUE(SetCompanyWithoutLogin(1));
  ASSERT_TRUE(server.WaitFor(4));
  CloseSocketNowFn(ClientServerSocket(), "test: the server went away");
  SetReconnect(true);
  const ReconnectWaitFn wait = SetReconnectWait([](int) {});
  m4area* body = NewM4Area();
  handle_dummy_struct* reply = nullptr;
  EXPECT_EQ(SendM4MessageStatus(mpUnlockPost, body, &reply), kStatusOK);
  EXPECT_EQ(SendM4MessageStatus(mpUnlockBlock, body, &reply), kStatusOK);
  EXPECT_TRUE(SendM4MessageAsync(mpUnlockPost, body, [](mem_reader&, void*) {}, nullptr));
  EXPECT_EQ(server.seen().size(), 4u);
  // A read connects again: its re-attach of the session is the fifth
  // request the server sees.
  (void)SendM4MessageStatus(mpGetMailTagsAsync, body, &reply);
  if (reply) m4free(reply);
  FreeM4Area(body);
  SetReconnectWait(wait);
  SetReconnect(false);
  ASSERT_TRUE(server.WaitFor(5));
  EXPECT_EQ(server.seen()[4].type, mpReRegisterAtSV);
}

}  // namespace
