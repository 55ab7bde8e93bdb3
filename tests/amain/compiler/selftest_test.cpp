// The QSL self-test through the real binary: the customised data
// definition registers a source folder, the start-up builds qsl.qob from
// it and runs its STARTUP event, and --autoqsl runs the routine with its
// parameter.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "runfiles.h"
#include "testenv.h"

namespace {

// A work folder whose data definition registers "qsl/", holding the
// self-test source.
void PrepareSelftestFolder(const TempFolder& dir) {
  ASSERT_EQ(mkdir(dir.file("qslcust").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("qsl").c_str(), 0755), 0);
  WriteFile(dir.file("qslcust/datadef.qsl"), "SOURCEFILE(\"qsl\", 0);\n");
  std::string source = ReadWholeFile(std::string(TARNO_SOURCE_DIR) + "/qsl/selftest/selftest.qsl");
  ASSERT_FALSE(source.empty());
  WriteFile(dir.file("qsl/selftest.qsl"), source);
}

TEST(QslSelfTest, RunsFromTheCommandLine) {
  TempFolder dir;
  PrepareSelftestFolder(dir);
  RunResult r = RunTarno(dir.path(), {"--workdir", dir.path(), "--dump-qob=qsl.qob", "--autoqsl", "QslSelfTest",
                                      "--qslparameters", "1", "selftest.log"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  std::string log = ReadWholeFile(dir.file("tarno.log"));
  EXPECT_EQ(Count(log, "QSL self-test passed"), 1) << log;
  EXPECT_EQ(Count(log, "QSL self-test start-up event ran"), 1) << log;
  std::string lines = ReadWholeFile(dir.file("selftest.log"));
  for (const char* what : {"recursion", "if-else", "while", "for", "switch", "array", "vector", "strings"})
    EXPECT_EQ(Count(lines, std::string(what) + " ok"), 1) << what << "\n" << lines;
  EXPECT_EQ(Count(lines, "FAILED"), 0) << lines;
  struct stat st;
  EXPECT_EQ(stat(dir.file("qsl.qob").c_str(), &st), 0);
  EXPECT_NE(stat(dir.file("qslqob.new").c_str(), &st), 0);
  for (const char* entry : {"global function QSLSELFTEST", "local function FIB", "local function REVERSE"})
    EXPECT_EQ(Count(r.out, entry), 1) << entry << "\n" << r.out;
}

// A source with an error on line 3 is reported with its path and line and
// leaves no part: its routine is missing while the others run, and the
// run does not answer success.
TEST(QslSelfTest, AFailingSourceLeavesNoPart) {
  TempFolder dir;
  PrepareSelftestFolder(dir);
  WriteFile(dir.file("qsl/broken.qsl"),
            "GLOBAL PROCEDURE Broken(STRING logname) BEGIN\n"
            "  LogText(0, \"broken ran\");\n"
            "  nosuch(;\n"
            "END;\n");
  RunResult r = RunTarno(dir.path(), {"--workdir", dir.path(), "--dump-qob=qsl.qob", "--autoqsl", "QslSelfTest",
                                      "--qslparameters", "1", "selftest.log"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 1) << r.err;
  std::string log = ReadWholeFile(dir.file("tarno.log"));
  EXPECT_EQ(Count(log, "Compiling failed 3 qsl/broken.qsl"), 1) << log;
  EXPECT_EQ(Count(log, "Error in line: 3"), 1) << log;
  EXPECT_EQ(Count(log, "Error 1:"), 1) << log;
  EXPECT_EQ(Count(log, "QSL self-test passed"), 1) << log;
  EXPECT_EQ(Count(r.out, "BROKEN"), 0) << r.out;
  EXPECT_EQ(Count(r.out, "qob part type qsl file filename qsl/broken.qsl"), 0) << r.out;

  r = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "Broken", "--qslparameters", "1", "x.log"});
  ASSERT_FALSE(r.timedOut);
  log = ReadWholeFile(dir.file("tarno.log"));
  EXPECT_EQ(Count(log, "QSL Routine not found"), 1) << log;
  EXPECT_EQ(Count(log, "broken ran"), 0) << log;
}

}  // namespace
