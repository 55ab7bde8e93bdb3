// Unattended roles: the company list row they write, the watchdog message
// and a role that finds no server.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/hstring.h"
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
