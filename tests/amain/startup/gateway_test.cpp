// The mail gateway child and the running-instance check of a folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>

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
    for (int i = 0; i < 500 && Exe(std::to_string(pid_)) == self; i++) usleep(10 * 1000);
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

std::string ExeOf(const std::string& proc) {
  char path[PATH_MAX];
  ssize_t n = readlink(("/proc/" + proc + "/exe").c_str(), path, sizeof path - 1);
  return n > 0 ? std::string(path, size_t(n)) : std::string();
}

std::vector<std::string> CommandLine(int pid) {
  std::string all = ReadWholeFile("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> words;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    words.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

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
  EXPECT_FALSE(there.Alive());
}

TEST(Gateway, TheChildGetsNoSecretOnItsCommandLine) {
  TempFolder gateway;
  M4BlockClearAll();
  M4BlockSetInt(kInstallationBlocks, "ModuleBlock", "ExternalGateway", 1);
  M4BlockSetInt(kInstallationBlocks, "DBERecordsBlock", "DBStatus", 1);
  M4BlockSetText(kInstallationBlocks, "EmailBlock", "AutoUser", hstring().copyc("mail \"user\" --qobfolder /x"));
  M4BlockSetText(kInstallationBlocks, "EmailBlock", "AutoPassword", hstring().copyc("pw-Secret-9"));
  ggp->gatewayFolder.copyc((gateway.path() + "/EmailGateway").c_str());
  ggp->slaveExecutable.copyc(TARNO_BINARY);
  ggp->gatewayPid = 0;
  InitExternalMailGateway();
  int pid = ggp->gatewayPid;
  ASSERT_GT(pid, 0);
  // Until the child has run the program, its command line is still this
  // test's own (which has words of its own under ctest): wait for the exec.
  const std::string self = ExeOf("self");
  for (int i = 0; i < 3000 && ExeOf(std::to_string(pid)) == self; i++) usleep(10 * 1000);
  std::vector<std::string> words = CommandLine(pid);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  ggp->gatewayFolder = hstring();
  ggp->slaveExecutable = hstring();
  M4BlockClearAll();
  std::string joined;
  for (const std::string& word : words) joined += word + "\n";
  EXPECT_EQ(joined.find("pw-Secret-9"), std::string::npos) << joined;
  // The user is one word, whatever it holds.
  auto user = std::find(words.begin(), words.end(), "--autouser");
  ASSERT_NE(user, words.end());
  EXPECT_EQ(*(user + 1), "mail \"user\" --qobfolder /x");
  EXPECT_EQ(std::count(words.begin(), words.end(), "--qobfolder"), 1);
  EXPECT_TRUE(std::filesystem::is_directory(gateway.path() + "/EmailGateway"));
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
