// The web-client process (the real program with "--webclient") against a
// real server: one the server refuses ends, with its reason in the log,
// instead of holding its port.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <string>

#include "amain/net/netfixture.h"
#include "procfixture.h"
#include "testenv.h"

using namespace procfix;

// A token the server never handed out: the registration is refused, the
// server closes the connection and the process ends with status 1. A
// server that cannot be reached ends it the same way.
TEST(WebClientProcess, ARefusedOrUnreachableProcessEndsWithItsReason) {
  TempFolder server;
  int port = nettest::free_port();
  ListeningProcess serving = StartListening(server, &port, [&](int p) {
    return std::vector<std::string>{"--workdir", server.path(), "--server", "--port", std::to_string(p), "--disable-qobcheck"};
  });
  ASSERT_TRUE(serving.listening) << serving.failures;

  // No other program can listen on a port held closed.
  const nettest::closed_port closed;
  struct Case {
    const char* name;
    int port;
    const char* said;
  } cases[] = {
      {"refused", port, "Web client: the server closed the connection (the registration was refused"},
      {"unreachable", closed.port(), "Web client: could not register with the server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    WriteFile(dir.file("secrets"), "webclienttoken=" + std::string(48, 'a') + "\n");
    ASSERT_EQ(chmod(dir.file("secrets").c_str(), 0600), 0);
    TarnoProcess process(dir.path(), {"--webclient", "--connecttoserver", "127.0.0.1", std::to_string(c.port),
                                      "--secrets-file=" + dir.file("secrets")});
    EXPECT_EQ(process.Wait(60000), 1) << process.Err();
    EXPECT_NE((process.Err() + process.Out()).find(c.said), std::string::npos) << process.Err() << process.Out();
  }
  EXPECT_NE(ReadWholeFile(server.file("tarno.log")).find("A web-client registration without a valid token was refused"),
            std::string::npos);
  serving->Stop(SIGTERM);
}
