// What a server does with hostile input outside the client/server frames:
// handset and poll-channel lines, report-object streams and names, and a
// full socket table.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "amain/net/netfixture.h"
#include "base/hstring.h"
#include "net/s4events.h"
#include "net/s4listen.h"
#include "net/s4received.h"
#include "net/s4streams.h"
#include "output/r4repobj.h"
#include "testenv.h"
#include "wire/c4events.h"
#include "wire/c4reportobj.h"

namespace {

bool HostilePump(const std::function<bool()>& done, int ms) {
  const int64_t until = nettest::now_ms() + ms;
  while (nettest::now_ms() < until) {
    TreatTxQueue(0);
    if (done()) return true;
    usleep(2000);
  }
  return done();
}

// Sends the line and pumps until the peer's answer or close: the bytes
// read, and whether the connection was closed.
std::pair<std::string, bool> Exchange(int kind, const std::string& line) {
  nettest::Listener listener(kind);
  EXPECT_TRUE(listener.ok());
  int fd = nettest::connect_to(listener.port());
  nettest::send_all(fd, line);
  std::string got;
  bool closed = false;
  HostilePump([&] {
    char buffer[64];
    ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) got.append(buffer, size_t(n));
    if (n == 0) closed = true;
    return closed;
  }, 700);
  close(fd);
  return {got, closed};
}

class Hostile : public ::testing::Test {
 protected:
  void SetUp() override {
    nettest::start_layer();
    nettest::drain_events();
  }
  void TearDown() override { nettest::drain_events(); }
};

TEST_F(Hostile, HandsetCommandsThatActOnALoginAreRefusedWhileKeepAliveIsAnswered) {
  struct Case {
    const char* line;
    const char* answer;
    bool closed;
  };
  const Case cases[] = {
      {"K\r\n\r\n", "K\n", false},
      {"A 1 Smith;555\r\n\r\n", "", true},
      {"P 0\r\n\r\n", "", true},
      {"V 1 text\r\n\r\n", "", true},
      {"T A 3\r\n\r\n", "", true},
      {"X anything\r\n\r\n", "", true},
  };
  for (const Case& c : cases) {
    const int refused = GetReceivedCounts().refusedLines;
    auto [got, closed] = Exchange(s_kshmini, c.line);
    EXPECT_EQ(got, c.answer) << c.line;
    EXPECT_EQ(closed, c.closed) << c.line;
    EXPECT_EQ(GetReceivedCounts().refusedLines, refused + (c.closed ? 1 : 0)) << c.line;
  }
}

// The poll channel runs over TLS; its lines are handed to the main thread
// as any message is.
TEST_F(Hostile, PollIdsWithoutAKnownNodeAreRefused) {
  struct Case {
    const char* line;
    bool refused;
  };
  const Case cases[] = {
      {"pollid abc\r\n\r\n", true},
      {"pollid2 abc\r\n\r\n", true},
      {"bogus\r\n\r\n", true},
      {"keepalive\r\n\r\n", false},
  };
  for (const Case& c : cases) {
    socket_ref ref = DoFindUnusedStream(false);
    ASSERT_GE(ref, 0);
    {
      ServerLock lock;
      SetSocketUse(ref, s_web_poll);
    }
    const int refused = GetReceivedCounts().refusedLines;
    const int n = int(std::strlen(c.line));
    void* data = m4malloc(n);
    std::memcpy(data, c.line, size_t(n));
    TimingData timing{};
    TreatReceivedMessage(data, ref, &timing);
    EXPECT_EQ(GetReceivedCounts().refusedLines, refused + (c.refused ? 1 : 0)) << c.line;
    ServerLock lock;
    const m4socket& s = g_net.socketTable[ref];
    EXPECT_EQ(s.use == s_unused || s.dead_line != -1 || s.state >= 6, c.refused) << c.line;
    ClearSocket(ref);
  }
}

