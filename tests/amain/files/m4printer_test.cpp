#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "files/m4printer.h"
#include "base/m4thread.h"
#include "startup/m4global.h"
#include "testenv.h"
#include "testtext.h"

namespace {

using testtext::P;

// A pseudo-terminal: the port side stands for the device, the other side
// for what is plugged in.
class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master_, 0);
    grantpt(master_);
    unlockpt(master_);
    port_ = ptsname(master_);
  }
  ~Pty() { close(master_); }
  int master() const { return master_; }
  const std::string& port() const { return port_; }

 private:
  int master_;
  std::string port_;
};

TEST(Devices, NamesMapToPaths) {
  struct Case {
    const char* name;
    const char* path;
  } cases[] = {{"COM1", "/dev/ttyS0"}, {"COM2", "/dev/ttyS1"}, {"LPT3", "/dev/lp2"},
               {"LPT1", "/dev/lp0"},   {"COM5", "COM5"},       {"/dev/ttyUSB0", "/dev/ttyUSB0"}};
  for (const Case& c : cases) {
    char path[256];
    M4DevicePath(P(c.name), path);
    EXPECT_STREQ(path, c.path) << c.name;
  }
}

TEST(SerialPort, SettingsAndUnknownValuesKeepTheDevicesOwn) {
  Pty pty;
  ASSERT_TRUE(OpenComPort(P(pty.port()), 9600, 1, 7, 2, kFlowRtsCts));
  struct termios t;
  ASSERT_EQ(tcgetattr(gComPort, &t), 0);
  EXPECT_GE(gComPort, 100);
  EXPECT_EQ(cfgetospeed(&t), speed_t(B9600));
  // A pseudo-terminal always runs 8 bits without parity; the other
  // settings stay as set.
  EXPECT_TRUE(t.c_cflag & PARODD);
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  EXPECT_TRUE(t.c_cflag & CRTSCTS);
  EXPECT_FALSE(t.c_lflag & ICANON);
  EXPECT_EQ(t.c_cc[VTIME], 3);
  EXPECT_EQ(t.c_cc[VMIN], 0);
  CloseComPort();
  EXPECT_EQ(gComPort, -1);

  ASSERT_TRUE(OpenComPort(P(pty.port()), 14400, 5, 9, 3, 7));
  ASSERT_EQ(tcgetattr(gComPort, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), speed_t(B0));
  EXPECT_TRUE(t.c_cflag & PARODD);
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  EXPECT_TRUE(t.c_cflag & CRTSCTS);
  CloseComPort();
}

TEST(SerialPort, ReadAndWrite) {
  Pty pty;
  ASSERT_TRUE(OpenComPort(P(pty.port()), 19200, -1, 8, 1, kFlowNone));
  ASSERT_TRUE(OutComPort(P("hello")));
  char got[16] = {};
  ASSERT_EQ(read(pty.master(), got, sizeof got), 5);
  EXPECT_STREQ(got, "hello");

  ASSERT_EQ(write(pty.master(), "abc", 3), 3);
  unsigned char in[256];
  ReadComPort(in, 10);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(in + 1), in[0]), "abc");
  // Nothing waiting: back after the port's 0.3 s with nothing.
  ReadComPort(in, 10);
  EXPECT_EQ(in[0], 0);
  CloseComPort();

  ReadComPort(in, 10);
  EXPECT_EQ(in[0], 0);
  EXPECT_TRUE(OutComPort(P("nowhere")));
  EXPECT_EQ(CountInComPort(), 0);
  EXPECT_EQ(FileToComPort(P("/etc/hostname")), 1);
  EXPECT_FALSE(OpenComPort(P("/nonexistent/tty"), 9600, 0, 8, 1, kFlowNone));
  EXPECT_EQ(gComPort, -1);
}

TEST(SerialPort, MarkerSendsOutputToAFile) {
  TempFolder dir;
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  ggp->sw.serialPortFile = 1;
  EXPECT_TRUE(OpenComPort(P("/nonexistent/tty"), 9600, 0, 8, 1, kFlowNone));
  EXPECT_TRUE(OutComPort(P("line one")));
  CloseComPort();
  ggp->sw.serialPortFile = 0;
  EXPECT_EQ(ReadWholeFile(dir.file("gComPort.txt")), "line one");
  ASSERT_EQ(chdir(saved), 0);
}

TEST(Printers, ReceiptAndPcPrinterWriteRawBytes) {
  TempFolder dir;
  std::string receipt = dir.file("receipt"), pc = dir.file("pc");
  OpenReceiptPrinter(P(receipt), 9600, 0, 8, 1, kFlowNone);
  ASSERT_NE(receiptprinter, nullptr);
  std::string line(200, 'r');
  EXPECT_EQ(M4ReceiptPrinterWrite(P(line)), 0);
  EXPECT_EQ(CloseReceiptPrinter(), 0);
  EXPECT_EQ(ReadWholeFile(receipt), line);

  std::ofstream(pc) << "";
  OpenPCprinter(P(pc));
  ASSERT_GE(pcprinter, 0);
  EXPECT_EQ(M4PCPrintWrite(0, "\x1b@text", 6), 0);
  EXPECT_EQ(ClosePCprinter(), 0);
  EXPECT_EQ(ReadWholeFile(pc), "\x1b@text");

  SetThreadRepCancel(0);
  OpenPCprinter(P(dir.file("missing/lp")));
  EXPECT_TRUE(GetThreadRepCancel());
  SetThreadRepCancel(0);
  OpenReceiptPrinter(P(dir.file("missing/receipt")), 9600, 0, 8, 1, kFlowNone);
  EXPECT_EQ(receiptprinter, nullptr);
  EXPECT_TRUE(GetThreadRepCancel());
  SetThreadRepCancel(0);
}

}  // namespace
