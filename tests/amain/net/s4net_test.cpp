// Descriptor options of sockets and the socket and mail debugging logs.
#include "net/s4net.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "net/s4socket.h"
#include "net/s4start.h"
#include "startup/m4global.h"
#include "testenv.h"

extern char** environ;

namespace {

// Sends the default log to a fresh folder for the test's length.
class LogToFolder {
 public:
  LogToFolder() {
    memcpy(savedName_, ggp->defaultLogName, sizeof savedName_);
    std::string path = dir_.file("test.log");
    ggp->defaultLogName[0] = static_cast<unsigned char>(path.size());
    memcpy(ggp->defaultLogName + 1, path.data(), path.size());
  }
  ~LogToFolder() { memcpy(ggp->defaultLogName, savedName_, sizeof savedName_); }
  // The log's text with every line's time stamp (20 characters) removed.
  std::string texts() const {
    std::string all = ReadWholeFile(dir_.file("test.log")), out;
    size_t start = 0;
    while (start < all.size()) {
      size_t end = all.find("\r\n", start);
      if (end == std::string::npos) end = all.size();
      out += all.substr(start + 20, end - start - 20) + "\n";
      start = end + 2;
    }
    return out;
  }

 private:
  TempFolder dir_;
  unsigned char savedName_[256];
};

}  // namespace

TEST(S4Net, CloseOnExec) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(fcntl(fds[0], F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_TRUE(SetFdCloseOnExec(fds[0]));
  EXPECT_NE(fcntl(fds[0], F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(fcntl(fds[1], F_GETFD) & FD_CLOEXEC, 0);  // only the one asked
  close(fds[0]);
  close(fds[1]);
  EXPECT_FALSE(SetFdCloseOnExec(fds[0]));  // closed now
  EXPECT_FALSE(SetFdCloseOnExec(-1));
}

// An error event that comes after its slot was freed names a number that
// may already be a new connection's, still in its handshake and in no slot
// yet (a backup job's connection): the event leaves it open.
TEST(S4Net, AnErrorEventForADescriptorNoSlotOwnsLeavesItOpen) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  {
    ServerLock lock;
    HandleFdExcept(pair[0]);
  }
  EXPECT_NE(fcntl(pair[0], F_GETFD), -1) << "closed a descriptor no slot owns";
  close(pair[0]);
  close(pair[1]);
}

TEST(S4Net, WriteToAClosedPeerFailsInsteadOfKillingTheProcess) {
  signal(SIGPIPE, SIG_DFL);  // whatever the process was started with
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  EXPECT_TRUE(DisableSigpipe(sv[0]));
  close(sv[1]);
  errno = 0;
  EXPECT_EQ(write(sv[0], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  close(sv[0]);
  EXPECT_FALSE(DisableSigpipe(-1));

  // A program started from here still dies of the signal as usual.
  pid_t pid;
  const char* argv[] = {"/bin/sh", "-c", "kill -PIPE $$; exit 0", nullptr};
  ASSERT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
}

TEST(S4Net, SocketDebuggingLines) {
  LogToFolder log;
  const uint8_t saved = ggp->cmd.debugSockets;
  OS_SOCKET seven = 7, none = -1;
  ggp->cmd.debugSockets = 0;
  DebugLogSocket(3, seven, "not written");
  ggp->cmd.debugSockets = 1;
  DebugLogSocket(3, seven, "created");
  DebugLogSocket(-1, seven, "accept");
  DebugLogSocket(12, none, "closed");
  ggp->cmd.debugSockets = saved;
  EXPECT_EQ(log.texts(),
            "SOCKET [3] fd [7] created\n"
            "SOCKET [] fd [7] accept\n"
            "SOCKET [12] closed\n");
}

TEST(S4Net, MailDebuggingLinesOnlyWhenSwitchedOn) {
  LogToFolder log;
  const uint8_t saved = ggp->sw.mailDebug;
  ggp->sw.mailDebug = 0;
  MailDBG("quiet");
  ggp->sw.mailDebug = 1;
  MailDBG("SMTP starting TLS");
  ggp->sw.mailDebug = saved;
  EXPECT_EQ(log.texts(), "SMTP starting TLS\n");
}
