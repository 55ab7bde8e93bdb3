// The log switches stored in the company's "SysLogBlock" hold from the
// start of a server: with profiling on, the server lists its profiling
// task before it serves anyone, as a routine it runs at the end of its
// start-up sees.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "procfixture.h"
#include "testenv.h"

using namespace procfix;

namespace {

constexpr char kLogSwitchesDataDef[] = R"(BlockBegin("SysLogBlock", "-", "syslog");
RecordField("Profiling", 10, 0, "");
RecordField("RoutineTimes", 10, 0, "");
RecordField("RequestTimes", 10, 0, "");
RecordField("Tuning", 10, 0, "");
RecordField("ClientTrace", 10, 0, "");
RecordField("Reserved", 10, 0, "");
RecordField("HoldActions", 10, 0, "");
RecordField("HttpMessages", 10, 0, "");
RecordField("MailDebug", 10, 0, "");
RecordField("SentMail", 10, 0, "");
EndBlock;
SOURCEFILE("qsl", 0);
)";

constexpr char kScripts[] = R"(GLOBAL UPDATING PROCEDURE SetProfiling(LONGINT on) BEGIN
  RECORD SysLogBlock b;
  BLOCKLOAD(b);
  b.Profiling = on;
  BLOCKSTORE(b);
END;
GLOBAL PROCEDURE OnApplicationStartupComplete() BEGIN
  LogText(0, "profiling task listed: " & TaskExists("PROFILELOG"));
END;
)";

}  // namespace

TEST(LogSwitchesAtStart, AServerStartedWithProfilingOnListsItsProfilingTask) {
  struct Case {
    const char* on;
    const char* seen;
  } cases[] = {{"1", "profiling task listed: 1"}, {"0", "profiling task listed: 0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.on);
    TempFolder dir;
    ASSERT_TRUE(MakeScriptFolder(dir, kLogSwitchesDataDef, {{"qsl/logs.qsl", kScripts}}));
    const RunResult stored = RunRoutine(dir.path(), "SetProfiling", {c.on});
    ASSERT_EQ(stored.status, 0) << stored.err << ReadWholeFile(dir.file("tarno.log"));
    const size_t from = ReadWholeFile(dir.file("tarno.log")).size();
    int port = 0;
    ListeningProcess serving = StartListening(dir, &port, [&](int p) {
      return std::vector<std::string>{"--workdir", dir.path(), "--server", "--port", std::to_string(p), "--noemail"};
    });
    ASSERT_TRUE(serving.listening) << serving.failures;
    EXPECT_TRUE(serving->WaitForText(dir.file("tarno.log"), "profiling task listed: ")) << ReadWholeFile(dir.file("tarno.log"));
    const std::string log = ReadWholeFile(dir.file("tarno.log")).substr(from);
    EXPECT_NE(log.find(c.seen), std::string::npos) << log;
    serving->Stop(SIGTERM);
  }
}
