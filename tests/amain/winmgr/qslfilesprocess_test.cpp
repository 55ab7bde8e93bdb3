// Two processes on 127.0.0.1: a client logs in at its server, which
// distributes script files; the server's rule list comes back from its
// routine "GetQslFileRules" and the client brings its script folder in
// line: a needed file missing here is fetched from the server, a file
// the rules exclude is deleted, a name leaving the folder is refused.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "amain/net/netfixture.h"
#include "amain/server/serverfixture.h"
#include "testenv.h"

namespace {

constexpr const char kQslFilesDataDef[] =
    "RecordBegin(\"RtVc\", \"-\", \"rtvc\");\n"
    "RecordField(\"SerNr\", 5, 0, \"\");\n"
    "MainKeyBegin(\"SerNr\", 0);\n"
    "KeySegment(\"SerNr\");\n"
    "EndRecord;\n"
    "BlockBegin(\"ModuleBlock\", \"-\", \"modblock\");\n"
    "RecordField(\"AutoDistributeQSL\", 5, 0, \"\");\n"
    "EndBlock;\n"
    "SOURCEFILE(\"qsl\", 0);\n";

// The server distributes script files and lists: dist/needed.txt (needed),
// dist/old.txt (excluded) and a name outside the client's folder.
constexpr const char kQslFilesServerSource[] =
    "GLOBAL UPDATING PROCEDURE EnableDistribution() BEGIN\n"
    "  RECORD ModuleBlock mb;\n"
    "  BLOCKLOAD(mb);\n"
    "  mb.AutoDistributeQSL = 1;\n"
    "  BLOCKSTORE(mb);\n"
    "END;\n"
    "GLOBAL PROCEDURE ServerRules(VAR AREA rules) BEGIN\n"
    "  ADDLONGTOAREA(3, rules);\n"
    "  ADDSTRINGTOAREA(\"dist/needed.txt\", rules); ADDINTTOAREA(1, rules); ADDINTTOAREA(0, rules);\n"
    "  ADDSTRINGTOAREA(\"dist/old.txt\", rules); ADDINTTOAREA(0, rules); ADDINTTOAREA(0, rules);\n"
    "  ADDSTRINGTOAREA(\"../victim.txt\", rules); ADDINTTOAREA(0, rules); ADDINTTOAREA(0, rules);\n"
    "END;\n";

// The client asks its server for the rules; the login's finishing steps
// apply them.
constexpr const char kQslFilesClientSource[] =
    "REMOTE PROCEDURE ServerRules(VAR AREA);\n"
    "GLOBAL PROCEDURE GetQslFileRules(VAR AREA rules) BEGIN\n"
    "  LogText(0, \"asking\");\n"
    "  ServerRules(rules);\n"
    "  LogText(0, \"got \" & GETAREALENGTH(rules));\n"
    "END;\n"
    "GLOBAL UPDATING PROCEDURE LoginAndFetch(STRING logname) BEGIN\n"
    "  LogTextToFile(logname, \"login \" & LoginWithCredentials(\"U\", \"\"));\n"
    "END;\n";

void PrepareQslFile(const std::string& dir, const char* name, const char* source) {
  for (const char* sub : {"qslcust", "qsl", "dist"}) ASSERT_EQ(mkdir((dir + "/" + sub).c_str(), 0755), 0);
  std::ofstream(dir + "/qslcust/datadef.qsl", std::ios::binary) << kQslFilesDataDef;
  std::ofstream(dir + "/qsl/" + name, std::ios::binary) << source;
}

TEST(QslFilesProcesses, TheClientFetchesAndDeletesWhatItsServersRulesSay) {
  TempFolder server, top;
  // The client's folder sits inside another, beside a file that a rule
  // leaving the folder would name.
  const std::string client = top.file("client");
  ASSERT_EQ(mkdir(client.c_str(), 0755), 0);
  std::ofstream(top.file("victim.txt")) << "v";
  ASSERT_NO_FATAL_FAILURE(PrepareQslFile(server.path(), "qslserver.qsl", kQslFilesServerSource));
  ASSERT_NO_FATAL_FAILURE(PrepareQslFile(client, "qslclient.qsl", kQslFilesClientSource));
  const std::string payload = "script file body\n\x01\x02 bytes as they are\n";
  std::ofstream(server.file("dist/needed.txt"), std::ios::binary) << payload;
  std::ofstream(client + "/dist/old.txt") << "old";
  RunResult setup = RunTarno(server.path(), {"--workdir", server.path(), "--autoqsl", "EnableDistribution"});
  ASSERT_EQ(setup.status, 0) << ReadWholeFile(server.file("tarno.log"));

  int port = nettest::free_port();
  auto started = servertest::StartListeningServer(server, &port, [&](int p) {
    return std::vector<std::string>{"--workdir", server.path(), "--server", "--port", std::to_string(p),
                                    "--disable-qobcheck"};
  });
  ASSERT_FALSE(HasFailure());
  RunResult run = RunTarno(client, {"--workdir", client, "--connecttoserver", "127.0.0.1", std::to_string(port),
                                    "--autouser", "U", "--autocompany", "1", "--autoqsl", "LoginAndFetch",
                                    "--qslparameters", "1", "out.log"});
  const std::string all = ReadWholeFile(client + "/out.log") + "\n--- client log\n" +
                          ReadWholeFile(client + "/tarno.log") + "\n--- server log\n" +
                          ReadWholeFile(server.file("tarno.log"));
  ASSERT_FALSE(run.timedOut) << all;
  EXPECT_EQ(run.status, 0) << all;
  EXPECT_NE(ReadWholeFile(client + "/out.log").find("login 1"), std::string::npos) << all;
  EXPECT_EQ(ReadWholeFile(client + "/dist/needed.txt"), payload) << all;
  struct stat st;
  EXPECT_NE(stat((client + "/dist/old.txt").c_str(), &st), 0) << all;
  EXPECT_EQ(ReadWholeFile(top.file("victim.txt")), "v") << all;
  EXPECT_NE(ReadWholeFile(client + "/tarno.log").find("refused script file rule: ../victim.txt"), std::string::npos)
      << all;
  started->Stop(SIGTERM);
}

}  // namespace
