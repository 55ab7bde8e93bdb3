// The card-payment host link against a fake host on 127.0.0.1: the frames
// it sends byte for byte, acknowledgements and refusals both ways, the
// resend by the idle task, and received frames handed to the scripts.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "amain/compiler/compfixture.h"
#include "amain/net/netfixture.h"
#include "net/s4events.h"
#include "net/s4host2t.h"
#include "records/m4blocks.h"
#include "startup/m4idle.h"
#include "testenv.h"
#include "wire/c4events.h"

namespace {

// A frame as the host writes it, the checksum computed here.
std::string HostFrame(const std::string& code, int sequence, char type, const std::string& data) {
  char head[32];
  std::snprintf(head, sizeof head, "\x02" "020200%s%03d%c%06d", code.c_str(), sequence, type, int(data.size()));
  std::string frame = std::string(head) + data;
  unsigned sum = 0;
  for (unsigned char c : frame) sum ^= c;
  char tail[8];
  std::snprintf(tail, sizeof tail, "%03u\x03", sum);
  return frame + tail;
}

std::string Ack(int sequence, bool positive) { return HostFrame("000", sequence, positive ? '2' : '3', ""); }

constexpr const char kRoutines[] =
    "GLOBAL PROCEDURE BamboraTreatMessage(AREA a) BEGIN\n"
    "  LogText(0, \"message [\" & AreaToString(a) & \"] \" & GETAREALENGTH(a) & \" \" & GetByteFromArea(a, 1));\n"
    "END;\n"
    "GLOBAL PROCEDURE BamboraTreatMessageFailed(STRING frame) BEGIN\n"
    "  LogText(0, \"failed \" & right(left(frame, 13), 12));\n"
    "END;\n";

class Host2t : public ::testing::Test {
 protected:
  void SetUp() override {
    nettest::start_layer();
    exec = GetThreadExec();
    if (!exec) exec = NewExecp();
    ASSERT_TRUE(LoadTestUnit(exec, dir.file("pay.qsl"), dir.file("pay.qob"), kRoutines));
    listen_fd = nettest::hold_port(&port);
    ASSERT_GE(listen_fd, 0);
    M4BlockSetInt(GetThreadCompno(), "RahaxiBlock", "TerminalType", 7);
    M4BlockSetText(GetThreadCompno(), "RahaxiBlock", "RahaxiServerIP", hstring().copyc("127.0.0.1"));
    M4BlockSetInt(GetThreadCompno(), "RahaxiBlock", "RahaxiServerPort", port);
  }
  void TearDown() override {
    if (host_fd >= 0) close(host_fd);
    close(listen_fd);
    // The link goes with its slot: the next test makes a new one.
    TreatTxQueue(0);
    if (const socket_ref slot = PaymentTerminalSocket(); slot >= 0) {
      ServerLock lock;
      DoCloseSocket(slot);
    }
    // A requested close ends at the network thread's next round, which
    // frees the slot and with it the link: wait for it, or the next test
    // would find this link still standing and never make its own.
    for (int waited = 0; PaymentTerminalSocket() != -1 && waited < 5000; waited += 5)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(PaymentTerminalSocket(), -1);
    UnmapQob(dir.file("pay.qob").c_str());
  }

  // Sends data from the script side; the first send makes the link and
  // the host accepts it.
  void Send(const std::string& data) {
    SendHost2T(exec, PaymentTerminalSocket(), data.data(), int(data.size()));
    if (host_fd >= 0 || PaymentTerminalSocket() < 0) return;
    pollfd p{listen_fd, POLLIN, 0};
    if (poll(&p, 1, 5000) > 0) host_fd = accept(listen_fd, nullptr, nullptr);
  }
  // The next n frames the host receives.
  std::string Received(int n, int ms = 3000) {
    std::string got = held;
    while (std::count(got.begin(), got.end(), '\x03') < n) {
      std::string more = nettest::read_until(host_fd, "\x03", 1, ms);
      if (more.empty()) break;
      got += more;
    }
    // Keep what came after the n-th frame for the next call.
    size_t end = 0;
    for (int i = 0; i < n && end != std::string::npos; i++) end = got.find('\x03', end) + 1;
    held = end == 0 || end > got.size() ? std::string() : got.substr(end);
    return got.substr(0, end == 0 ? got.size() : end);
  }
  // Nothing arrives within ms.
  bool Silent(int ms) { return held.empty() && nettest::read_until(host_fd, "\x03", 1, ms).empty(); }
  void Treat(const std::string& bytes) { TreatHost2TMessage(PaymentTerminalSocket(), bytes.data(), int(bytes.size())); }

