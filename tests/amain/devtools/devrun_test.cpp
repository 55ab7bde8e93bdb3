// Through the program as a user starts it: a script runs the developer
// reports "QslSpecRn" and "AttachInfoRn" with RUNREPORT on the export-file
// medium (2) while an export file is open, and their rows land in it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "runfiles.h"
#include "testenv.h"

namespace {

TEST(DevRun, RunReportWritesTheDeveloperReports) {
  TempFolder dir;
  ASSERT_EQ(mkdir(dir.file("qslcust").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("qsl").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("Attach").c_str(), 0755), 0);
  WriteFile(dir.file("Attach/stray.txt"), "x");
  WriteFile(dir.file("qslcust/datadef.qsl"),
            "RecordBegin(\"RcVc\", \"-\", \"rcvc\");\n"
            "RecordField(\"repname\", 1, 20, \"\");\n"
            "RecordField(\"Media\", 10, 0, \"\");\n"
            "MainKeyBegin(\"repname\", 0);\n"
            "KeySegment(\"repname\");\n"
            "EndRecord;\n"
            "SOURCEFILE(\"qsl\", 0);\n");
  WriteFile(dir.file("qsl/dev.qsl"),
            "GLOBAL PROCEDURE RunDevReport(STRING name, STRING which) BEGIN\n"
            "  RECORD RcVc rc;\n"
            "  rc.repname = which;\n"
            "  rc.Media = 2;\n"
            "  CREATEFILE(name);\n"
            "  RUNREPORT(rc, 0);\n"
            "END;\n");
  for (const char* report : {"QslSpecRn", "AttachInfoRn"}) {
    const std::string out = dir.file(std::string(report) + ".txt");
    RunResult r = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "RunDevReport", "--qslparameters",
                                        "2", out, report});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string text = ReadWholeFile(out);
    if (std::string(report) == "QslSpecRn") {
      EXPECT_NE(text.find("Primitive"), std::string::npos) << ReadWholeFile(dir.file("tarno.log"));
      EXPECT_NE(text.find("updating procedure BLOCKSTORE("), std::string::npos) << text.substr(0, 400);
    } else {
      EXPECT_NE(text.find("None-attachment files in the Attach folder"), std::string::npos)
          << text << ReadWholeFile(dir.file("tarno.log"));
      EXPECT_NE(text.find("stray.txt"), std::string::npos) << text;
    }
  }
}

}  // namespace
