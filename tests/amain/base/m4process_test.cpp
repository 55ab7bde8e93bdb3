#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4process.h"
#include "files/f4marker.h"
#include "startup/m4global.h"
#include "testenv.h"
#include "testtext.h"

namespace {

std::vector<std::string> Words(const char* entry0, const std::string& args) {
  ArgumentVector argv(MakeArgumentVector(entry0, H(args)));
  std::vector<std::string> words;
  for (char** p = argv.get(); *p; ++p) words.emplace_back(*p);
  return words;
}

// The working folder moved into a fresh folder for the test's scope; log
// lines of every level are written.
class ProcessInFolder {
 public:
  ProcessInFolder() {
    if (!getcwd(saved_, sizeof saved_)) saved_[0] = 0;
    EXPECT_EQ(chdir(dir_.path().c_str()), 0);
    verbosity_ = ggp->verbosity;
    ggp->verbosity = 0;
  }
  ~ProcessInFolder() {
    ggp->verbosity = verbosity_;
    EXPECT_EQ(chdir(saved_), 0);
  }
  const TempFolder& dir() const { return dir_; }

 private:
  TempFolder dir_;
  char saved_[4096];
  int verbosity_;
};

bool InChildList(int pid) {
  pthread_mutex_lock(&ggp->childListMutex);
  bool found = std::find(ggp->childPids->begin(), ggp->childPids->end(), pid) != ggp->childPids->end();
  pthread_mutex_unlock(&ggp->childListMutex);
  return found;
}

TEST(Process, ArgumentSplitting) {
  struct Case {
    std::string args;
    std::vector<std::string> words;
  } cases[] = {
      {"a \"b c\" d", {"p", "a", "b c", "d"}},
      {"x\"y z\"", {"p", "x\"y z\""}},
      {"   a    b  ", {"p", "a", "b"}},
      {"", {"p"}},
      {" ", {"p"}},
      {"\"\" z", {"p", "", "z"}},
      {"one\ttwo", {"p", "one", "two"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Words("p", c.args), c.words) << c.args;
}

TEST(Process, RunsWithEntryZeroNameAndFolderAndWaits) {
  ProcessInFolder f;
  TempFolder work;
  // bash writes its own argument vector and working folder; the quoted
  // script is one argument.
  std::string args = "-c \"tr '\\0' '\\n' < /proc/$$/cmdline > out.txt; pwd >> out.txt\"";
  int pid = -1;
  ASSERT_TRUE(DoRunProgram2("/bin/bash", H(args), H(work.path()), 0, H("given-name"), &pid, true, nullptr));
  EXPECT_GT(pid, 0);
  std::string out = ReadWholeFile(work.file("out.txt"));
  EXPECT_EQ(out.substr(0, 14), "given-name\n-c\n");
  EXPECT_NE(out.find(work.path()), std::string::npos);
  // The start line names the program but not its arguments.
  std::string log = ReadWholeFile(f.dir().file("tarno.log"));
  EXPECT_NE(log.find("DoRunProgram(/bin/bash [2 arguments]) starting..."), std::string::npos);
  EXPECT_EQ(log.find("cmdline"), std::string::npos);

  EXPECT_FALSE(RunProgram("/nonexistent/program", H("x"), hstring(), nullptr));

  // A path with backslashes reaches the system as it is (here a file whose
  // name holds one); entry 0 gets slashes in their place.
  std::string odd = work.file("ba\\sh");
  ASSERT_EQ(symlink("/bin/bash", odd.c_str()), 0);
  ASSERT_TRUE(DoRunProgram2(odd.c_str(), H(args), H(work.path()), 0, hstring(), nullptr, true, nullptr));
  out = ReadWholeFile(work.file("out.txt"));
  EXPECT_EQ(out.substr(0, out.find('\n')), work.file("ba/sh"));
}

TEST(Process, ChildrenInheritNoOtherDescriptors) {
  int leaky = open("/dev/null", O_RDONLY);  // without close-on-exec
  ASSERT_GE(leaky, 3);
  M4AreaOwner out(NewM4Area());
  // No pipeline in the script: the shell itself would hold the pipe's ends
  // for a moment while it starts the commands. The second command keeps the
  // shell from replacing itself with ls, so ls lists the shell's descriptors.
  EXPECT_EQ(RunShellScriptGetStdout(H("ls /proc/$$/fd; true"), out.get()), 0);
  hstring text;
  M4AreaToHStr(out.get(), text);
  EXPECT_EQ(std::string(text.data(), size_t(text.length())), "0\n1\n2\n");
  close(leaky);
}

TEST(Process, StartedChildrenAreReapedByTheirOwnId) {
  ProcessInFolder f;
  EXPECT_EQ(StartExternalProcess(H("/bin/true"), hstring(), hstring(), hstring(), 0), 0);
  int pid = -1;
  ASSERT_TRUE(DoRunProgram2("/bin/sleep", H("5"), hstring(), kExtProcNoWait, hstring(), &pid, true, nullptr));
  EXPECT_TRUE(InChildList(pid));
  EXPECT_EQ(StopExternalProcess(pid, false), 0);
  EXPECT_TRUE(WaitForProcess(pid));
  EXPECT_FALSE(InChildList(pid));

  // A child that another waiter waits for keeps its status for that
  // waiter while the reaper runs.
  int other = -1;
  ASSERT_TRUE(DoRunProgram2("/bin/sh", H("-c \"exit 7\""), hstring(), kExtProcNoWait, hstring(), &other, true,
                            nullptr));
  pid_t mine = fork();
  if (mine == 0) _exit(5);
  for (int i = 0; i < 200 && InChildList(other); ++i) {
    CollectChildProcesses();
    usleep(5000);
  }
  EXPECT_FALSE(InChildList(other));
  int status = 0;
  ASSERT_EQ(waitpid(mine, &status, 0), mine);
  EXPECT_EQ(WEXITSTATUS(status), 5);
  EXPECT_NE(ReadWholeFile(f.dir().file("tarno.log")).find("Child with PID " + std::to_string(other) + " has exited"),
            std::string::npos);

  EXPECT_EQ(StopExternalProcess(0, true), -1);
  EXPECT_EQ(StopExternalProcess(-1, true), -1);
}

TEST(Process, ScriptOutputAndStatus) {
  ProcessInFolder f;
  M4AreaOwner out(NewM4Area());
  hstring script = H("head -c 5000 /dev/zero | tr '\\0' x; echo err >&2; exit 3 # password=hunter2");
  EXPECT_EQ(RunShellScriptGetStdout(script, out.get()), 3);
  hstring text;
  M4AreaToHStr(out.get(), text);
  std::string got(text.data(), size_t(text.length()));
  EXPECT_EQ(got, std::string(5000, 'x') + "err\n");

  std::string log = ReadWholeFile(f.dir().file("scripts.log"));
  EXPECT_NE(log.find("script 'head'"), std::string::npos);
  EXPECT_NE(log.find("xxxx"), std::string::npos);
  EXPECT_EQ(log.find("hunter2"), std::string::npos);

  M4AreaSetSize(out.get(), 0);
  EXPECT_EQ(RunShellScriptGetStdout(H("kill -9 $$"), out.get()), 128 + 9);
  EXPECT_EQ(RunShellScriptC("exit 0"), 0);
}

// Output past the cap is read and dropped: the script still ends (a full
// pipe would block it) and its status comes back.
TEST(Process, ScriptOutputPastTheCapIsDropped) {
  ProcessInFolder f;
  M4AreaOwner out(NewM4Area());
  EXPECT_EQ(RunShellScriptGetStdout(H("head -c 300000 /dev/zero | tr '\\0' Q; exit 4"), out.get(), 1500), 4);
  EXPECT_EQ(M4AreaGetSize(out.get()), 1500u);
  std::string log = ReadWholeFile(f.dir().file("scripts.log"));
  EXPECT_EQ(std::count(log.begin(), log.end(), 'Q'), 1500);
  EXPECT_EQ(kScriptOutputCap, uint64_t(64) << 20);
}

TEST(Process, RunShellScriptWaitsInTheCurrentFolder) {
  ProcessInFolder f;
  RunShellScript(H("sleep 0.05; echo done > made.txt"));
  EXPECT_EQ(ReadWholeFile(f.dir().file("made.txt")), "done\n");
}

TEST(Process, PidInMarkerFile) {
  ProcessInFolder f;
  std::ofstream(f.dir().file("EnPidMark")) << getpid() << "\n";
  std::ofstream(f.dir().file("EnNegMark")) << "-5\n";
  EXPECT_TRUE(PidInFileExists("EnPidMark"));
  EXPECT_FALSE(PidInFileExists("EnNegMark"));
  EXPECT_FALSE(PidInFileExists("EnMissing"));
  EXPECT_EQ(CurrentProcessId(), getpid());
}

}  // namespace