  TempFolder dir;
  glExecType* exec = nullptr;
  int listen_fd = -1, host_fd = -1, port = 0;
  std::string held;
};

TEST_F(Host2t, FramesOfANewLinkStartAt999AndEscapeTheirData) {
  Send("AB");
  ASSERT_GE(host_fd, 0);
  const socket_ref slot = PaymentTerminalSocket();
  // The first message of a new link waits for the idle task.
  EXPECT_TRUE(Silent(200));
  EXPECT_EQ(Host2tPending(slot), 1);
  PollHost2t();
  const std::string first = Received(1);
  std::string expected = std::string("\x02" "020200" "000" "999" "0" "000002" "AB");
  ASSERT_EQ(expected.size(), 22u);
  unsigned sum = 0;
  for (unsigned char c : expected) sum ^= c;
  char tail[8];
  std::snprintf(tail, sizeof tail, "%03u\x03", sum);
  EXPECT_EQ(first, expected + tail);

  // The next goes at once, as 000; ETX and DLE in the data are escaped and
  // counted escaped.
  Send(std::string("A\x03" "B\x10", 4));
  EXPECT_EQ(Received(1), HostFrame("000", 0, '0', std::string("A\x10\x12" "B\x10\x10", 6)));
  Send("C");
  EXPECT_EQ(Received(1), HostFrame("000", 1, '0', "C"));
  EXPECT_EQ(Host2tPending(slot), 3);

  // Acknowledgements take the frames off the list.
  Treat(Ack(999, true) + Ack(0, true));
  EXPECT_EQ(Host2tPending(slot), 1);
  Treat(Ack(1, true));
  EXPECT_EQ(Host2tPending(slot), 0);
  EXPECT_TRUE(Silent(100));
}

TEST_F(Host2t, ARefusedFrameIsSentAgainFourTimesThenGivenUp) {
  LogCapture log;
  Send("X");
  PollHost2t();
  const std::string frame = Received(1);
  ASSERT_EQ(frame, HostFrame("000", 999, '0', "X"));
  for (int i = 0; i < 4; i++) {
    Treat(Ack(999, false));
    EXPECT_EQ(Received(1), frame) << "refusal " << i + 1;
  }
  EXPECT_EQ(log.count("failed "), 0);
  Treat(Ack(999, false));
  EXPECT_TRUE(Silent(200));
  EXPECT_EQ(log.count("failed 020200000999"), 1) << log.text();
  EXPECT_EQ(Host2tPending(PaymentTerminalSocket()), 0);
}

TEST_F(Host2t, TheIdleTaskSendsAnUnacknowledgedFrameAgainAfterASecond) {
  Send("P");
  PollHost2t();
  const std::string frame = Received(1);
  Send("Q");
  const std::string second = Received(1);
  // Within the second nothing is sent again.
  TreatIdleTaskQueue();
  EXPECT_TRUE(Silent(300));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // One frame per run, the oldest first. A task that ran late runs again
  // in the same round: that run sends the next frame.
  TreatIdleTaskQueue();
  EXPECT_EQ(Received(1), frame);
  std::string next = Received(1, 150);
  if (next.empty()) {
    PollHost2t();
    next = Received(1);
  }
  EXPECT_EQ(next, second);
  // Sent five times in all: the next round gives it up.
  LogCapture log;
  for (int sends = 2; sends < 5; sends++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1010));
    PollHost2t();
    EXPECT_EQ(Received(1), frame);
  }
  Treat(Ack(0, true));
  PollHost2t();
  EXPECT_EQ(log.count("failed 020200000999"), 1) << log.text();
  EXPECT_EQ(Host2tPending(PaymentTerminalSocket()), 0);
}

