// Through the program as a user starts it: a script names the PDF file,
// runs its report on the PDF medium, and the file holds the report's
// pages, fonts and rows; a name outside the data folder writes nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "testenv.h"
#include "testtext.h"

namespace {

void WriteScripts(const TempFolder& dir) {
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
  WriteFile(dir.file("qsl/rows.qsl"),
            "GLOBAL PROCEDURE RowsRn(RECORD RcVc rc) BEGIN\n"
            "  LONGINT i;\n"
            "  STARTREPORTJOB(\"Rows\");\n"
            "  HEADER(0, \"Row listing\", 0);\n"
            "  ENDHEADER;\n"
            "  i = 1;\n"
            "  WHILE i <= 80 BEGIN\n"
            "    STARTFORMAT(15);\n"
            "    OUTSTRING(0, \"\", \"row \" & i, false);\n"
            "    OUTLONGINT(1, \"\", i * 3, true);\n"
            "    ENDFORMAT;\n"
            "    i = i + 1;\n"
            "  END;\n"
            "  ENDJOB;\n"
            "END;\n"
            "GLOBAL UPDATING PROCEDURE MakePdf(STRING name) BEGIN\n"
            "  RECORD RcVc rc;\n"
            "  SETDOCUMENTFILENAME(name);\n"
            "  rc.repname = \"RowsRn\";\n"
            "  rc.Media = 22;\n"
            "  RUNREPORT(rc, 0);\n"
            "END;\n"
            "GLOBAL UPDATING PROCEDURE MailPdf() BEGIN\n"
            "  RECORD RcVc rc;\n"
            "  rc.repname = \"RowsRn\";\n"
            "  rc.Media = 27;\n"
            "  RUNREPORT(rc, 0);\n"
            "END;\n"
            "GLOBAL FUNCTION BOOLEAN AttachFilePdfAndEmail(STRING pdfname) BEGIN\n"
            "  LogText(0, \"mailing \" & pdfname);\n"
            "  AttachFilePdfAndEmail = true;\n"
            "END;\n");
}

TEST(PdfRun, AScriptReportOnThePdfMediumWritesTheFile) {
  TempFolder dir;
  WriteScripts(dir);
  RunResult r = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "MakePdf", "--qslparameters", "1",
                                      "rows.pdf"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string file = dir.file("rows.pdf");
  const std::string info = CommandOutput("pdfinfo " + file + " 2>&1");
  ASSERT_NE(info.find("595.276 x 841.89 pts (A4)"), std::string::npos) << info << ReadWholeFile(dir.file("tarno.log"));
  EXPECT_NE(info.find("Pages:           2\n"), std::string::npos) << info;
  const std::string fonts = CommandOutput("pdffonts " + file);
  EXPECT_NE(fonts.find("Times-Roman"), std::string::npos) << fonts;
  EXPECT_NE(fonts.find("Times-Bold"), std::string::npos) << fonts;
  const std::string text = CommandOutput("pdftotext -layout " + file + " -");
  for (int i = 1; i <= 80; i++) EXPECT_NE(text.find("row " + std::to_string(i) + " "), std::string::npos) << i;
  EXPECT_NE(text.find("Row listing"), std::string::npos) << text;

  // On the mail medium the file is named after the report's letters and
  // handed to the mail routine.
  r = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "MailPdf"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(ReadWholeFile(dir.file("tarno.log")).find("mailing Rows.pdf"), std::string::npos)
      << ReadWholeFile(dir.file("tarno.log"));
  EXPECT_NE(CommandOutput("pdftotext " + dir.file("Rows.pdf") + " -").find("row 80"), std::string::npos);

  // A name that leaves the data folder writes nothing there.
  const std::string inner = dir.file("data");
  ASSERT_EQ(mkdir(inner.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((inner + "/qslcust").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((inner + "/qsl").c_str(), 0755), 0);
  WriteFile(inner + "/qslcust/datadef.qsl", ReadWholeFile(dir.file("qslcust/datadef.qsl")));
  WriteFile(inner + "/qsl/rows.qsl", ReadWholeFile(dir.file("qsl/rows.qsl")));
  r = RunTarno(inner, {"--workdir", inner, "--autoqsl", "MakePdf", "--qslparameters", "1", "../x.pdf"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat st;
  EXPECT_NE(stat(dir.file("x.pdf").c_str(), &st), 0);
  const std::string log = ReadWholeFile(inner + "/tarno.log");
  EXPECT_NE(log.find("PDF file refused: ../x.pdf"), std::string::npos) << log;
}

}  // namespace
