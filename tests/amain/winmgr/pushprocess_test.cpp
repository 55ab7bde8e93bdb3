// Two processes on 127.0.0.1: a client process logged in as user U asks
// its server (a remote routine) to notify U; the server pushes the
// notification (message 2002) to U's session and the client shows it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "amain/net/netfixture.h"
#include "amain/server/serverfixture.h"
#include "testenv.h"

namespace {

constexpr const char kDataDef[] =
    "RecordBegin(\"RtVc\", \"-\", \"rtvc\");\n"
    "RecordField(\"SerNr\", 5, 0, \"\");\n"
    "MainKeyBegin(\"SerNr\", 0);\n"
    "KeySegment(\"SerNr\");\n"
    "EndRecord;\n"
    "SOURCEFILE(\"qsl\", 0);\n";

constexpr const char kServerSource[] =
    "GLOBAL FUNCTION LONGINT PushNotify(STRING user) BEGIN\n"
    "  PushNotify = 0;\n"
    "  IF SendLocalNotificationToUser(user, \"Stock\", \"Item 7 is low\") BEGIN PushNotify = 1; END;\n"
    "END;\n";

constexpr const char kClientSource[] =
    "REMOTE FUNCTION LONGINT PushNotify(STRING);\n"
    "GLOBAL UPDATING PROCEDURE PushSelfTest(STRING logname) BEGIN\n"
    "  LONGINT r;\n"
    "  r = PushNotify(\"U\");\n"
    "  LogTextToFile(logname, \"sent \" & r);\n"
    "  r = PushNotify(\"NOBODY\");\n"
    "  LogTextToFile(logname, \"nobody \" & r);\n"
    "END;\n";

void Prepare(const TempFolder& dir, const char* name, const char* source) {
  ASSERT_EQ(mkdir(dir.file("qslcust").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("qsl").c_str(), 0755), 0);
  std::ofstream(dir.file("qslcust/datadef.qsl"), std::ios::binary) << kDataDef;
  std::ofstream(dir.file(std::string("qsl/") + name), std::ios::binary) << source;
}

TEST(PushProcesses, AServerNotificationReachesTheUsersClientProcess) {
  TempFolder server, client;
  ASSERT_NO_FATAL_FAILURE(Prepare(server, "pushserver.qsl", kServerSource));
  ASSERT_NO_FATAL_FAILURE(Prepare(client, "pushclient.qsl", kClientSource));
  int port = nettest::free_port();
  auto started = servertest::StartListeningServer(server, &port, [&](int p) {
    return std::vector<std::string>{"--workdir", server.path(), "--server", "--port", std::to_string(p),
                                    "--disable-qobcheck"};
  });
  ASSERT_FALSE(HasFailure());
  RunResult run = RunTarno(client.path(), {"--workdir", client.path(), "--connecttoserver", "127.0.0.1",
                                           std::to_string(port), "--autouser", "U", "--autocompany", "1",
                                           "--autoqsl", "PushSelfTest", "--qslparameters", "1", "out.log"});
  const std::string all = ReadWholeFile(client.file("out.log")) + "\n--- client log\n" +
                          ReadWholeFile(client.file("tarno.log")) + "\n--- server log\n" +
                          ReadWholeFile(server.file("tarno.log"));
  ASSERT_FALSE(run.timedOut) << all;
  EXPECT_EQ(run.status, 0) << all;
  const std::string out = ReadWholeFile(client.file("out.log"));
  EXPECT_NE(out.find("sent 1"), std::string::npos) << all;
  EXPECT_NE(out.find("nobody 0"), std::string::npos) << all;
  EXPECT_NE(ReadWholeFile(client.file("tarno.log")).find("Notification from the server shown: Stock"),
            std::string::npos)
      << all;
  started->Stop(SIGTERM);
}

}  // namespace
