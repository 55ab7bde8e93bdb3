// The log core: the level test, the installed sink and standard error
// before any sink; the trace's show rule as registered.
#include "base/m4log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4fatal.h"
#include "client/m4client.h"
#include "files/f4log.h"
#include "startup/m4global.h"
#include "testtext.h"

namespace {

std::vector<std::string> g_lines;
std::vector<std::string> g_shown;

void KeepLine(int messageNumber, const hstring& text, const char* logName) {
  g_lines.push_back(std::to_string(messageNumber) + "|" + std::string(text.data(), size_t(text.length())) + "|" +
                    (logName ? logName : ""));
}
void KeepFileLine(const hstring& text, const char* fileName) {
  g_lines.push_back("file|" + std::string(text.data(), size_t(text.length())) + "|" + fileName);
}
const LogSink kKeep = {KeepLine, KeepFileLine};

// Restores the program's sink and threshold whatever the test did.
struct SinkScope {
  int verbosity = ggp->verbosity;
  SinkScope() {
    g_lines.clear();
    SetLogSink(&kKeep);
  }
  ~SinkScope() {
    InstallLogSink();
    ggp->verbosity = verbosity;
  }
};

}  // namespace

TEST(LogCore, LevelTestThenTheSink) {
  SinkScope scope;
  ggp->verbosity = kVerbVerbose;
  LogCText("below", kVerbDebug, nullptr);
  LogCText("at", kVerbVerbose, "other.log");
  const unsigned char counted[] = "\x03" "abcdef";
  LogText(7, counted, kVerbSilent, nullptr);
  LogTextToFile(H("to file"), "named.log");
  LogTextToFile(H("no name"), "");
  EXPECT_FALSE(LogLevelWritten(kVerbDebug));
  EXPECT_TRUE(LogLevelWritten(kVerbVerbose));
  EXPECT_EQ(g_lines, (std::vector<std::string>{"0|at|other.log", "7|abc|", "file|to file|named.log"}));
}

TEST(LogCore, StandardErrorWithoutASink) {
  SinkScope scope;
  SetLogSink(nullptr);
  ggp->verbosity = kVerbDebugDetailed;
  testing::internal::CaptureStderr();
  LogCText("before the files layer", kVerbSilent, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "before the files layer\n");
}

TEST(LogCore, TraceTextsAndTheShowRule) {
  SinkScope scope;
  ggp->verbosity = kVerbDebugDetailed;
  SetM4TraceShowHook([](const char* line) { g_shown.push_back(line); });
  g_shown.clear();
  M4Trace("No access to pid", 42);
  M4Trace("plain");
  M4TraceLine("quiet", false);
  InstallTraceShowRule();
  EXPECT_EQ(g_shown, (std::vector<std::string>{"No access to pid 42", "plain"}));
  EXPECT_EQ(g_lines, (std::vector<std::string>{"0|No access to pid 42|", "0|plain|", "0|quiet|"}));
  char line[256];
  M4DiagnosticLine("", "5", true, line);
  EXPECT_STREQ(line, " 5");
  M4DiagnosticLine("", "5", false, line);
  EXPECT_STREQ(line, "5");
}
