// Through the program as a user starts it: an --autoqsl routine writes an
// export file with the file members, and a second one reads it back with
// the import members under a report record.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "runfiles.h"
#include "testenv.h"

namespace {

TEST(ExportRun, AScriptWritesAnExportFileAndReadsItBack) {
  TempFolder dir;
  ASSERT_EQ(mkdir(dir.file("qslcust").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("qsl").c_str(), 0755), 0);
  WriteFile(dir.file("qslcust/datadef.qsl"),
            "RecordBegin(\"RcVc\", \"-\", \"rcvc\");\n"
            "RecordField(\"repname\", 1, 20, \"\");\n"
            "RecordField(\"Media\", 10, 0, \"\");\n"
            "MainKeyBegin(\"repname\", 0);\n"
            "KeySegment(\"repname\");\n"
            "EndRecord;\n"
            "SOURCEFILE(\"qsl\", 0);\n");
  WriteFile(dir.file("qsl/exp.qsl"),
            "GLOBAL PROCEDURE WriteExport(STRING name) BEGIN\n"
            "  VAL v;\n"
            "  CREATEFILE(name);\n"
            "  EXPORTSTRING(\"Code\"); EXPORTSTRING(\"Name\"); EXPORTSTRING(\"\"); EXPORTLONGINT(-17); NEWLINE;\n"
            "  v = 12.5; EXPORTVAL(v, 2); EXPORTSTRING(\"second\"); NEWLINE;\n"
            "  CLOSEFILE;\n"
            "END;\n"
            "GLOBAL PROCEDURE ReadExport(STRING name) BEGIN\n"
            "  STRING 255 line;\n"
            "  BOOLEAN more;\n"
            "  OPENFILE(name);\n"
            "  more = true;\n"
            "  WHILE more AND NOT TESTEOF BEGIN\n"
            "    line = IMPORTFIELD & \"|\" & IMPORTFIELD & \"|\" & IMPORTFIELD & \"|\" & IMPORTFIELD;\n"
            "    LogTextToFile(\"read.log\", line);\n"
            "    more = NEXTIMPORTLINE(true);\n"
            "  END;\n"
            "  CLOSEFILE;\n"
            "END;\n");
  RunResult r = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "WriteExport", "--qslparameters", "1",
                                      dir.file("out.txt")});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadWholeFile(dir.file("out.txt")), "Code\tName\t\t-17\t\r12.50\tsecond\t\r")
      << ReadWholeFile(dir.file("tarno.log"));

  r = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "ReadExport", "--qslparameters", "1",
                            dir.file("out.txt")});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string read = ReadWholeFile(dir.file("read.log"));
  EXPECT_NE(read.find("Code|Name||-17"), std::string::npos) << read << ReadWholeFile(dir.file("tarno.log"));
  EXPECT_NE(read.find("12.50|second||"), std::string::npos) << read;
  const std::string log = ReadWholeFile(dir.file("tarno.log"));
  EXPECT_EQ(log.find("has no body"), std::string::npos) << log;
}

}  // namespace
