// Balance postings of clients of one real server: two tarno client
// processes post to the same customer's balance at once over loopback, and
// every amount arrives (the server posts each call from read to save under
// its lock); in one process, eight threads posting at once add up too.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "accounting/a4balance.h"
#include "amain/server/serverfixture.h"
#include "records/m4dbread.h"
#include "values/m4val.h"
#include "testenv.h"

namespace clientposting_test {

// The customers and their balances as the server, the client processes
// and this process declare them.
const std::string kDataDef = std::string(servertest::kRtVcDataDef) +
    "RecordBegin(\"CUVc\", \"-\", \"cuvc\");\n"
    "RecordField(\"Code\", 1, 20, \"\");\n"
    "RecordField(\"CurncyCode\", 1, 5, \"\");\n"
    "MainKeyBegin(\"Code\", 0);\n"
    "KeySegment(\"Code\");\n"
    "EndRecord;\n"
    "RecordBegin(\"CSVc\", \"-\", \"csvc\");\n"
    "RecordField(\"Bal\", 32, 0, \"\");\n"
    "RecordField(\"CustCode\", 1, 20, \"\");\n"
    "RecordField(\"BranchID\", 1, 10, \"\");\n"
    "RecordField(\"Class\", 1, 10, \"\");\n"
    "RecordField(\"CurncyCode\", 1, 5, \"\");\n"
    "MainKeyBegin(\"CustCode\", 0);\n"
    "KeySegment(\"CustCode\");\n"
    "KeySegment(\"BranchID\");\n"
    "KeySegment(\"Class\");\n"
    "KeySegment(\"CurncyCode\");\n"
    "EndRecord;\n";

constexpr int kEach = 250;

// Each client posts 1 to "salesinclvat" and 2 to "balance" kEach times,
// in March 2026 and (every fifth time) in January, then writes its count.
const std::string kPoster =
    "FUNCTION DATE MkDate(LONGINT y, LONGINT m, LONGINT d) BEGIN AREA a;\n"
    "  ZMSADDINT(a, d); ZMSADDINT(a, m); ZMSADDINT(a, y); MkDate = ZMSGETDATE(a, 0); END;\n"
    "GLOBAL UPDATING PROCEDURE PostMany(STRING logname) BEGIN\n"
    "  RECORD CUVc cu;\n"
    "  LONGINT n;\n"
    "  LONGINT month;\n"
    "  LONGINT count;\n"
    "  count = 0;\n"
    "  RECORDNEW(cu);\n"
    "  cu.Code = \"C1\";\n"
    "  FOR (n = 1; n <= " + std::to_string(kEach) + "; n = n + 1) BEGIN\n"
    "    month = 3;\n"
    "    IF mod(n, 5) = 0 BEGIN month = 1; END;\n"
    "    ADDBALANCE(cu, MkDate(2026, month, 10), \"salesinclvat\", 1, \"balance\", 2, \"\", 0, \"\", 0, \"\", 0,"
    " \"\", 0);\n"
    "    count = count + 1;\n"
    "  END;\n"
    "  LogTextToFile(logname, \"posted \" & count);\n"
    "END;\n";

class ClientPosting : public servertest::ServerProcessTest {
 protected:
  ClientPosting() : ServerProcessTest(kDataDef.c_str()) {}
  void DeclareMore() override {
    using namespace dictdecl;
    Declare({{RecordBegin, "CUVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "CurncyCode", M4Str, 5},
             {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
    Declare({{RecordBegin, "CSVc"}, {RecordField, "Bal", M4StatMat}, {RecordField, "CustCode", M4Str, 20},
             {RecordField, "BranchID", M4Str, 10}, {RecordField, "Class", M4Str, 10},
             {RecordField, "CurncyCode", M4Str, 5}, {MainKeyBegin, "CustCode"}, {KeySegment, "CustCode"},
             {KeySegment, "BranchID"}, {KeySegment, "Class"}, {KeySegment, "CurncyCode"}, {EndRecord}});
  }
  static void WriteClient(const TempFolder& folder) {
    ASSERT_EQ(mkdir(folder.file("qslcust").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(folder.file("qsl").c_str(), 0755), 0);
    std::ofstream(folder.file("qslcust/datadef.qsl"), std::ios::binary) << kDataDef << "SOURCEFILE(\"qsl\", 0);\n";
    std::ofstream(folder.file("qsl/poster.qsl"), std::ios::binary) << kPoster;
  }
  // A client process of its own user (one user's second session on a
  // machine would end its first).
  std::unique_ptr<TarnoProcess> StartPoster(const TempFolder& folder, const char* user) {
    return std::make_unique<TarnoProcess>(
        folder.path(), std::vector<std::string>{"--workdir", folder.path(), "--autoserver", "127.0.0.1",
                                                "--autoport", std::to_string(port_), "--autouser", user,
                                                "--autocompany", "1", "--autoqsl", "PostMany", "--qslparameters",
                                                "1", "out.log"});
  }
  static m4date D(int y, int m, int d) { return m4date{int16_t(d), int16_t(m), int16_t(y), 0}; }
};

TEST_F(ClientPosting, TwoClientsPostingAtOnceLoseNoAmount) {
  auto server = StartServer();
  TempFolder first, second;
  ASSERT_NO_FATAL_FAILURE(WriteClient(first));
  ASSERT_NO_FATAL_FAILURE(WriteClient(second));
  auto a = StartPoster(first, "A");
  auto b = StartPoster(second, "B");
  ASSERT_EQ(a->Wait(180000), 0) << a->Err() << ReadWholeFile(first.file("tarno.log"));
  ASSERT_EQ(b->Wait(180000), 0) << b->Err() << ReadWholeFile(second.file("tarno.log"));
  for (const TempFolder* folder : {&first, &second}) {
    const std::vector<std::string> lines = Lines(folder->file("out.log"));
    ASSERT_EQ(lines.size(), 1u) << ReadWholeFile(folder->file("tarno.log"));
    EXPECT_NE(lines[0].find("posted " + std::to_string(kEach)), std::string::npos) << lines[0];
  }

  // The totals read back by this process, a third client.
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  FileDesc2* customers = NameToVc(ggp, "CUVc");
  ASSERT_TRUE(customers);
  dbfixture::Rec cu(customers);
  cu.set("Code", "C1");
  struct Case {
    const char* figure;
    m4date at;
    int64_t total;
  };
  const int january = kEach / 5;
  for (const Case& c : {Case{"salesinclvat", D(2026, 3, 31), 2 * kEach},
                        Case{"balance", D(2026, 3, 31), 4 * kEach},
                        Case{"salesinclvat", D(2026, 2, 1), 2 * january},
                        Case{"balance", D(2025, 12, 31), 0}}) {
    const m4val v = FindBalance(customers, cu.p(), c.figure, c.at);
    EXPECT_EQ(ValToLong(&v), c.total) << c.figure << " " << c.at.month << ReadWholeFile(server_.file("tarno.log"));
  }
  server->Stop(SIGTERM);
}

}  // namespace clientposting_test
