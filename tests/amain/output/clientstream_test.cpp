// A screen report that a client of a real server process asks for: the
// server runs it (in a report area stepped by its idle pass, or on a
// script thread) and this program, its client, plays the report-object
// stream as the pieces arrive, so the report window shows its first rows
// while the server has not yet written its last.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/osheadless.h"
#include "amain/net/netfixture.h"
#include "amain/server/serverfixture.h"
#include "base/m4thread.h"
#include "client/m4outstanding.h"
#include "defs/d8controls.h"
#include "defs/d8windef.h"
#include "defs/d8winfind.h"
#include "links/l4reports.h"
#include "output/r4jobarea.h"
#include "output/r4media.h"
#include "output/r4repobj.h"
#include "output/r4screenlines.h"
#include "records/m4companies.h"
#include "records/m4record.h"
#include "rcvcdef.h"
#include "startup/m4global.h"
#include "startup/m4seams.h"
#include "testenv.h"
#include "vm/m4execarea.h"
#include "winmgr/w4close.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"
#include "wire/c4reportobj.h"

namespace {

using namespace dbfixture;

constexpr int kRows = 50000;
// The row after which the report waits for the client's sign.
constexpr int kWaitAfterRow = 60;

const std::string kStreamDataDef = std::string(servertest::kRtVcDataDef) +
                                   "RecordBegin(\"UserVc\", \"-\", \"uservc\");\n"
                                   "RecordField(\"Code\", 1, 20, \"\");\n"
                                   "RecordField(\"NewPassWord\", 5, 0, \"\");\n"
                                   "MainKeyBegin(\"Code\", 0);\n"
                                   "KeySegment(\"Code\");\n"
                                   "EndRecord;\n" +
                                   kRcVcDataDef +
                                   "REPORT(\"Long\", \"LongRClass\", \"LongRn\", \"\", \"\");\n"
                                   "BlockBegin(\"ModuleBlock\", \"-\", \"moduleblock\");\n"
                                   "RecordField(\"ReportParallelism\", 10, 0, \"\");\n"
                                   "EndBlock;\n"
                                   "SOURCEFILE(\"qsl\", 0);\n";

// LongRn writes 50,000 rows of three cells; after row 60 (past the
// stream's first piece) it waits until the
// file "seen.txt" appears in the server's folder (a bound only a failed
// test reaches), which the client makes once its window shows row 1.
// SetParallel stores the report parallelism in the module settings.
constexpr const char kStreamScripts[] = R"(
GLOBAL PROCEDURE LongRn(RECORD RcVc RepSpec) BEGIN
  LONGINT n, k;
  STARTREPORTJOB("Long");
  ENDHEADER;
  FOR (n = 1; n <= 50000; n = n + 1) BEGIN
    STARTFORMAT(15);
    OUTSTRING(0, "", "row " & n, false);
    OUTLONGINT(1, "", n * 7, true);
    OUTSTRING(2, "", "................................................................................", false);
    ENDFORMAT;
    IF n = 60 BEGIN
      LogText(0, "LongRn waits for its client");
      k = 0;
      WHILE k < 20000000 BEGIN
        IF FileExists("seen.txt") BEGIN k = 20000000; END;
        k = k + 1;
      END;
      LogText(0, "LongRn goes on");
    END;
  END;
  ENDJOB;
END;
GLOBAL UPDATING PROCEDURE SetParallel(STRING mode) BEGIN
  RECORD ModuleBlock mb;
  IF SETCOMPANY(1, false) BEGIN END;
  BLOCKLOAD(mb);
  mb.ReportParallelism = 2;
  IF mode = "1" BEGIN mb.ReportParallelism = 1; END;
  BLOCKSTORE(mb);
END;
)";

// The report parallelism and the last row the test waits for. The idle
// pass steps a report area by 100 instructions at most twice a second, so
// at parallelism 1 the test sees the stream go on past the wait rather
// than waiting hours for its last row.
struct Parallelism {
  const char* mode;
  int lastRow;
};

