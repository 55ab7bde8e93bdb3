// PC text printers and receipt printers: where texts land in the character
// page, and the bytes a page sends to a port (a pseudo-terminal pair made
// by socat, read back from its other end).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "base/m4thread.h"
#include "forms/g4docdraw.h"
#include "forms/g4docjob.h"
#include "forms/g4docstate.h"
#include "forms/g4style.h"
#include "forms/g4textprint.h"
#include "output/r4jobarea.h"
#include "output/r4media.h"
#include "formstest.h"
#include "testenv.h"
#include "values/m4val.h"

namespace textprint_test {

std::string Row(int row) {
  const PrintJobArea& job = ThreadPrintJob();
  return std::string(reinterpret_cast<const char*>(job.docPageBuffer.data()) + size_t(row) * size_t(job.docLineWidth),
                     size_t(job.docLineWidth));
}

TEST(TextPrint, PortNamesGivePageStartSequences) {
  struct Case {
    std::string port, sequence;
  } cases[] = {{"LPT1", "T1"}, {"5", ""}, {"P", ""}, {"ab\\3c", std::string("\x03" "c")}, {"xy\\q", "q"}};
  for (const Case& c : cases) {
    unsigned char p[256], out[256];
    p[0] = static_cast<unsigned char>(c.port.size());
    std::memcpy(p + 1, c.port.data(), c.port.size());
    PCGetSequence(p, out);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out + 1), out[0]), c.sequence) << c.port;
  }
}

TEST(TextPrint, TextLandsInTheCharacterPage) {
  PrintJobArea& job = ThreadPrintJob();
  job.docPageLines = 66;
  job.docLineWidth = 120;
  job.docPageBuffer.assign(66 * 120, ' ');
  // At the right edge (x 485) the text is pulled back to end in the last
  // column; centred odd length 5 at column 10 starts at column 8.
  pcdrawstring(485, 0, 0, "edge", 0);
  EXPECT_EQ(Row(0).substr(116), "edge");
  pcdrawstring(41, 23, 0, "abcde", -1);
  EXPECT_EQ(Row(2).substr(8, 5), "abcde");
  // A right-aligned text ends before its column.
  pcdrawstring(300, 34, 0, "end", 1);
  EXPECT_EQ(Row(3).substr(size_t(300 * 120 / 485) - 3, 3), "end");
  job.docPageBuffer.clear();
}

// A socat pair of pseudo-terminals: the program writes to one end, the
// test reads the other.
class PtyPair {
 public:
  PtyPair() {
    writer_ = dir_.file("printer");
    const std::string reader = dir_.file("reader");
    pid_ = fork();
    if (pid_ == 0) {
      execlp("socat", "socat", ("pty,raw,echo=0,link=" + writer_).c_str(), ("pty,raw,echo=0,link=" + reader).c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    struct stat st;
    for (int i = 0; i < 1000 && (stat(writer_.c_str(), &st) != 0 || stat(reader.c_str(), &st) != 0); i++) {
      pollfd none{};
      poll(&none, 0, 10);
    }
    fd_ = open(reader.c_str(), O_RDONLY | O_NOCTTY);
  }
  ~PtyPair() {
    if (fd_ >= 0) close(fd_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& writer() const { return writer_; }
  // Reads until n bytes came or nothing comes for 5 seconds.
  std::string Read(size_t n) {
    std::string got;
    while (fd_ >= 0 && got.size() < n) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) break;
      char buf[4096];
      const ssize_t r = read(fd_, buf, sizeof buf);
      if (r <= 0) break;
      got.append(buf, size_t(r));
    }
    return got;
  }

 private:
  TempFolder dir_;
  std::string writer_;
  pid_t pid_ = -1;
  int fd_ = -1;
};

using formstest::Rect;

class TextPrinterPage : public testing::Test {
 protected:
  void SetUp() override {
    *ThreadDocState() = glDoc2Type{};
    SetThreadRepCancel(0);
  }
  void TearDown() override {
    SetMedia(kMediaExportFile);
    SetThreadRepCancel(0);
  }
};

TEST_F(TextPrinterPage, APcPageSendsStruckRowsAndAFormFeed) {
  PtyPair pty;
  SetMedia(10);
  ThreadPrintJob().docPageLines = 10;
  ASSERT_TRUE(DoDocStartJob(0, "Doc", pty.writer(), "", false, -1, false));
  EXPECT_EQ(CurrentMedia(), 10);
  DoDocStartPage("1");
  m4style plain;
  const std::string line = "Hello";
  DoFFA2(&line, 1, Rect(18 + 150, 0, 200, 200), plain, 0, nullptr, 0, 0, 0, 0, 0, 0, "", "");
  DoDocEndPage();
  DoDocEndJob();
  // The byte 1 (the port name gives a start sequence), two blank rows, the
  // row struck twice, seven blank rows, the form feed.
  std::string expected = "\x01\r\n\r\nHello\rHello\r\n";
  for (int i = 0; i < 7; i++) expected += "\r\n";
  expected += "\x0c";
  EXPECT_EQ(pty.Read(expected.size()), expected);
}

TEST_F(TextPrinterPage, AReceiptKeepsControlBytesOutOfTheColumns) {
  PtyPair pty;
  SetMedia(1);
  ThreadPrintJob().ReceiptPort = pty.writer();
  ASSERT_TRUE(DoDocStartJob(0, "Receipt", "RCOM3", "", false, -1, false));
  EXPECT_EQ(CurrentMedia(), 13);
  DoDocStartPage("1");
  m4style plain;
  const std::string total = "Total";
  DoFFA2(&total, 1, Rect(0, 0, 20, 485), plain, 0, nullptr, 0, 0, 0, 0, 0, 0, "27,69,1", "27,69,0");
  EXPECT_EQ(ThreadPrintJob().RowCodeCounts[0], 6);
  // The next text of the row starts six cells further right.
  const std::string sum = "9";
  DoFFA2(&sum, 1, Rect(0, 122, 20, 485), plain, 0, nullptr, 0, 0, 0, 0, 0, 0, "", "");
  DoDocEndPage();
  DoDocEndJob();
  const std::string expected = std::string("\x1b" "E" "\x01" "Total" "\x1b" "E") + std::string(1, '\0') +
                               std::string(5, ' ') + "9\r\n";
  EXPECT_EQ(pty.Read(expected.size()), expected);
}

}  // namespace textprint_test