// Streams play their chunks as they arrive, one stream after the other
// in the order they began: a later stream waits while an earlier one has
// not ended, even when its own chunks are all there.
TEST(ReportObjects, StreamsPlayAsTheyArriveInTheOrderTheyBeganAndAClosedSocketDropsItsOwn) {
  const int64_t chunks = RepObjChunksTaken();
  // Each chunk is one harmless item (69, a destructive job's end): a
  // chunk that does not read would cancel its stream.
  const char* item = "\0E";
  GotRepObj(5, 1, 9, item, 2, 1);
  GotRepObj(5, 2, 9, item, 2, 3);
  GotRepObj(6, 1, 9, item, 2, 1);
  EXPECT_EQ(ReportQueueEntries(), 3);
  // The first stream's chunk plays before its end has come.
  EXPECT_TRUE(ReportChunkReady());
  EXPECT_TRUE(CheckROqh());
  EXPECT_EQ(RepObjChunksTaken(), chunks + 1);
  // The second stream is complete but waits for the first.
  EXPECT_FALSE(ReportChunkReady());
  EXPECT_TRUE(CheckROqh());
  EXPECT_EQ(RepObjChunksTaken(), chunks + 1);
  EXPECT_EQ(ReportQueueEntries(), 3);
  GotRepObj(5, 1, 9, item, 2, 1);
  GotRepObj(5, 1, 9, item, 2, 3);
  while (CheckROqh() && ReportQueueEntries() > 1) {
  }
  EXPECT_EQ(RepObjChunksTaken(), chunks + 4);
  EXPECT_EQ(ReportQueueEntries(), 1);
  DropReportStreamsOfSocket(6);
  EXPECT_EQ(ReportQueueEntries(), 0);
  // A cancelled stream plays nothing and holds no later stream back.
  GotRepObj(5, 3, 9, item, 2, 1);
  GotRepObj(5, 4, 9, item, 2, 3);
  CancelROqhPos(99);  // past the end: nothing
  CancelROqhPos(0);
  EXPECT_TRUE(ReportChunkReady());
  while (CheckROqh() && ReportQueueEntries() > 1) {
  }
  EXPECT_EQ(RepObjChunksTaken(), chunks + 5);
  GotRepObj(5, 3, 9, item, 2, 3);
  while (CheckROqh() && ReportQueueEntries() > 0) {
  }
  EXPECT_EQ(RepObjChunksTaken(), chunks + 5);  // the cancelled stream ran nothing
  EXPECT_EQ(ReportQueueBytes(), 0);
  // A chunk that does not read cancels its stream: the next one never runs.
  GotRepObj(8, 1, 9, "bb", 2, 1);
  GotRepObj(8, 1, 9, item, 2, 3);
  while (CheckROqh() && ReportQueueEntries() > 0) {
  }
  EXPECT_EQ(RepObjChunksTaken(), chunks + 6);
  EXPECT_EQ(ReportQueueBytes(), 0);
  SetThreadRepCancel(0);
}

TEST(ReportObjects, AStreamOverTheByteCapIsCancelled) {
  SetReportQueueByteCap(100);
  const int64_t chunks = RepObjChunksTaken();
  std::string big(60, 'x');
  GotRepObj(7, 0, 0, big.data(), 60, 1);
  GotRepObj(7, 0, 0, big.data(), 60, 1);  // over the cap
  GotRepObj(7, 0, 0, big.data(), 60, 3);
  EXPECT_EQ(ReportQueueBytes(), 0);
  while (CheckROqh() && ReportQueueEntries() > 0) {
  }
  EXPECT_EQ(RepObjChunksTaken(), chunks);
  SetReportQueueByteCap(0);
}

