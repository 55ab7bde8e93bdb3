// Whether a server answers: fake servers on 127.0.0.1 answer the test
// request with each kind of reply; a closed port and a silent listener.
#include <gtest/gtest.h>

#include <cstring>

#include "amain/client/servertest.h"
#include "client/m4responding.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"

using servertest::FakeServer;
using servertest::Frame;
using servertest::StatusBody;

namespace {

TEST(Responding, TheReplysFrameAndStatusDecide) {
  const uint32_t key = CalcNetKeyC("k1");
  struct Case {
    const char* what;
    std::string reply;
    int want;
  } cases[] = {
      {"status 3", Frame(0, StatusBody(3), true, key), 1},
      {"status 0", Frame(0, StatusBody(0), true, key), 1},
      {"status 20", Frame(0, StatusBody(20), true, key), 1},
      {"try again", Frame(0, StatusBody(1), true, key), -101},
      {"server busy", Frame(0, StatusBody(15), true, key), -115},
      {"another key", Frame(0, StatusBody(3), true, CalcNetKeyC("other")), 6},
      {"not a reply", Frame(24, StatusBody(3), true, key), 7},
  };
  for (const Case& c : cases) {
    std::string request;
    FakeServer server([&](const std::string& r) {
      request = r;
      return c.reply;
    });
    EXPECT_EQ(IsTarnoServerResponding("127.0.0.1", server.port(), "k1"), c.want) << c.what;
    // The test request: an unpacked registration with request id -1.
    ASSERT_GE(request.size(), 50u) << c.what;
    EXPECT_EQ(uint8_t(request[14]), 0);
    EXPECT_EQ(uint8_t(request[15]), mpRegisterAtSV);
    EXPECT_EQ(request.substr(6, 4), std::string(4, '\xFF'));
  }
}

TEST(Responding, NoServerOrASilentOne) {
  int closed;
  {
    FakeServer gone([](const std::string&) { return std::string(); });
    closed = gone.port();
  }
  EXPECT_EQ(IsTarnoServerResponding("127.0.0.1", closed, ""), -1);
  FakeServer silent([](const std::string&) { return std::string(); });
  EXPECT_EQ(IsTarnoServerResponding("127.0.0.1", silent.port(), ""), 3);
}

}  // namespace
