// The login of an unattended program of the starter application at a
// server of the same application that has users: the user and password
// its folder keeps for it ("GatewayBlock"), set from the command line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "amain/net/netfixture.h"
#include "procfixture.h"
#include "testenv.h"

using namespace procfix;

namespace {

constexpr char kPassword[] = "Gate-Pass-7";

void StarterFolder(const TempFolder& dir) {
  CopyStarterApplication(dir.path());
  WriteFile(dir.file("password"), kPassword);
  ASSERT_EQ(chmod(dir.file("password").c_str(), 0600), 0);
}

}  // namespace

// A mail gateway whose folder names a user of the server logs in and runs;
// one whose folder names none is refused by the server that has users and
// ends with status 1. The password never reaches the gateway's log.
TEST(GatewayLogin, TheGatewaysFolderNamesItsUserAtAServerWithUsers) {
  TempFolder server;
  StarterFolder(server);
  ASSERT_FALSE(RunRoutine(server.path(), "MakeUser", {"GATE", "password"}).timedOut);
  int port = nettest::free_port();
  ListeningProcess serving = StartListening(server, &port, [&](int p) {
    return std::vector<std::string>{"--workdir", server.path(), "--server", "--port", std::to_string(p), "--disable-qobcheck"};
  });
  ASSERT_TRUE(serving.listening) << serving.failures;

  TempFolder named, unnamed;
  StarterFolder(named);
  StarterFolder(unnamed);
  RunResult set = RunRoutine(named.path(), "SetGatewayLogin", {"GATE", "password"});
  ASSERT_EQ(set.status, 0) << ReadWholeFile(named.file("tarno.log"));
  for (const TempFolder* dir : {&named, &unnamed}) {
    const bool hasLogin = dir == &named;
    SCOPED_TRACE(hasLogin ? "named" : "unnamed");
    TarnoProcess gateway(dir->path(),
                         {"--workdir", dir->path(), "--gateway", "--autoserver", "127.0.0.1", "--autoport",
                          std::to_string(port)});
    if (hasLogin) {
      EXPECT_TRUE(gateway.WaitForText(dir->file("tarno.log"), "Running as External Mail Gateway"))
          << ReadWholeFile(dir->file("tarno.log"));
      gateway.Stop(SIGTERM);
    } else {
      EXPECT_EQ(gateway.Wait(60000), 1) << ReadWholeFile(dir->file("tarno.log"));
      EXPECT_EQ(ReadWholeFile(dir->file("tarno.log")).find("Running as External Mail Gateway"), std::string::npos);
    }
    EXPECT_EQ(ReadWholeFile(dir->file("tarno.log")).find(kPassword), std::string::npos);
  }
  serving->Stop(SIGTERM);
}
