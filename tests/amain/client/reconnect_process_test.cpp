// A client program of the starter application whose server is killed and
// started again: where this machine's settings declare "HasReconnect" of
// "LocalMachineBlock", it connects again by itself unless the setting
// says it should not.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "amain/net/netfixture.h"
#include "procfixture.h"
#include "testenv.h"

using namespace procfix;

namespace {

constexpr char kPassword[] = "Recon-Pass-1";

constexpr char kNoReconnect[] = R"(GLOBAL UPDATING PROCEDURE NoReconnect()
BEGIN
  RECORD LocalMachineBlock lm;
  BLOCKLOAD(lm);
  lm.HasReconnect = 2;
  BLOCKSTORE(lm);
END;
)";

// The starter application with this machine's reconnect setting declared
// (the application itself leaves it out, and its clients then give a
// lost server up).
void StarterFolder(const TempFolder& dir) {
  CopyStarterApplication(dir.path());
  WriteFile(dir.file("qsl/zreconnect.qsl"), kNoReconnect);
  std::string datadef = ReadWholeFile(dir.file("qslcust/datadef.qsl"));
  const std::string field = "RecordField(\"WarnOnDelete\", 10, 0, \"\");\n";
  const size_t at = datadef.find(field);
  ASSERT_NE(at, std::string::npos);
  datadef.insert(at + field.size(), "RecordField(\"HasReconnect\", 10, 0, \"\");\n");
  WriteFile(dir.file("qslcust/datadef.qsl"), datadef);
}

}  // namespace

TEST(ClientReconnect, AClientWhoseServerRestartsConnectsAgainUnlessItsSettingSaysNot) {
  struct Case {
    const char* name;
    bool setOff;
  } cases[] = {{"the setting as a new folder has it (0)", false}, {"HasReconnect 2", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder server, client;
    ASSERT_NO_FATAL_FAILURE(StarterFolder(server));
    ASSERT_NO_FATAL_FAILURE(StarterFolder(client));
    WriteFile(server.file("password"), kPassword);
    ASSERT_EQ(chmod(server.file("password").c_str(), 0600), 0);
    ASSERT_FALSE(RunRoutine(server.path(), "MakeUser", {"ADMIN", "password"}).timedOut);
    if (c.setOff) {
      ASSERT_EQ(RunRoutine(client.path(), "NoReconnect").status, 0);
    }
    // The port is held while the case runs: the server comes back there
    // after its stop, and no other program takes it meanwhile.
    nettest::held_port held;
    auto serverArgs = [&](int p) {
      return std::vector<std::string>{"--workdir", server.path(), "--server", "--port", std::to_string(p), "--disable-qobcheck"};
    };
    ListeningProcess serving = StartListening(server, &held, serverArgs);
    ASSERT_TRUE(serving.listening) << serving.failures;
    int port = held.port();

    TarnoProcess working(client.path(),
                         {"--workdir", client.path(), "--autoserver", "127.0.0.1", "--autoport", std::to_string(port),
                          "--autouser", "ADMIN"},
                         {std::string("TARNO_AUTOPASSWORD=") + kPassword});
    const std::string log = client.file("tarno.log");
    ASSERT_TRUE(working.WaitForText(log, "Working as a client of the server")) << ReadWholeFile(log);
    ASSERT_NE(serving->Stop(SIGKILL), -2);

    if (!c.setOff) {
      EXPECT_TRUE(working.WaitForText(log, "re-connect opening connection")) << ReadWholeFile(log);
      // Back on the same port: the client is there again, as the same user.
      const int before = port;
      serving = StartListening(server, &held, serverArgs);
      ASSERT_TRUE(serving.listening) << serving.failures;
      port = held.port();
      ASSERT_EQ(port, before) << "the port was taken meanwhile";
      EXPECT_TRUE(working.WaitForText(log, "Reconnected to the server")) << ReadWholeFile(log);
      EXPECT_EQ(ReadWholeFile(log).find("The connection to the server is lost"), std::string::npos);
    } else {
      EXPECT_TRUE(working.WaitForText(log, "The connection to the server is lost")) << ReadWholeFile(log);
      serving = StartListening(server, &held, serverArgs);
      ASSERT_TRUE(serving.listening) << serving.failures;
      EXPECT_EQ(ReadWholeFile(log).find("re-connect opening connection"), std::string::npos) << ReadWholeFile(log);
    }
    EXPECT_NE(working.Stop(SIGTERM), -2);
    if (c.setOff) {
      EXPECT_EQ(ReadWholeFile(log).find("Reconnected to the server"), std::string::npos);
    }
    serving->Stop(SIGTERM);
  }
}
