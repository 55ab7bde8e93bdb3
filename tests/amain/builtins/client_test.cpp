// The server-responding built-ins called from QSL: a fake server that
// answers the test request, and a closed port.
#include <gtest/gtest.h>

#include "amain/client/servertest.h"
#include "recfixture.h"
#include "wire/c4reqheader.h"

namespace {

TEST_F(RecTest, ServerRespondingBuiltinsReportTheTest) {
  const uint32_t key = CalcNetKeyC("k9");
  // Made here: the server's thread has no allocation context.
  const std::string reply = servertest::Frame(0, servertest::StatusBody(3), true, key);
  servertest::FakeServer server([&](const std::string&) { return reply; });
  int closed;
  {
    servertest::FakeServer gone([](const std::string&) { return std::string(); });
    closed = gone.port();
  }
  LogCapture log;
  const std::string port = std::to_string(server.port());
  ASSERT_EQ(Run("n = IsTarnoServerResponding2(\"127.0.0.1\", " + port + ", \"k9\"); LogText(0, \"keyed \" & n);"
                "n = IsTarnoServerResponding(\"127.0.0.1\", " + std::to_string(closed) + ");"
                "LogText(0, \"closed \" & n);"),
            "");
  EXPECT_EQ(log.count("keyed 1"), 1) << log.text();
  EXPECT_EQ(log.count("closed -1"), 1) << log.text();
}

TEST_F(RecTest, CompanyLockBuiltinsSetAndReadTheLevel) {
  LogCapture log;
  ASSERT_EQ(Run("LockCompany(0, 2); LogText(0, \"read=\" & CompanyLockLevel(-1));"
                "UnlockCompany(0); LogText(0, \"after=\" & CompanyLockLevel(0));"),
            "");
  EXPECT_EQ(log.count("read=2"), 1) << log.text();
  EXPECT_EQ(log.count("after=0"), 1) << log.text();
}

}  // namespace
