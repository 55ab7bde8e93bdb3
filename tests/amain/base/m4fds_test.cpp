#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

#include "base/hstring.h"
#include "base/m4fds.h"
#include "base/m4filelock.h"
#include "testenv.h"
#include "testtext.h"

namespace {

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(Descriptors, MovedAboveOneHundredKeepingFlags) {
  int a = FixupFD(open("/dev/null", O_RDONLY | O_CLOEXEC));
  int raw = open("/dev/null", O_RDONLY);
  int b = FixupFD(raw);
  EXPECT_GE(a, 100);
  EXPECT_GT(b, a);
  EXPECT_FALSE(IsOpen(raw));
  EXPECT_TRUE(fcntl(a, F_GETFD) & FD_CLOEXEC);
  EXPECT_FALSE(fcntl(b, F_GETFD) & FD_CLOEXEC);
  debug_close(a);
  debug_close(b);
}

TEST(Descriptors, LockOfTheOpenFileSurvivesTheMove) {
  TempFolder dir;
  std::string path = dir.file("locked");
  std::ofstream(path) << "x";
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_TRUE(LockFD(fd));
  int moved = FixupFD(fd);
  EXPECT_TRUE(FileIsLocked(H(path)));
  debug_close(moved);
  EXPECT_FALSE(FileIsLocked(H(path)));
}

TEST(Descriptors, SearchWrapsAndSkipsNumbersInUse) {
  // In a child with a small descriptor table: 100..104 fill up, the search
  // wraps to the freed 102, and with nothing free the move is fatal.
  pid_t child = fork();
  if (child == 0) {
    struct rlimit limit = {105, 105};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(10);
    int got[5];
    for (int& g : got) g = FixupFD(open("/dev/null", O_RDONLY));
    std::sort(got, got + 5);
    for (int i = 0; i < 5; ++i) {
      if (got[i] != 100 + i) _exit(11);
    }
    close(102);
    if (FixupFD(open("/dev/null", O_RDONLY)) != 102) _exit(12);
    FixupFD(open("/dev/null", O_RDONLY));  // nothing free: fatal
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) >= 10) << WEXITSTATUS(status);
  EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0));
}

TEST(Descriptors, OpenSocketPipeAndLinks) {
  TempFolder dir;
  struct Case {
    std::string name;
    bool moved;
  } cases[] = {{"tarno.log", false}, {"Tarno.log", true}, {"other.txt", true}};
  for (const Case& c : cases) {
    int fd = fixed_open(dir.file(c.name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 1);
    EXPECT_EQ(fd >= 100, c.moved) << c.name;
    debug_close(fd);
  }
  EXPECT_EQ(fixed_open(dir.file("missing/x").c_str(), O_RDONLY, -1), -1);

  int s = fixed_socket(AF_INET, SOCK_STREAM, 0, true, true);
  EXPECT_GE(s, 100);
  EXPECT_TRUE(fcntl(s, F_GETFD) & FD_CLOEXEC);
  debug_close(s);

  int fds[2];
  ASSERT_EQ(fixed_pipe(fds, true), 0);
  EXPECT_GE(fds[0], 100);
  EXPECT_GE(fds[1], 100);
  EXPECT_EQ(write(fds[1], "z", 1), 1);
  char c = 0;
  EXPECT_EQ(read(fds[0], &c, 1), 1);
  EXPECT_EQ(c, 'z');
  debug_close(fds[0]);
  debug_close(fds[1]);

  char buffer[8];
  std::memset(buffer, 'q', sizeof buffer);
  EXPECT_FALSE(fixed_readlink(dir.file("tarno.log").c_str(), buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "");
  ASSERT_EQ(symlink("a-long-target-name", dir.file("link").c_str()), 0);
  EXPECT_TRUE(fixed_readlink(dir.file("link").c_str(), buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "a-long-");
}

TEST(Descriptors, ProcessesUsingAFile) {
  TempFolder dir;
  std::string held = dir.file("held"), free = dir.file("free");
  std::ofstream(held) << "h";
  std::ofstream(free) << "f";
  int fd = open(held.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<int> pids = GetPidsUsingFile(H(held));
  EXPECT_NE(std::find(pids.begin(), pids.end(), getpid()), pids.end());
  EXPECT_TRUE(GetPidsUsingFile(H(free)).empty());
  EXPECT_TRUE(GetPidsUsingFile(H(dir.file("missing"))).empty());

  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = 0;
  int pid = -1;
  EXPECT_TRUE(GetPidIfExeUsesFile(H(held), H(exe), &pid));
  EXPECT_EQ(pid, getpid());
  EXPECT_FALSE(GetPidIfExeUsesFile(H(held), H("/bin/sh"), &pid));
  EXPECT_FALSE(GetPidIfExeUsesFile(H(free), H(exe), &pid));
  close(fd);
}

TEST(Descriptors, ResidentSizeLibrariesAndMoves) {
  TempFolder dir;
  std::ofstream(dir.file("empty"));
  EXPECT_EQ(CoreSizeOfFile(H(dir.file("empty"))), 0);
  EXPECT_EQ(CoreSizeOfFile(H(dir.file("missing"))), 0);
  std::ofstream(dir.file("full")) << std::string(64 * 1024, 'r');
  int64_t kib = CoreSizeOfFile(H(dir.file("full")));
  EXPECT_GE(kib, 0);
  EXPECT_LE(kib, 64);

  void* lib = OSLoadLibrary("libm.so.6");
  ASSERT_NE(lib, nullptr);
  EXPECT_NE(OSGetFunctionPointer(lib, "cos"), nullptr);
  EXPECT_EQ(OSLoadLibrary("libnothing-here.so"), nullptr);
  EXPECT_EQ(GetLibcFP("strlcpy"), nullptr);

  char bytes[] = "abcdefgh";
  BlockM4MoveIns(bytes, bytes + 2, 5);
  EXPECT_STREQ(bytes, "ababcdeh");
  BlockM4MoveDel(bytes + 2, bytes, 5);
  EXPECT_STREQ(bytes, "abcdedeh");
}

}  // namespace
