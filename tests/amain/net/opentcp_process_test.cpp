// The line command port of a real server process, spoken to by an outside
// program (tests/amain/net/opentcp_client.py): every reply form, sessions
// per connection, closing logs out, and the size limit before a login.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "amain/net/netfixture.h"
#include "procfixture.h"
#include "testenv.h"

namespace {

constexpr const char kOtcpDataDef[] =
    "RecordBegin(\"OtVc\", \"-\", \"otvc\");\n"
    "RecordField(\"SerNr\", 5, 0, \"\");\n"
    "RecordField(\"Name\", 1, 255, \"\");\n"
    "MainKeyBegin(\"SerNr\", 0);\n"
    "KeySegment(\"SerNr\");\n"
    "EndRecord;\n";

bool HavePython() { return std::system("python3 -c 'import socket' > /dev/null 2>&1") == 0; }

TEST(OpenTcpProcess, AnOutsideProgramSpeaksToARealServer) {
  if (!HavePython()) GTEST_SKIP() << "no python3";
  TempFolder folder;
  ASSERT_EQ(mkdir(folder.file("qslcust").c_str(), 0755), 0);
  std::ofstream(folder.file("qslcust/datadef.qsl"), std::ios::binary) << kOtcpDataDef;
  std::ofstream(folder.file("EnabOTCP"), std::ios::binary) << "";
  // A port another program took before the server bound it (the client
  // port or the line command one) is given up for fresh ones.
  int lines = nettest::free_port();
  procfix::ListeningProcess run = procfix::StartListening(folder, &lines, [&](int otcp) {
    return std::vector<std::string>{"--workdir", folder.path(), "--server", "--port", std::to_string(nettest::free_port()),
                                    "--opentcpport=" + std::to_string(otcp), "--disable-qobcheck"};
  });
  ASSERT_TRUE(run.listening) << run.failures;
  TarnoProcess& server = *run;
  ASSERT_TRUE(server.WaitForText(folder.file("tarno.log"), "Listening on port: " + std::to_string(lines) + " (OpenTCP)", 20000))
      << server.Err() << ReadWholeFile(folder.file("tarno.log"));
  const std::string out = folder.file("client.out");
  const std::string command = std::string("python3 ") + TARNO_SOURCE_DIR + "/tests/amain/net/opentcp_client.py " +
                              std::to_string(lines) + " > " + out + " 2>&1";
  const int status = std::system(command.c_str());
  EXPECT_EQ(status, 0) << ReadWholeFile(out) << "\n--- server log ---\n" << ReadWholeFile(folder.file("tarno.log"));
  const std::string log = ReadWholeFile(folder.file("tarno.log"));
  // The password of the logins never reaches the log; the refused frame
  // does.
  EXPECT_EQ(log.find("\tpw\t"), std::string::npos);
  EXPECT_NE(log.find("Message over its size limit"), std::string::npos) << log;
  EXPECT_EQ(server.Stop(SIGTERM, 20000), 0) << server.Err();
}

}  // namespace
