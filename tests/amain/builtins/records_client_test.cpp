// The records self-test in a client company: a tarno server serves the
// self-test's registers, and a second tarno with --autoserver runs
// RecordsSelfTest in its company 1. Every read, loop, write and block goes
// to the server, and the run writes the same lines as a local one. After
// the server restarts, a client in a fresh folder (an empty database of
// its own) reads the same records back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "amain/builtins/recordsout.h"
#include "amain/server/serverfixture.h"
#include "runfiles.h"
#include "testenv.h"

namespace {

const char* RecordsDataDef() {
  static const std::string text = SelfTestSource("recordsdef.qsl");
  return text.c_str();
}

class RecordsClient : public servertest::ServerProcessTest {
 protected:
  RecordsClient() : ServerProcessTest(RecordsDataDef()) {}
  // A folder with the self-test's data definition and unit.
  static void PrepareFolder(const TempFolder& folder) {
    mkdir(folder.file("qslcust").c_str(), 0755);
    mkdir(folder.file("qsl").c_str(), 0755);
    std::ofstream(folder.file("qslcust/datadef.qsl"), std::ios::binary) << RecordsDataDef();
    std::ofstream(folder.file("qsl/records.qsl"), std::ios::binary) << SelfTestSource("records.qsl");
  }
  // Runs the routine in company 1 of the server; the exit status.
  int RunClient(const TempFolder& folder, const char* routine, const char* logName) {
    TarnoProcess client(folder.path(), {"--workdir", folder.path(), "--autoserver", "127.0.0.1", "--autoport",
                                        std::to_string(port_), "--autouser", "U", "--autocompany", "1", "--autoqsl",
                                        routine, "--qslparameters", "1", logName});
    const int status = client.Wait(180000);
    EXPECT_EQ(status, 0) << client.Err() << ReadWholeFile(folder.file("tarno.log"));
    return status;
  }
};

TEST_F(RecordsClient, TheSelfTestInAClientCompanyWritesTheLocalRunsLines) {
  ASSERT_FALSE(std::string(RecordsDataDef()).empty());
  PrepareFolder(server_);
  auto server = StartServer();

  TempFolder client;
  PrepareFolder(client);
  ASSERT_EQ(RunClient(client, "RecordsSelfTest", "out.log"), 0);
  const std::string log = ReadWholeFile(client.file("tarno.log"));
  EXPECT_EQ(Count(log, "Records self-test passed"), 1) << log << ReadWholeFile(server_.file("tarno.log"));
  EXPECT_EQ(Count(log, "has no body"), 0) << log;
  EXPECT_EQ(Count(log, "no usable reply"), 0) << log;
  recordsout::ExpectLines(client.file("out.log"), recordsout::Expected());

  // The records are the server's: after its restart a client whose own
  // database never held them reads them all.
  EXPECT_EQ(server->Stop(SIGINT, 20000), 0) << server->Err();
  server = StartServer();
  TempFolder fresh;
  PrepareFolder(fresh);
  ASSERT_EQ(RunClient(fresh, "RecordsVerify", "verify.log"), 0);
  EXPECT_EQ(Count(ReadWholeFile(fresh.file("tarno.log")), "Records verify passed"), 1)
      << ReadWholeFile(fresh.file("tarno.log"));
  recordsout::ExpectLines(fresh.file("verify.log"), recordsout::Expected(5));
  server->Stop(SIGTERM);
}

}  // namespace