// Received frames cut from one stream of bytes.
TEST_F(Host2t, ReceivedFramesAreAnsweredAndHandedToTheScripts) {
  Send("hello");
  PollHost2t();
  (void)Received(1);
  LogCapture log;
  struct Case {
    const char* what;
    std::string bytes;
    std::string answer;   // what the host gets back; empty: nothing
    const char* message;  // what the scripts got; null: nothing
  } cases[] = {
      {"data", HostFrame("000", 42, '0', "OK"), Ack(42, true), "message [OK] 2 75"},
      {"escaped data", HostFrame("000", 43, '0', std::string("a\x10\x12z", 4)), Ack(43, true),
       "] 3 3"},
      {"another code", HostFrame("001", 44, '0', "NO"), "", nullptr},
      {"wants an answer", HostFrame("000", 45, '1', ""), Ack(45, true), nullptr},
      {"unknown type", HostFrame("000", 46, '7', ""), "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = log.count("message [");
    Treat(c.bytes);
    if (c.answer.empty()) EXPECT_TRUE(Silent(150));
    else EXPECT_EQ(Received(1), c.answer);
    EXPECT_EQ(log.count("message ["), before + (c.message ? 1 : 0)) << log.text();
    if (c.message) {
      EXPECT_EQ(log.count(c.message), 1) << log.text();
    }
  }
}

TEST_F(Host2t, BrokenFramesAreRefusedWithTheirSequence) {
  Send("hello");
  PollHost2t();
  (void)Received(1);
  LogCapture log;
  std::string badSum = HostFrame("000", 7, '0', "OK");
  badSum[badSum.size() - 2] = badSum[badSum.size() - 2] == '9' ? '0' : char(badSum[badSum.size() - 2] + 1);
  std::string longLength = HostFrame("000", 8, '0', "OK");
  longLength.replace(14, 6, "000900");  // more than the frame holds
  std::string noStart = HostFrame("000", 9, '0', "OK");
  noStart[0] = 'x';
  std::string shortFrame = std::string("\x02" "020200000010") + "\x03";
  for (const auto& [bytes, sequence] : {std::pair{badSum, 7}, {longLength, 8}, {noStart, 9}, {shortFrame, 10}}) {
    Treat(bytes);
    EXPECT_EQ(Received(1), Ack(sequence, false)) << bytes;
  }
  EXPECT_EQ(log.count("message ["), 0);
}

TEST_F(Host2t, FramesAreCutWhereverTheReadsEnd) {
  Send("hello");
  PollHost2t();
  (void)Received(1);
  LogCapture log;
  // Two frames in one read: both handled.
  Treat(HostFrame("000", 1, '0', "one") + HostFrame("000", 2, '0', "two"));
  EXPECT_EQ(Received(2), Ack(1, true) + Ack(2, true));
  // Half a frame waits for its rest.
  const std::string third = HostFrame("000", 3, '0', "three");
  Treat(third.substr(0, 12));
  EXPECT_TRUE(Silent(150));
  EXPECT_EQ(log.count("message [three]"), 0);
  Treat(third.substr(12));
  EXPECT_EQ(Received(1), Ack(3, true));
  EXPECT_EQ(log.count("message [one]") + log.count("message [two]") + log.count("message [three]"), 3) << log.text();

  // Through the socket layer and the received-message dispatch.
  nettest::send_all(host_fd, HostFrame("000", 4, '0', "four"));
  for (int i = 0; i < 300 && log.count("message [four]") == 0; i++) {
    TreatTxQueue(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(log.count("message [four]"), 1);
  EXPECT_EQ(Received(1), Ack(4, true));
}

TEST_F(Host2t, TooManyBytesWithoutAFrameCloseTheLink) {
  Send("hello");
  ASSERT_GE(host_fd, 0);
  LogCapture log;
  const socket_ref slot = PaymentTerminalSocket();
  Treat(std::string(40000, 'x'));
  EXPECT_EQ(Host2tPending(slot), 1);
  Treat(std::string(40000, 'x'));
  EXPECT_EQ(log.count("without a whole frame; dropped and closed"), 1) << log.text();
  EXPECT_TRUE(nettest::closed_within(host_fd, 3000));
}

// Whatever path frees the slot (here the shutdown's, which does not come
// through the close), the link, its frames and its pool go with it.
TEST_F(Host2t, FreeingTheSlotDirectlyForgetsTheLink) {
  Send("AB");
  ASSERT_GE(host_fd, 0);
  const socket_ref slot = PaymentTerminalSocket();
  ASSERT_GE(slot, 0);
  EXPECT_EQ(Host2tPending(slot), 1);
  {
    ServerLock lock;
    FreeSocket(slot);
  }
  EXPECT_EQ(PaymentTerminalSocket(), -1);
  EXPECT_EQ(Host2tPending(slot), -1);  // no link left on the slot
}

TEST(Host2tLink, AHostThatCannotBeReachedIsLoggedAndNothingIsSent) {
  nettest::start_layer();
  glExecType* exec = GetThreadExec();
  if (!exec) exec = NewExecp();
  int port = 0;
  const int fd = nettest::hold_port(&port);
  close(fd);  // nobody listens there now
  M4BlockSetInt(GetThreadCompno(), "RahaxiBlock", "TerminalType", 7);
  M4BlockSetText(GetThreadCompno(), "RahaxiBlock", "RahaxiServerIP", hstring().copyc("127.0.0.1"));
  M4BlockSetInt(GetThreadCompno(), "RahaxiBlock", "RahaxiServerPort", port);
  LogCapture log;
  SendHost2T(exec, PaymentTerminalSocket(), "AB", 2);
  EXPECT_EQ(PaymentTerminalSocket(), -1);
  EXPECT_EQ(log.count("Payment host 127.0.0.1 port " + std::to_string(port) + " could not be reached"), 1)
      << log.text();
  // Another terminal type makes no link and tries nothing.
  M4BlockSetInt(GetThreadCompno(), "RahaxiBlock", "TerminalType", 3);
  SendHost2T(exec, PaymentTerminalSocket(), "AB", 2);
  EXPECT_EQ(log.count("could not be reached"), 1);
}

}  // namespace
