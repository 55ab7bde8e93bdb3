// The mail gateway child and the running-instance check of a folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <sstream>

#include "base/hstring.h"
#include "records/m4blocks.h"
#include "startup/m4gateway.h"
#include "startup/m4global.h"
#include "test_datafolder.h"

namespace {

// A `sleep` child working in the folder; killed and reaped at the end.
class Sleeper {
 public:
  explicit Sleeper(const std::string& folder) {
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(folder.c_str()) == 0) execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
      _exit(127);
    }
    // The child counts once it runs `sleep` (it changed folder before the
    // exec); under load that can take longer than any fixed pause.
    const std::string self = Exe("self");
    for (int i = 0; i < 12000 && Exe(std::to_string(pid_)) == self; i++) usleep(10 * 1000);
  }
  ~Sleeper() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Sleeper(const Sleeper&) = delete;
  Sleeper& operator=(const Sleeper&) = delete;
  int pid() const { return pid_; }
  bool Alive() const { return kill(pid_, 0) == 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  std::string Exe() const { return Exe(std::to_string(pid_)); }

 private:
  static std::string Exe(const std::string& proc) {
    char path[PATH_MAX];
    ssize_t n = readlink(("/proc/" + proc + "/exe").c_str(), path, sizeof path - 1);
    return n > 0 ? std::string(path, size_t(n)) : std::string();
  }

  pid_t pid_;
};

}  // namespace

TEST(Gateway, AStalePidFileNeverSignalsAnotherProcess) {
  TempFolder gateway, elsewhere;
  Sleeper unrelated(elsewhere.path());
  WriteTestFile(gateway.file("tarno.pid"), std::to_string(unrelated.pid()));
  EXPECT_FALSE(TarnoIsRunningInFolder(hstring().copyc(gateway.path().c_str()), nullptr));
  EXPECT_EQ(StopGatewayInstances(gateway.path() + "/", unrelated.Exe()), 0);
  EXPECT_TRUE(unrelated.Alive());

  // A process working there counts, but is stopped only when it runs the
  // gateway executable.
  Sleeper there(gateway.path());
  WriteTestFile(gateway.file("tarno.pid"), std::to_string(there.pid()));
  std::vector<int> pids;
  EXPECT_TRUE(TarnoIsRunningInFolder(hstring().copyc(gateway.path().c_str()), &pids));
  EXPECT_EQ(pids, std::vector<int>{there.pid()});
  EXPECT_EQ(StopGatewayInstances(gateway.path() + "/", "/bin/true"), 0);
  EXPECT_TRUE(there.Alive());
  EXPECT_GE(StopGatewayInstances(gateway.path() + "/", there.Exe()), 1);
  // The stop returns once the process has left its folder, which happens
  // early in its exit: give the exit a moment to finish.
  for (int i = 0; i < 12000 && there.Alive(); i++) usleep(10 * 1000);
  EXPECT_FALSE(there.Alive());
}

TEST(Gateway, TheChildGetsNoSecretOnItsCommandLine) {
  TempFolder gateway;
  // A stand-in for the program that writes down its arguments and what
  // came on its standard input, then ends: the test reads what it was given
  // however fast or slow it runs.
  const std::string recorder = gateway.file("record.sh");
  WriteTestFile(recorder, "#!/bin/sh\nprintf '%s\\n' \"$@\" > args.tmp\ncat > stdin.txt\nmv args.tmp args.txt\n");
  ASSERT_EQ(chmod(recorder.c_str(), 0755), 0);
  M4BlockClearAll();
  M4BlockSetInt(kInstallationBlocks, "ModuleBlock", "ExternalGateway", 1);
  M4BlockSetInt(kInstallationBlocks, "DBERecordsBlock", "DBStatus", 1);
  M4BlockSetText(kInstallationBlocks, "EmailBlock", "AutoUser", hstring().copyc("mail \"user\" --qobfolder /x"));
  M4BlockSetText(kInstallationBlocks, "EmailBlock", "AutoPassword", hstring().copyc("pw-Secret-9"));
  ggp->gatewayFolder.copyc((gateway.path() + "/EmailGateway").c_str());
  ggp->slaveExecutable.copyc(recorder.c_str());
  ggp->gatewayPid = 0;
  InitExternalMailGateway();
  int pid = ggp->gatewayPid;
  ggp->gatewayFolder = hstring();
  ggp->slaveExecutable = hstring();
  M4BlockClearAll();
  ASSERT_GT(pid, 0);
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<std::string> words;
  std::stringstream lines(ReadWholeFile(gateway.path() + "/EmailGateway/args.txt"));
  for (std::string line; std::getline(lines, line);) words.push_back(line);
  std::string joined;
  for (const std::string& word : words) joined += word + "\n";
  EXPECT_EQ(joined.find("pw-Secret-9"), std::string::npos) << joined;
  // The secret travels on standard input instead.
  EXPECT_NE(ReadWholeFile(gateway.path() + "/EmailGateway/stdin.txt").find("autopassword=pw-Secret-9"),
            std::string::npos);
  // The user is one word, whatever it holds.
  auto user = std::find(words.begin(), words.end(), "--autouser");
  ASSERT_NE(user, words.end()) << joined;
  EXPECT_EQ(*(user + 1), "mail \"user\" --qobfolder /x");
  EXPECT_EQ(std::count(words.begin(), words.end(), "--qobfolder"), 1);
}

TEST(Gateway, NothingWithoutTheSettingOrALiveServer) {
  M4BlockClearAll();
  ggp->gatewayPid = 0;
  InitExternalMailGateway();
  EXPECT_EQ(ggp->gatewayPid, 0);
  M4BlockSetInt(kInstallationBlocks, "ModuleBlock", "ExternalGateway", 1);
  LogCapture log;
  InitExternalMailGateway();
  InitExternalMailGateway();
  EXPECT_EQ(ggp->gatewayPid, 0);
  EXPECT_EQ(log.count("e-mail gateway is stopped because the server is not marked as live"), 1);
  M4BlockClearAll();
}
