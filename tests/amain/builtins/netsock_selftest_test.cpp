// The script-socket and serial self-test through the tarno binary: an
// echo server on 127.0.0.1 and, when socat is installed, a pty pair whose
// far end answers "ping" with "pong".
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "ptypair.h"
#include "runfiles.h"
#include "testenv.h"

namespace {

// Echoes each connection's bytes until the peer closes.
class SelfTestEcho {
 public:
  SelfTestEcho() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Script ports are 16-bit signed integers: one below 32768.
    for (port_ = 20000 + int(getpid() % 6000) + 3; port_ < 32767; port_ += 7) {
      in.sin_port = htons(uint16_t(port_));
      if (bind(fd_, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0) break;
    }
    listen(fd_, 4);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) continue;
        char buffer[4096];
        for (ssize_t n; (n = recv(c, buffer, sizeof buffer, 0)) > 0;) (void)!send(c, buffer, size_t(n), MSG_NOSIGNAL);
        close(c);
      }
    });
  }
  ~SelfTestEcho() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// socat's pty pair, the far end answered by a thread: "ping" -> "pong".
class SelfTestPty {
 public:
  SelfTestPty(const std::string& near, const std::string& far) : pair_(near, far) {
    if (!pair_.ready()) return;
    thread_ = std::thread([this, far] {
      int fd = open(far.c_str(), O_RDWR | O_NOCTTY);
      std::string got;
      char buffer[64];
      while (fd >= 0 && !stop_) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, size_t(n));
        if (got.find("ping") != std::string::npos) {
          (void)!write(fd, "pong", 4);
          got.clear();
        }
      }
      if (fd >= 0) close(fd);
    });
  }
  ~SelfTestPty() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool ready() const { return pair_.ready(); }

 private:
  PtyPair pair_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(NetSockSelfTest, FramedEchoAndSerialFromTheCommandLine) {
  TempFolder dir;
  ASSERT_EQ(mkdir(dir.file("qslcust").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("qsl").c_str(), 0755), 0);
  std::ofstream(dir.file("qslcust/datadef.qsl"), std::ios::binary) << "SOURCEFILE(\"qsl\", 0);\n";
  const std::string source = ReadWholeFile(std::string(TARNO_SOURCE_DIR) + "/qsl/selftest/netsock.qsl");
  ASSERT_FALSE(source.empty());
  std::ofstream(dir.file("qsl/netsock.qsl"), std::ios::binary) << source;

  SelfTestEcho echo;
  SelfTestPty pty(dir.file("ttyNear"), dir.file("ttyFar"));
  if (!pty.ready()) std::printf("socat is not installed or made no pty pair: the serial check is left out\n");
  RunResult r = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "NetSockSelfTest", "--qslparameters", "3",
                                      "out.log", std::to_string(echo.port()), pty.ready() ? dir.file("ttyNear") : ""});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string log = ReadWholeFile(dir.file("tarno.log"));
  EXPECT_EQ(Count(log, "Net socket self-test passed"), 1) << log;
  EXPECT_EQ(Count(log, "has no body"), 0) << log;
  const std::string lines = ReadWholeFile(dir.file("out.log"));
  EXPECT_EQ(Count(lines, "framed echo ok"), 1) << lines;
  EXPECT_EQ(Count(lines, "port refused ok"), 1) << lines;
  if (pty.ready()) {
    EXPECT_EQ(Count(lines, "serial ok"), 1) << lines;
  }
  EXPECT_EQ(Count(lines, "FAILED"), 0) << lines;
}

}  // namespace
