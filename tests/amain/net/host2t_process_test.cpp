// The payment-host link of the tarno binary: a script stores the link's
// settings and sends with SendBambora; a fake host on 127.0.0.1 checks the
// frame, acknowledges it and answers with a data frame, which the script
// routine "BamboraTreatMessage" receives.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "amain/net/netfixture.h"
#include "testenv.h"

namespace {

std::string Frame(int sequence, char type, const std::string& data) {
  char head[32];
  std::snprintf(head, sizeof head, "\x02" "020200000%03d%c%06d", sequence, type, int(data.size()));
  std::string frame = std::string(head) + data;
  unsigned sum = 0;
  for (unsigned char c : frame) sum ^= c;
  char tail[8];
  std::snprintf(tail, sizeof tail, "%03u\x03", sum);
  return frame + tail;
}

constexpr const char kDataDef[] =
    "BlockBegin(RahaxiBlock, -, \"rahaxi\");\n"
    "RecordField(TerminalType, 10, 0, \"\");\n"
    "RecordField(RahaxiServerIP, 1, 60, \"\");\n"
    "RecordField(RahaxiServerPort, 5, 0, \"\");\n"
    "EndBlock;\n"
    "SOURCEFILE(\"qsl\", 0);\n";

constexpr const char kSource[] =
    "GLOBAL PROCEDURE BamboraTreatMessage(AREA a) BEGIN\n"
    "  LogTextToFile(\"pay.log\", \"got \" & AreaToString(a));\n"
    "END;\n"
    "GLOBAL UPDATING PROCEDURE PayRun(STRING port) BEGIN\n"
    "  RECORD RahaxiBlock rb;\n"
    "  AREA a;\n"
    "  BLOCKLOAD(rb);\n"
    "  rb.TerminalType = 7;\n"
    "  rb.RahaxiServerIP = \"127.0.0.1\";\n"
    "  rb.RahaxiServerPort = STRINGTOLONGINT(port);\n"
    "  BLOCKSTORE(rb);\n"
    "  ADDTEXTTOAREA(\"AB\", a);\n"
    "  SendBambora(a);\n"
    "  LogTextToFile(\"pay.log\", \"sent\");\n"
    "  SLEEP(4);\n"
    "END;\n";

TEST(Host2tProcess, AScriptSendsAndReceivesThroughTheLink) {
  TempFolder dir;
  ASSERT_EQ(mkdir(dir.file("qslcust").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("qsl").c_str(), 0755), 0);
  std::ofstream(dir.file("qslcust/datadef.qsl"), std::ios::binary) << kDataDef;
  std::ofstream(dir.file("qsl/pay.qsl"), std::ios::binary) << kSource;
  int port = 0;
  const int listen_fd = nettest::hold_port(&port);
  ASSERT_GE(listen_fd, 0);

  // The fake host: takes the first frame, acknowledges it and sends one
  // data frame; then reads what comes back until the program ends.
  std::string first, after;
  std::thread host([&] {
    pollfd p{listen_fd, POLLIN, 0};
    if (poll(&p, 1, 25000) <= 0) return;
    const int fd = accept(listen_fd, nullptr, nullptr);
    if (fd < 0) return;
    first = nettest::read_until(fd, "\x03", 1, 10000);
    nettest::send_all(fd, Frame(999, '2', "") + Frame(5, '0', "PAID"));
    after = nettest::read_until(fd, "\x03", 1, 10000);
    close(fd);
  });
  RunResult run = RunTarno(dir.path(), {"--workdir", dir.path(), "--noemail", "--autoqsl", "PayRun",
                                        "--qslparameters", "1", std::to_string(port)});
  host.join();
  close(listen_fd);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 0) << run.err << ReadWholeFile(dir.file("tarno.log"));
  EXPECT_EQ(first, Frame(999, '0', "AB"));
  EXPECT_EQ(after, Frame(5, '2', ""));
  const std::string log = ReadWholeFile(dir.file("pay.log"));
  EXPECT_NE(log.find("sent"), std::string::npos) << log;
  EXPECT_NE(log.find("got PAID"), std::string::npos) << log << ReadWholeFile(dir.file("tarno.log"));
}

}  // namespace
