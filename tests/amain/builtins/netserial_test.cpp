// The serial-port built-ins against a pseudo-terminal pair made by socat:
// the script opens one end, the test answers on the other.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "ptypair.h"
#include "textfixture.h"

namespace {

// The script writes "ping" to its end and reads until "pong" came back
// from the other end, where the test answers.
TEST_F(TextTest, SerialPortTalksThroughAPtyPair) {
  const std::string a = File("ttyA"), b = File("ttyB");
  PtyPair pair(a, b);
  if (!pair.ready()) GTEST_SKIP() << "socat is not installed or made no pty pair: the serial test is skipped";
  std::thread peer([&] {
    int fd = ::open(b.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return;
    std::string got;
    char buffer[64];
    for (int i = 0; i < 100 && got.find("ping") == std::string::npos; i++) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) got.append(buffer, size_t(n));
      }
    }
    if (got.find("ping") != std::string::npos) (void)!::write(fd, "pong", 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ::close(fd);
  });
  LogCapture log;
  ASSERT_EQ(Run("IF OPENCOMPORT(1, \"" + a + "\", 9600, -1, 8, 1, 1) = 1 AND OUTCOMPORT(1, \"ping\") = 1 BEGIN\n"
                "  s = \"\"; i = 0;\n"
                "  WHILE i < 20 AND s <> \"pong\" BEGIN s = s & READCOMPORT(1, 10); i = i + 1; END;\n"
                "  IF s = \"pong\" AND COUNTINCOMPORT(1) = 0 BEGIN LogText(0, \"serial passed\"); END;\n"
                "  CLOSECOMPORT(1);\n"
                "END;"),
            "");
  peer.join();
  EXPECT_EQ(log.count("serial passed"), 1) << log.text();
}

}  // namespace
