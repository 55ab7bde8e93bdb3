// The payment-terminal and lock links: the NT7000 frame as the terminal
// expects it, the checks on its replies, and the answers of the sends when
// no link can be opened.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "amain/client/servertest.h"
#include "amain/net/netfixture.h"
#include "phone/p4devlinks.h"
#include "testenv.h"

namespace devlinks_test {

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) out += std::string(out.empty() ? "" : " ") + digits[c >> 4] + digits[c & 15];
  return out;
}

TEST(DeviceLinks, Nt7000FramesAreByteExactAndBounded) {
  const unsigned char data[] = {0xAA, 0xBB, 0xCC, 0xDD};
  EXPECT_EQ(Hex(Nt7000Frame(1, data, 4)), "87 CD 00 08 00 04 00 01 AA BB CC DD");
  EXPECT_EQ(Hex(Nt7000Frame(5, nullptr, 0)), "87 CD 00 08 00 00 00 05");
  const std::string big(65536, 'x');
  EXPECT_EQ(Nt7000Frame(1, big.data(), big.size()), "");
  EXPECT_EQ(Nt7000Frame(1, big.data(), 65535).size(), 65535u + 8);
  LogCapture log;
  EXPECT_FALSE(SendNT7000(big.data(), big.size()));
  EXPECT_NE(log.text().find("NT7000 frame refused: 65536 data bytes"), std::string::npos);
}

TEST(DeviceLinks, ShortTerminalRepliesAreTracedNotRead) {
  LogCapture log;
  struct Case {
    std::vector<unsigned char> frame;
    const char* logged;
  };
  const std::vector<Case> cases = {
      {{0x87, 0xCD, 0, 8, 0}, "shorter than its header"},
      // A data reply (00 73) of 4 bytes whose header claims 20.
      {{0x87, 0xCD, 0, 8, 0, 20, 0, 1, 0x00, 0x73, 1, 2}, "with 4 data bytes, fewer than 20"},
      {{0x12, 0x34, 0, 8, 0, 0, 0, 3}, "Bad NT7000 key 1234"},
  };
  for (const Case& c : cases) {
    TreatNt7000Frame(-1, c.frame.data(), c.frame.size());
    EXPECT_NE(log.text().find(c.logged), std::string::npos) << c.logged << "\n" << log.text();
  }
}

TEST(DeviceLinks, UnconfiguredLinksSendNothing) {
  const unsigned char data[] = {1, 2, 3};
  EXPECT_EQ(SendTESAHT28(data, 3), 25920);
  EXPECT_EQ(SendPosnet("", 0, 1, data, 3), 0);
}

// SENDTOPOSNET's bytes reach the device unframed, on a link opened to the
// host and port the script names.
TEST(DeviceLinks, PosnetBytesReachAPeerOnLoopback) {
  nettest::start_layer();
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  ASSERT_EQ(listen(listener, 1), 0);
  const unsigned char data[] = {0x02, 'P', 'A', 'Y', 0x03};
  EXPECT_EQ(SendPosnet("127.0.0.1", ntohs(a.sin_port), 5, data, sizeof data), 0);
  pollfd p{listener, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  const int peer = accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  std::string got;
  while (got.size() < sizeof data) {
    pollfd q{peer, POLLIN, 0};
    if (poll(&q, 1, 10000) != 1) break;
    char buffer[64];
    const ssize_t n = recv(peer, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, size_t(n));
  }
  EXPECT_EQ(got, std::string(reinterpret_cast<const char*>(data), sizeof data));
  close(peer);
  close(listener);
  nettest::drain_events();
}

// The built-ins through the program, as a script writer tries them: the
// area reaches a Posnet peer unframed, the unconfigured lock answers 25920
// and the chat built-ins answer for a chat that does not exist.
constexpr const char kDevicesQsl[] =
    "GLOBAL PROCEDURE TryDevices(STRING port) BEGIN\n"
    "  AREA a;\n"
    "  ADDTEXTTOAREA(\"PAY 100\", a);\n"
    "  LogTextToFile(\"devices.log\", \"posnet \" & SENDTOPOSNET(\"127.0.0.1\", STRINGTOLONGINT(port), 7, a));\n"
    "  LogTextToFile(\"devices.log\", \"lock \" & SENDTESAHT28(a));\n"
    "  LogTextToFile(\"devices.log\", \"rows \" & CHATTEXTROWCNT(999));\n"
    "  LogTextToFile(\"devices.log\", \"text [\" & CHATGETTHETEXT(999, 0) & \"] [\" & CHATGETUSRTEXT(999, 0) & \"]\");\n"
    "  IF USERONLINE(\"nobody\") BEGIN LogTextToFile(\"devices.log\", \"online\"); END;\n"
    "END;\n";

TEST(DeviceLinks, TheBuiltInsThroughTheProgram) {
  TempFolder folder;
  ASSERT_EQ(mkdir(folder.file("qslcust").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(folder.file("qsl").c_str(), 0755), 0);
  std::ofstream(folder.file("qslcust/datadef.qsl"), std::ios::binary) << "SOURCEFILE(\"qsl\", 0);\n";
  std::ofstream(folder.file("qsl/devices.qsl"), std::ios::binary) << kDevicesQsl;
  int port = 0;
  const int listener = servertest::ListenOnLoopback(1, &port);
  ASSERT_GT(port, 0);
  RunResult run = RunTarno(folder.path(), {"--workdir", folder.path(), "--autoqsl", "TryDevices", "--qslparameters",
                                           "1", std::to_string(port)});
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 0) << run.err << ReadWholeFile(folder.file("tarno.log"));
  const std::string lines = ReadWholeFile(folder.file("devices.log"));
  for (const char* line : {" posnet 0\r\n", " lock 25920\r\n", " rows 0\r\n", " text [] []\r\n"})
    EXPECT_NE(lines.find(line), std::string::npos) << line << lines << ReadWholeFile(folder.file("tarno.log"));
  EXPECT_EQ(lines.find("online"), std::string::npos);
  // The connection waits in the backlog with the bytes the program sent.
  pollfd p{listener, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  const int peer = accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  std::string got;
  char buffer[64];
  for (ssize_t n; (n = recv(peer, buffer, sizeof buffer, 0)) > 0;) got.append(buffer, size_t(n));
  EXPECT_EQ(got, "PAY 100");
  close(peer);
  close(listener);
}

}  // namespace devlinks_test
