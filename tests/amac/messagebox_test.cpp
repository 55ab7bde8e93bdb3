// A script's MESSAGEBOX in a run without a display: the text goes to the
// log, once, and to the console, and the routine goes on.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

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

}  // namespace
