// Two processes on 127.0.0.1: a server started as "tarno --server --port
// P" on a folder whose data definition declares the test register, and
// this test program as its client, storing and reading records through
// the records layer's client path over a real socket.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>
#include <string>

#include "amain/net/netfixture.h"
#include "amain/records/dbfixture.h"
#include "amain/server/serverfixture.h"
#include "engine/d4index.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "testenv.h"
#include "wire/c4outstanding.h"
#include "wire/c4request.h"

using namespace dbfixture;

namespace {

// The register as both sides declare it: the server in its data
// definition, this client in its own dictionary.
constexpr const char kDataDef[] =
    "RecordBegin(\"RtVc\", \"-\", \"rtvc\");\n"
    "RecordField(\"SerNr\", 5, 0, \"\");\n"
    "RecordField(\"Name\", 1, 40, \"\");\n"
    "RecordField(\"Comment\", 1, 60, \"\");\n"
    "MainKeyBegin(\"SerNr\", 0);\n"
    "KeySegment(\"SerNr\");\n"
    "EndRecord;\n";

class TwoProcesses : public D4Test {
 protected:
  FileDesc2* rt = nullptr;
  void SetUp() override {
    D4Test::SetUp();
    ResetDataDictionary();
    ClearNativeHooks();
    Declare({{RecordBegin, "RtVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Name", M4Str, 40},
             {RecordField, "Comment", M4Str, 60}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    rt = NameToVc(ggp, "RtVc");
    ASSERT_NE(rt, nullptr);
    D4DBInit(4'000'000);
    Create();
    ASSERT_NO_FATAL_FAILURE(servertest::PrepareServerFolderAndClient(server_, kDataDef, &port_));
  }
  void TearDown() override {
    SetReconnect(false);
    if (ClientServerSocket() >= 0) CloseSocketNowFn(ClientServerSocket(), "test end");
    SetClientServerSocket(-1, 0);
    nettest::drain_events();
    SetM4Transport(nullptr);
    SetThreadCompno(1);
    SetCompanyProgMode(2, 0);
    SetAllFideToClosed();
    D4Test::TearDown();
    ResetDataDictionary();
  }
  std::unique_ptr<TarnoProcess> StartServer() {
    // A fresh log: the line waited for is the new run's. The client
    // compiles script files of its own that the server never loaded, so
    // the server's script check is off.
    std::rename(server_.file("tarno.log").c_str(), server_.file("tarno.log.old").c_str());
    auto server = std::make_unique<TarnoProcess>(
        server_.path(), std::vector<std::string>{"--workdir", server_.path(), "--server", "--port",
                                                 std::to_string(port_), "--disable-qobcheck"});
    const std::string listening = "Listening on port: " + std::to_string(port_);
    EXPECT_TRUE(server->WaitForText(server_.file("tarno.log"), listening, 20000)) << server->Err();
    return server;
  }
  void Fill(Rec& r, int n) {
    r.l("SerNr") = n;
    r.set("Name", "Record " + std::to_string(n));
    r.set("Comment", std::string(size_t(n % 50), 'c'));
  }
  bool Read(int n, std::string* name, std::string* comment) {
    Rec r(rt);
    r.l("SerNr") = n;
    const bool found = m4_ReadFirstLPMain(rt, r.p(), 1, kIxExact, nullptr, nullptr);
    if (found) {
      EXPECT_EQ(r.l("SerNr"), n);
      *name = r.str("Name");
      *comment = r.str("Comment");
    }
    return found;
  }
  TempFolder server_;
  int port_ = 0;
};

TEST_F(TwoProcesses, AClientStoresAndReadsRecordsAtARealServer) {
  auto server = StartServer();
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  for (int i = 1; i <= 100; i++) {
    Rec r(rt);
    Fill(r, i);
    int32_t id = -1;
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(rt, r.p(), &id, &error, -1)) << i;
    EXPECT_EQ(error, 0) << i;
  }
  for (int i = 1; i <= 100; i++) {
    std::string name, comment;
    ASSERT_TRUE(Read(i, &name, &comment)) << i << ReadWholeFile(server_.file("tarno.log"));
    EXPECT_EQ(name, "Record " + std::to_string(i));
    EXPECT_EQ(comment, std::string(size_t(i % 50), 'c'));
  }
  // A missing key is not found, never a blank found record.
  std::string name = "untouched", comment;
  EXPECT_FALSE(Read(4711, &name, &comment));
  EXPECT_EQ(name, "untouched");

  // The server is killed: the next read fails, logged.
  EXPECT_NE(server->Stop(SIGKILL), -2);
  server.reset();
  EXPECT_FALSE(Read(1, &name, &comment));
  EXPECT_EQ(name, "untouched");

  // Restarted, with reconnection on: the client connects, registers and
  // reads again what the first run stored.
  server = StartServer();
  SetReconnect(true);
  ASSERT_TRUE(Read(7, &name, &comment));
  EXPECT_EQ(name, "Record 7");
  server->Stop(SIGTERM);
}

// The client as a tarno process: --autoserver, --autouser and --autoqsl
// select company 1 at the server with login and run a script that reads
// the records stored there by main key.
TEST_F(TwoProcesses, AScriptRunAsAClientProcessReadsTheServersRecords) {
  auto server = StartServer();
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  for (int i = 1; i <= 100; i++) {
    Rec r(rt);
    Fill(r, i);
    int32_t id = -1;
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(rt, r.p(), &id, &error, -1)) << i;
  }
  TempFolder client;
  ASSERT_EQ(mkdir(client.file("qslcust").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(client.file("qsl").c_str(), 0755), 0);
  std::ofstream(client.file("qslcust/datadef.qsl"), std::ios::binary) << kDataDef << "SOURCEFILE(\"qsl\", 0);\n";
  std::ofstream(client.file("qsl/rtclient.qsl"), std::ios::binary)
      << ReadWholeFile(std::string(TARNO_SOURCE_DIR) + "/qsl/selftest/rtclient.qsl");
  RunResult run = RunTarno(client.path(), {"--workdir", client.path(), "--autoserver", "127.0.0.1", "--autoport",
                                           std::to_string(port_), "--autouser", "U", "--autocompany", "1",
                                           "--autoqsl", "RtClientRead", "--qslparameters", "1", "out.log"});
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 0) << run.err << ReadWholeFile(client.file("tarno.log"));
  // Each line of the script's file ends in what it read, in order.
  std::vector<std::string> expected;
  for (int i = 1; i <= 100; i++) expected.push_back(std::to_string(i) + " Record " + std::to_string(i));
  expected.push_back("4711 not found");
  std::istringstream lines(ReadWholeFile(client.file("out.log")));
  std::string line;
  size_t at = 0;
  for (; std::getline(lines, line); at++) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    ASSERT_LT(at, expected.size()) << line;
    EXPECT_TRUE(line.size() >= expected[at].size() &&
                line.compare(line.size() - expected[at].size(), std::string::npos, expected[at]) == 0)
        << line << " should end in " << expected[at];
  }
  EXPECT_EQ(at, expected.size()) << ReadWholeFile(client.file("tarno.log"));

  // Without its server the run ends with a failure, logged.
  EXPECT_NE(server->Stop(SIGKILL), -2);
  server.reset();
  run = RunTarno(client.path(), {"--workdir", client.path(), "--autoserver", "127.0.0.1", "--autoport",
                                 std::to_string(port_), "--autouser", "U", "--autoqsl", "RtClientRead",
                                 "--qslparameters", "1", "out2.log"});
  ASSERT_FALSE(run.timedOut);
  EXPECT_NE(run.status, 0);
  EXPECT_NE(ReadWholeFile(client.file("tarno.log")).find("Failed to auto-connect to server, exiting"),
            std::string::npos);
}

}  // namespace
