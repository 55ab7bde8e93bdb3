// Unattended roles: the company list row they write, the watchdog message,
// a role that finds no server and roles whose server goes away.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>

#include "amain/net/netfixture.h"
#include "base/hstring.h"
#include "procfixture.h"
#include "records/m4blocks.h"
#include "startup/m4autologin.h"
#include "startup/m4global.h"
#include "test_datafolder.h"
#include "vm/m4routines.h"
#include "winmgr/w4idle.h"

namespace {

std::string Field(const char* name) {
  hstring value;
  if (!M4BlockGetText(kInstallationBlocks, "CompaniesBlock", name, value)) return "<none>";
  return std::string(value.data() ? value.data() : "", size_t(value.length()));
}

std::string received;
bool WatchDogMessage(const std::vector<QslArg>& args) {
  received.assign(args.at(0).text.data(), size_t(args.at(0).text.length()));
  return true;
}

}  // namespace

TEST(AutoLogin, CompanyRowNeedsServerAndPort) {
  M4BlockClearAll();
  m4cmdline saved = ggp->cmd;
  std::strcpy(ggp->cmd.autoServer, "srv.example");
  ggp->cmd.autoPort = 0;
  CreateLocalCompanyIfNeeded(true);
  EXPECT_EQ(Field("TCPIP"), "<none>");
  ggp->cmd.autoPort = 1200;
  std::strcpy(ggp->cmd.autoKey, "k");
  CreateLocalCompanyIfNeeded(true);
  EXPECT_EQ(Field("CompCode"), "1");
  EXPECT_EQ(Field("ShortName"), "1");
  EXPECT_EQ(Field("TCPIP"), "srv.example");
  EXPECT_EQ(Field("Port"), "1200");
  EXPECT_EQ(Field("EnqKey"), "k");
  std::strcpy(ggp->cmd.autoServer, saved.autoServer);
  std::strcpy(ggp->cmd.autoKey, saved.autoKey);
  ggp->cmd.autoPort = saved.autoPort;
  M4BlockClearAll();
}

TEST(AutoLogin, WatchdogMessageIsConsumedAndCut) {
  WorkingDataFolder dir("qob/");
  ASSERT_TRUE(dir.ok());
  WriteTestFile("sendsms.do", "short");
  TakeWatchdogMessage();  // no routine: consumed all the same
  EXPECT_FALSE(std::filesystem::exists("sendsms.do"));
  QslRegisterRoutine("WatchDogMessage", WatchDogMessage);
  WriteTestFile("sendsms.do", std::string(300, 'm'));
  TakeWatchdogMessage();
  QslRegisterRoutine("WatchDogMessage", nullptr);
  EXPECT_EQ(received, std::string(255, 'm'));
  EXPECT_FALSE(std::filesystem::exists("sendsms.do"));
}

TEST(AutoLogin, ARoleWithoutServerEndsWithFailure) {
  TempFolder data;
  WriteTestFile(data.file("sendsms.do"), "alarm");
  RunResult run = RunTarno(data.path(), {"--workdir", data.path(), "--watchdog", "--autoserver", "127.0.0.1",
                                         "--autoport", "1"});
  EXPECT_FALSE(run.timedOut);
  EXPECT_NE(run.status, 0);
  EXPECT_FALSE(std::filesystem::exists(data.file("sendsms.do")));

  // Named no server at all, the role says so before it ends.
  for (const char* role : {"--gateway", "--watchdog"}) {
    TempFolder bare;
    RunResult alone = RunTarno(bare.path(), {"--workdir", bare.path(), role});
    EXPECT_EQ(alone.status, 1) << role;
    EXPECT_NE(ReadWholeFile(bare.file("tarno.log"))
                  .find("Company 1 names no server to log in to: give its address and port with --autoserver"),
              std::string::npos)
        << role << ReadWholeFile(bare.file("tarno.log"));
  }
}

// A gateway or a watchdog logged in to its server ends (status 1) once the
// server goes away: no one is there to decide whether to go on without it,
// and one that stayed would do nothing, unseen by what supervises it.
TEST(AutoLogin, RolesWhoseServerGoesAwayEnd) {
  TempFolder server;
  ASSERT_TRUE(procfix::MakeScriptFolder(server, "BlockBegin(\"CYBlock\", \"-\", \"cyblock\");\n"
                                                "RecordField(\"CompName\", 1, 60, \"\");\nEndBlock;\n"));
  int port = nettest::free_port();
  procfix::ListeningProcess listening = procfix::StartListening(server, &port, [&](int p) {
    return std::vector<std::string>{"--workdir", server.path(), "--server", "--port", std::to_string(p),
                                    "--disable-qobcheck"};
  });
  ASSERT_TRUE(listening.listening) << listening.failures;
  struct Role {
    const char* option;
    const char* running;
  };
  const Role roles[] = {{"--gateway", "Running as External Mail Gateway"},
                        {"--tapi-gateway", "Running as TAPI Gateway"},
                        {"--watchdog", "Watchdog activated."}};
  std::vector<std::unique_ptr<TempFolder>> folders;
  std::vector<std::unique_ptr<TarnoProcess>> runs;
  for (const Role& role : roles) {
    folders.push_back(std::make_unique<TempFolder>());
    TempFolder& dir = *folders.back();
    runs.push_back(std::make_unique<TarnoProcess>(
        dir.path(), std::vector<std::string>{"--workdir", dir.path(), role.option, "--autoserver", "127.0.0.1",
                                             "--autoport", std::to_string(port)}));
    ASSERT_TRUE(runs.back()->WaitForText(dir.file("tarno.log"), role.running))
        << role.option << "\n" << ReadWholeFile(dir.file("tarno.log"));
  }
  // The watchdog reads from its server now and then and says how it found it.
  EXPECT_TRUE(runs.back()->WaitForText(folders.back()->file("tarno.log"), "Server is healthy"));
  ASSERT_EQ(listening->Stop(SIGKILL), -1);
  for (size_t i = 0; i < runs.size(); i++) {
    EXPECT_EQ(runs[i]->Wait(60000), 1) << roles[i].option << "\n" << ReadWholeFile(folders[i]->file("tarno.log"));
    EXPECT_NE(ReadWholeFile(folders[i]->file("tarno.log")).find("The connection to the server is lost"),
              std::string::npos)
        << roles[i].option;
  }
}

// A script run's automatic login asks the idle tick to confirm a company
// list that opens on its way, also when it finds no server.
TEST(AutoLogin, AScriptRunsLoginAsksForTheCompanyListsAutomaticOK) {
  M4BlockClearAll();
  ASSERT_FALSE(ChooserAutoOKRequested());
  EXPECT_FALSE(AutoConnectForScript());
  EXPECT_TRUE(ChooserAutoOKRequested());
  M4BlockClearAll();
}