class ClientStream : public servertest::ServerProcessTest, public ::testing::WithParamInterface<Parallelism> {
 protected:
  ClientStream() : ServerProcessTest(kStreamDataDef.c_str()) {}
  void DeclareMore() override {
    Declare({{RecordBegin, "UserVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "NewPassWord", M4Long},
             {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
    Declare({{RecordBegin, "RcVc"}, {RecordField, "repname", M4Str, 20}, {RecordField, "Media", M4Int},
             {MainKeyBegin, "repname"}, {KeySegment, "repname"}, {EndRecord}});
  }
  void SetUp() override {
    ServerProcessTest::SetUp();
    if (!GetThreadExec()) NewExecp();
    AllocWindowTable();
    ClearAllWindowDefs();
    InstallLayerSeams();
    ggp->sw.noIdleTasksInUI = 1;
    SetWindowDefsFromObjectsOff(true);
    // The screen report's window.
    WindowBeginDef("RepWClass", 4, "Report", "");
    Use2View("RcVc");
    EndWindowDef();
  }
  void TearDown() override {
    // A stream the stopped server left unfinished goes with its connection.
    if (ClientServerSocket() >= 0) DropReportStreamsOfSocket(ClientServerSocket());
    for (int w = 1; w <= 100; w++)
      if (WindowOpen(w)) WClose(short(w), 1);
    SetThreadReportWindow(0);
    SetMedia(kMediaExportFile);
    HeadlessReset();
    ggp->sw.noIdleTasksInUI = 0;
    SetWindowDefsFromObjectsOff(false);
    ClearAllWindowDefs();
    ServerProcessTest::TearDown();
  }
  // Plays what has come of the server's stream; true once the report
  // window's lines hold the text.
  static bool WindowShows(const std::string& text) {
    for (int n = 0; n < 100 && CheckROqh() && ReportChunkReady(); n++) {
    }
    const int wn = ReportWindow();
    if (wn <= 0) return false;
    for (const std::string& line : ScreenReportLines(wn))
      if (line.rfind(text, 0) == 0) return true;
    return false;
  }
  // The open screen report window, 0 when none.
  static int ReportWindow() {
    for (int w = 1; w <= 100; w++)
      if (WindowOpen(w) && WindowIsNamedClass(short(w), "RepWClass")) return w;
    return 0;
  }
};

TEST_P(ClientStream, TheClientsWindowShowsTheFirstRowsWhileTheServerStillWrites) {
  mkdir(server_.file("qsl").c_str(), 0755);
  std::ofstream(server_.file("qsl/long.qsl"), std::ios::binary) << kStreamScripts;
  const Parallelism p = GetParam();
  RunResult set = RunTarno(server_.path(), {"--workdir", server_.path(), "--autoqsl", "SetParallel",
                                            "--qslparameters", "1", p.mode});
  ASSERT_FALSE(set.timedOut);
  ASSERT_EQ(set.status, 0) << set.err << Log();
  auto server = StartServer();
  ASSERT_TRUE(server->WaitForText(server_.file("tarno.log"), std::string("(report parallelism ") + p.mode + ")",
                                  10000))
      << Log();
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  ASSERT_EQ(CompanyProgMode(GetThreadCompno(), 0), 3);

  record rc(NameToVc(ggp, "RcVc"));
  rc.set_cstring("repname", "LongRn");
  rc.set_integer("Media", 6);
  DoReport(rc);

  // Row 1 is on the screen while the report waits after row 400: the
  // server has not written its later rows, nor the job's end.
  ASSERT_TRUE(servertest::Pump([] { return WindowShows("row 1\t"); }, 120000))
      << Log() << ReportQueueEntries() << " chunks played " << RepObjChunksTaken();
  EXPECT_FALSE(WindowShows("row " + std::to_string(kWaitAfterRow + 1) + "\t"));
  EXPECT_EQ(ReportQueueEntries(), 1) << "the stream ended before the client's sign";
  std::ofstream(server_.file("seen.txt")) << "";

  // The rest arrives and plays into the same window.
  const int wn = ReportWindow();
  const std::string last = "row " + std::to_string(p.lastRow) + "\t";
  ASSERT_TRUE(servertest::Pump([&] { return WindowShows(last); }, 300000)) << Log();
  EXPECT_EQ(ReportWindow(), wn);
  if (p.lastRow == kRows) {
    EXPECT_TRUE(servertest::Pump([] { return ReportQueueEntries() == 0; }, 60000));
  }
  const std::string log = Log();
  EXPECT_NE(log.find("LongRn goes on"), std::string::npos) << log;
  server->Stop(SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(Parallelism, ClientStream,
                         ::testing::Values(Parallelism{"1", kWaitAfterRow + 60}, Parallelism{"2", kRows}));

}  // namespace