TEST(ReportObjects, FileNamesStayInsideTmpAndAThirdRunReplacesTheFinishedFile) {
  struct Case {
    const char* repname;
    const char* file;
  };
  const Case cases[] = {
      {"Sales List", "Sales List"}, {"../x", "_._x"}, {"/etc/passwd", "_etc_passwd"},
      {".hidden", "_hidden"},       {"", "report"},   {"a\\b:c*d", "a_b_c_d"},
  };
  for (const Case& c : cases) EXPECT_EQ(SafeReportFileName(c.repname), c.file) << c.repname;
  EXPECT_EQ(SafeReportFileName(std::string(100, 'r').c_str()).size(), 60u);

  TempFolder folder;
  for (int run = 0; run < 3; run++) {
    const std::string chunk = "run" + std::to_string(run);
    ASSERT_TRUE(ReportObjToFile(folder.path(), "../x", chunk.data(), int(chunk.size()), false, "H"));
    ASSERT_TRUE(ReportObjToFile(folder.path(), "../x", "!", 1, true, "H"));
    // Header block (1, length 1, "H"), then this run's chunks only.
    std::string want("\0\0\0\1\0\0\0\1H", 9);
    EXPECT_EQ(ReadWholeFile(folder.file("tmp/_._x.obj")), want + chunk + "!") << run;
  }
  struct stat st;
  EXPECT_NE(stat((folder.path() + "/x.obj").c_str(), &st), 0);
  EXPECT_NE(stat(folder.file("tmp/tmp__._x.obj").c_str(), &st), 0);
  // A link in place of the working file is never followed.
  ASSERT_EQ(symlink("/tmp/should-not-be-written", folder.file("tmp/tmp_y.obj").c_str()), 0);
  EXPECT_FALSE(ReportObjToFile(folder.path(), "y", "z", 1, false));
  EXPECT_NE(stat("/tmp/should-not-be-written", &st), 0);
}

TEST_F(Hostile, AFullSocketTableRefusesNewStreamsWithoutStopping) {
  std::vector<socket_ref> taken;
  for (;;) {
    socket_ref ref = DoFindUnusedStream(false);
    if (ref < 0) break;
    taken.push_back(ref);
  }
  // Far more than ten failures within 30 seconds: each is refused, the
  // program goes on.
  for (int i = 0; i < 12; i++) EXPECT_EQ(FindUnusedStream(false), -1);
  ServerLock lock;
  for (socket_ref ref : taken) SetSocketUse(ref, s_unused);
}

TEST_F(Hostile, RawSendsCutLinesAndNeverReportNoSocketAsSent) {
  EXPECT_FALSE(SendData2("x", 1, -1));
  unsigned char empty[1] = {0};
  EXPECT_FALSE(SendPStr(-1, empty));
  EXPECT_FALSE(SendHStr(-1, hstring()));
  EXPECT_FALSE(SendEnd(-1));

  int server = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
  socklen_t len = sizeof in;
  getsockname(server, reinterpret_cast<sockaddr*>(&in), &len);
  listen(server, 1);
  hstring host;
  host.copyc("127.0.0.1");
  socket_ref ref = OpenConnection(host, ntohs(in.sin_port), false, s_opentcp, 2);
  ASSERT_GE(ref, 0);
  int peer = accept(server, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  unsigned char long_text[256];
  long_text[0] = 255;
  std::memset(long_text + 1, 'p', 255);
  EXPECT_TRUE(SendPStr(ref, long_text));
  EXPECT_TRUE(SendHStr(ref, hstring()));
  EXPECT_TRUE(SendEnd(ref));
  std::string got;
  const int64_t until = nettest::now_ms() + 3000;
  while (nettest::now_ms() < until) {
    char buffer[512];
    ssize_t n = recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) got.append(buffer, size_t(n));
    if (n == 0 || got.size() >= 253 + 6) break;
    usleep(2000);
  }
  EXPECT_EQ(got, std::string(253, 'p') + "\r\n" + "\r\n" + "\n\n");
  close(peer);
  close(server);
  CloseSocketNowFn(ref, "test end");
  const unsigned char bytes[4] = {0, 0, 1, 2};
  EXPECT_EQ(N4GetLong(bytes, false), 258);
}

}  // namespace
