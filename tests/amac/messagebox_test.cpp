// A script's MESSAGEBOX in a run without a display: the text goes to the
// log, once, and to the console, and the routine goes on. An unattended
// run's alerts never wait for an answer, on a display or Qt's offscreen
// platform alike.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "amac/xvfbdisplay.h"
#include "testenv.h"

namespace {

TEST(MessageBox, WithoutADisplayTheTextIsLoggedAndTheRoutineGoesOn) {
  TempFolder dir;
  ASSERT_EQ(mkdir(dir.file("qslcust").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("qsl").c_str(), 0755), 0);
  std::ofstream(dir.file("qslcust/datadef.qsl")) << "SOURCEFILE(\"qsl\", 0);\n";
  std::ofstream(dir.file("qsl/script.qsl")) << "GLOBAL PROCEDURE Hello()\nBEGIN\n"
                                               "  MESSAGEBOX(0, \"Hello from the script\");\n"
                                               "  LogText(0, \"after the box\");\nEND;\n";
  RunResult run = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "Hello"});
  EXPECT_EQ(run.status, 0) << run.err;
  std::stringstream log;
  log << std::ifstream(dir.file("tarno.log")).rdbuf();
  const std::string text = log.str();
  const size_t shown = text.find("Hello from the script");
  ASSERT_NE(shown, std::string::npos) << text;
  EXPECT_EQ(shown, text.rfind("Hello from the script")) << text;
  EXPECT_LT(shown, text.find("after the box")) << text;
  EXPECT_NE(text.find("after the box"), std::string::npos) << text;
  EXPECT_NE((run.out + run.err).find("Error: Hello from the script"), std::string::npos) << run.out << run.err;
}

// An automatic script run in a copy of the starter application meets an
// error alert where a display is there to show it: a report window whose
// record size cannot be found (a definition error). The alert is logged
// and the run ends by itself with its status, never waiting for someone
// to answer; the report window that names its register opens without an
// alert. On Qt's offscreen platform, where nobody could answer, the
// script's own box does not wait either.
TEST(MessageBox, AnUnattendedRunNeverWaitsOnAnAlert) {
  XvfbDisplay x;
  if (!x.StartForTest()) return;
  TempFolder dir;
  struct Case {
    const char* name;
    std::vector<std::string> env;
    const char* box;  // whether the routine shows a box of its own
  } cases[] = {{"display", x.Env(dir.path()), "no"},
               {"offscreen", {"QT_QPA_PLATFORM=offscreen", "DISPLAY=", ToolkitLeakSuppressions(dir.path())}, "yes"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string work = dir.file(c.name);
    CopyStarterApplication(work);
    std::ofstream(work + "/qsl/unattended.qsl")
        << "WINDOW RcRepWClass BEGIN WINDOWBEGIN(\"Report\", RcRepWClass, 4, \"\"); USEVIEW(RcVc);\n"
           "  SETWRECT(10, 20, 410, 220); EndWindow; END;\n"
           "WINDOW NOVIEWWCLASS BEGIN WINDOWBEGIN(\"Report\", NOVIEWWCLASS, 4, \"\");\n"
           "  SETWRECT(10, 20, 410, 220); EndWindow; END;\n"
           "GLOBAL PROCEDURE Unattended(STRING box) BEGIN\n"
           "  RECORD RcVc r;\n"
           "  LogText(0, \"with its register \" & OPENWINDOW(\"RcRepWClass\", 1, 0, \"\", \"\", r));\n"
           "  LogText(0, \"without one \" & OPENWINDOW(\"NOVIEWWCLASS\", 1, 0, \"\", \"\", r));\n"
           "  IF box = \"yes\" BEGIN MESSAGEBOX(0, \"Nobody answers this box\"); END;\n"
           "  LogText(0, \"after the alerts\");\n"
           "END;\n";
    TarnoProcess run(work, {"--workdir", work, "--autoqsl", "Unattended", "--qslparameters", "1", c.box}, c.env);
    EXPECT_EQ(run.Wait(30000), 0) << run.Err();
    const std::string log = ReadWholeFile(work + "/tarno.log");
    const size_t missing = log.find("GetCurRsz missing NOVIEWWCLASS");
    EXPECT_NE(missing, std::string::npos) << log;
    EXPECT_EQ(log.find("GetCurRsz missing RCREPWCLASS"), std::string::npos) << log;
    EXPECT_EQ(log.find("GetCurRsz missing RcRepWClass"), std::string::npos) << log;
    EXPECT_NE(log.find("with its register 1"), std::string::npos) << log;
    if (std::string(c.box) == "yes") {
      EXPECT_NE(log.find("Nobody answers this box"), std::string::npos) << log;
      EXPECT_LT(log.find("Nobody answers this box"), log.find("after the alerts")) << log;
    }
    EXPECT_NE(log.find("after the alerts"), std::string::npos) << log;
  }
}

}  // namespace
