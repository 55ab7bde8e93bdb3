// A start with a script file that does not compile, through the real
// binary on a fresh data folder with the starter application: on the
// desktop (a private X display) the errors come in the "QSL Errors" report
// window, line by line as the log lists them; a server of the same folder
// starts without a window, goes on and keeps the errors in its log.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "amac/xvfbdisplay.h"
#include "amain/net/netfixture.h"
#include "procfixture.h"
#include "testenv.h"

namespace {

// Two errors on line 4 (and the one the first leads to), one on line 6.
const char kBroken[] =
    "GLOBAL PROCEDURE BrokenOne()\nBEGIN\n  INTEGER i;\n  i = nosuchone + nosuchtwo;\n  i = 1;\n"
    "  i = nosuchthree;\nEND;\n";

// The listing's lines in order, blanks run together.
const std::vector<std::string> kListing = {
    "Compiling failed 1",
    "File: qsl/zbroken.qsl",
    "Error in line: 4",
    "i = nosuchone + nosuchtwo;",
    "Error 1:Unknown symbol 1:NOSUCHONE",
    "Error 2:Illegal expression syntax",
    "Error 3:Unknown symbol 1:NOSUCHTWO",
    "Error in line: 6",
    "i = nosuchthree;",
    "Error 4:Unknown symbol 1:NOSUCHTHREE",
};

// Where text holds the lines in order: "" when it does, else the first
// line missing.
std::string MissingLine(const std::string& text) {
  static const std::regex blanks(" +");
  const std::string flat = std::regex_replace(text, blanks, " ");
  size_t at = 0;
  for (const std::string& line : kListing) {
    const size_t found = flat.find(line, at);
    if (found == std::string::npos) return line;
    at = found + line.size();
  }
  return std::string();
}

// The data folder (the test's own) with the starter application and the broken file, which
// sorts after the application's own.
void MakeFolder(const std::string& folder) {
  CopyStarterApplication(folder);
  std::ofstream(folder + "/qsl/zbroken.qsl") << kBroken;
}

class CompileErrors : public testing::Test {
 protected:
  void SetUp() override {
    work_ = dir_.path();
    MakeFolder(work_);
  }
  std::string Log() const { return ReadWholeFile(work_ + "/tarno.log"); }

  TempFolder dir_;
  std::string work_;
};

// After the start's alert the window comes, titled "QSL Errors"; its
// rows, printed with its print button (no printer: a PDF in "prints/"),
// are the listing.
TEST_F(CompileErrors, TheDesktopShowsTheErrorsInTheirReportWindow) {
  XvfbDisplay x;
  if (!x.StartForTest("1024x768x24")) return;
  std::vector<std::string> env = x.Env(dir_.path());
  // No print server: the system lists no printer.
  env.push_back("CUPS_SERVER=" + dir_.file("no-cups"));
  TarnoProcess tarno(work_, {"--workdir", work_}, env);
  // The start says the file failed in an alert (its title is the
  // program's name alone).
  const std::string alert = x.Window(tarno.Pid(), "^Tarno$", 90);
  ASSERT_FALSE(alert.empty()) << tarno.Err() << Log();
  ASSERT_TRUE(x.Answer(tarno.Pid(), alert, "^Tarno$")) << Log();
  const std::string report = x.Window(tarno.Pid(), "^QSL Errors$", 90);
  ASSERT_FALSE(report.empty()) << Log();
  EXPECT_NE(Log().find("Compiling failed 3 qsl/zbroken.qsl"), std::string::npos) << Log();
  EXPECT_EQ(MissingLine(Log()), "") << Log();
  // The print button, the first of the window's toolbar.
  x.Xdo("windowfocus --sync " + report + " mousemove --window " + report + " 17 37 click 1");
  ASSERT_TRUE(tarno.WaitForText(work_ + "/tarno.log", "the pages went to prints/", 60000)) << Log();
  const std::string log = Log();
  const size_t from = log.find("prints/", log.rfind("the pages went to "));
  const std::string pdf = work_ + "/" + log.substr(from, log.find_first_of("\r\n", from) - from);
  const std::string printed = CommandOutput("pdftotext -layout '" + pdf + "' -");
  EXPECT_EQ(MissingLine(printed), "") << printed;
  EXPECT_EQ(tarno.Stop(SIGTERM), 0) << tarno.Err();
}

// Without a display the server lists the errors in its log and goes on to
// listen for its clients.
TEST_F(CompileErrors, AServerStartGoesOnAndLogsThem) {
  int port = nettest::free_port();
  procfix::ListeningProcess server = procfix::StartListening(dir_, &port, [&](int p) {
    return std::vector<std::string>{"--workdir", work_, "--server", "--port", std::to_string(p)};
  });
  ASSERT_TRUE(server.listening) << server.failures;
  EXPECT_EQ(MissingLine(Log()), "") << Log();
  EXPECT_NE(Log().find("Compiling failed 3 qsl/zbroken.qsl"), std::string::npos) << Log();
  EXPECT_TRUE(server.process->Running());
  EXPECT_EQ(server.process->Stop(SIGTERM), 0) << server.process->Err();
}

}  // namespace
