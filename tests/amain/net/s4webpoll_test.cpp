// The reverse channel of a cloud controller (kind 39): a node proves its
// poll id with the HMAC of its user sign under the shared API key; a
// known node's channel is kept (and answered for "pollid2"), any other id
// closes it. FindSocketFromSign finds the session of a sign.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "net/s4ccpoll.h"
#include "net/s4events.h"
#include "net/s4listen.h"
#include "net/s4received.h"
#include "netfixture.h"
#include "records/m4blocks.h"
#include "testenv.h"

using namespace nettest;

namespace {

void TwoSessions(const std::function<bool(const std::string&, socket_ref)>& visit) {
  if (visit("ANNA", 11)) (void)visit("NODE1", 7);
}

std::string PollId(const std::string& sign) {
  const std::string line = CcPollLine("k3y", sign);
  return line.substr(8, line.size() - 12);
}

// Pumps the main event list until ready() or ms passed.
bool PumpUntil(const std::function<bool()>& ready, int ms) {
  const int64_t end = now_ms() + ms;
  while (!ready() && now_ms() < end) {
    TreatTxQueue(0);
    usleep(2000);
  }
  return ready();
}

class WebPoll : public ::testing::Test {
 protected:
  void SetUp() override {
    start_layer();
    drain_events();
    M4BlockSetText(kInstallationBlocks, "CloudSettingsBlock", "APIKey", hstring().copyc("k3y"));
    SetSessionSignWalk(TwoSessions);
    listen_fd = hold_port(&port);
    ASSERT_GE(listen_fd, 0);
  }
  void TearDown() override {
    SetSessionSignWalk(nullptr);
    M4BlockSetText(kInstallationBlocks, "CloudSettingsBlock", "APIKey", hstring().copyc(""));
    if (slot >= 0) CloseSocketNowFn(slot, "test");
    if (peer >= 0) close(peer);
    close(listen_fd);
    drain_events();
  }
  int listen_fd = -1, port = 0, peer = -1;
  socket_ref slot = -1;
};

TEST_F(WebPoll, AKnownNodesPollIdKeepsTheChannelAnyOtherClosesIt) {
  struct Case {
    const char* line;
    bool kept;
    const char* answer;
  };
  const std::string known = "pollid2 " + PollId("NODE1") + "\r\n\r\n";
  const std::string knownOld = "pollid " + PollId("NODE1") + "\r\n\r\n";
  const std::string stranger = "pollid2 " + PollId("NOBODY") + "\r\n\r\n";
  const Case cases[] = {
      {known.c_str(), true, "connected\r\n"},
      {knownOld.c_str(), true, ""},
      {"keepalive\r\n\r\n", true, ""},
      {stranger.c_str(), false, ""},
      {"hello there\r\n\r\n", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    hstring host;
    host.copyc("127.0.0.1");
    slot = OpenConnection(host, port, false, s_web_poll, 5);
    ASSERT_GE(slot, 0);
    pollfd waiting{listen_fd, POLLIN, 0};
    if (poll(&waiting, 1, 120000) == 1) peer = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(peer, 0);
    send_all(peer, c.line);
    if (*c.answer) {
      std::string got;
      PumpUntil([&] {
        got += read_until(peer, c.answer, 1, 5);
        return got.find(c.answer) != std::string::npos;
      }, 120000);
      EXPECT_EQ(got, c.answer);
    }
    // Whether the node closed its end: whatever came before the end is
    // read past.
    bool ended = false;
    auto peerEnded = [&] {
      char bytes[256];
      while (!ended) {
        const ssize_t n = recv(peer, bytes, sizeof bytes, MSG_DONTWAIT);
        if (n > 0) continue;
        if (n == 0 || errno == ECONNRESET) ended = true;
        break;
      }
      return ended;
    };
    // A refused line is closed on (waited for); a kept channel stays open
    // over a few rounds.
    if (c.kept) PumpUntil([] { return false; }, 200);
    else PumpUntil(peerEnded, 120000);
    EXPECT_EQ(peerEnded(), !c.kept);
    if (c.kept && std::strncmp(c.line, "pollid", 6) == 0) {
      ServerLock lock;
      EXPECT_EQ(std::string(Slot(slot)->poll_id), PollId("NODE1"));
    }
    CloseSocketNowFn(slot, "case end");
    slot = -1;
    close(peer);
    peer = -1;
    drain_events();
  }
}

TEST_F(WebPoll, FindSocketFromSignGivesTheSessionsSocketOrMinusOne) {
  EXPECT_EQ(FindSocketFromSign("NODE1"), 7);
  EXPECT_EQ(FindSocketFromSign("ANNA"), 11);
  EXPECT_EQ(FindSocketFromSign("NOBODY"), -1);
  EXPECT_EQ(FindSocketFromSign(""), -1);
  SetSessionSignWalk(nullptr);
  EXPECT_EQ(FindSocketFromSign("NODE1"), -1);
}

}  // namespace
