// Printing through the program as a user's script runs it, on Qt's
// offscreen platform with a CUPS scheduler of the test's own: a report on
// the printer lands in the queue its print group names (chosen for the
// report, or by the script with SETPRINTER) with the same rows as the
// same report on the PDF medium; a print group whose printer is a PC
// printer turns the report into text lines on that port, its escape
// sequence first, and one of the screen or the file medium moves the
// report there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "amac/cupsqueues.h"
#include "testenv.h"

namespace {

const char kDataDef[] =
    "RecordBegin(\"RcVc\", \"-\", \"rcvc\"); RecordField(\"repname\", 1, 20, \"\");\n"
    "RecordField(\"Media\", 10, 0, \"\"); RecordField(\"JobDf\", 10, 0, \"\");\n"
    "MainKeyBegin(\"repname\", 0); KeySegment(\"repname\"); EndRecord;\n"
    "RecordBegin(\"PrintSelVc\", \"-\", \"prsel\"); RecordField(\"repname\", 1, 40, \"\");\n"
    "RecordField(\"printername\", 1, 60, \"\"); MainKeyBegin(\"repname\", 0); KeySegment(\"repname\"); EndRecord;\n"
    "BlockBegin(\"PrintGroupBlock\", \"-\", \"prgroups\"); ArrayBegin(\"Rows\", \"Rows\", 1);\n"
    "ArrayField(\"PrintGroupCode\", 1, 20, \"\"); ArrayField(\"Location\", 1, 20, \"\");\n"
    "ArrayField(\"PrinterName\", 1, 30, \"\"); ArrayField(\"ESCSeq\", 1, 30, \"\");\n"
    "ArrayField(\"Port\", 5, 0, \"\"); EndArray; EndBlock;\n"
    "SOURCEFILE(\"qsl\", 0);\n";

// The groups (LAB and CELLAR print on queues, DESK on the PC printer
// port "5") and the groups chosen for two reports, in lower case.
const char kSettings[] =
    "format\t\r2\t46\t1\t0\t1\t0\t0\t-\t1\t\r\r"
    "prgroups\t\rLAB\t\tQueueB\t\t-1\t\rCELLAR\t\tQueueC\t\t-1\t\rDESK\t\t5\t[init]\t-1\t\r"
    "SCREEN\t\tS\t\t-1\t\rFILE\t\tF\t\t-1\t\r\r"
    "prsel\t\rShelfRn\tlab\t\rDeskRn\tdesk\t\rScreenRn\tscreen\t\rFileRn\tfile\t\r\r";

const char kReports[] =
    "GLOBAL PROCEDURE ShelfRows(STRING title) BEGIN\n"
    "  LONGINT i;\n"
    "  STARTREPORTJOB(title);\n"
    "  HEADER(0, \"Shelf listing\", 0);\n"
    "  ENDHEADER;\n"
    "  i = 1;\n"
    "  WHILE i <= 70 BEGIN\n"
    "    STARTFORMAT(15);\n"
    "    OUTSTRING(0, \"\", \"shelf row \" & i, false);\n"
    "    OUTLONGINT(1, \"\", i * 7, true);\n"
    "    ENDFORMAT;\n"
    "    i = i + 1;\n"
    "  END;\n"
    "  ENDJOB;\n"
    "END;\n"
    "WINDOW RepWClass BEGIN WINDOWBEGIN(\"Report\", RepWClass, 4, \"\"); USEVIEW(RcVc); EndWindow; END;\n"
    "GLOBAL PROCEDURE ShelfRn(RECORD RcVc rc) BEGIN LogText(0, \"on medium \" & rc.Media); ShelfRows(\"Shelf\"); END;\n"
    "GLOBAL PROCEDURE DeskRn(RECORD RcVc rc) BEGIN LogText(0, \"on medium \" & rc.Media); ShelfRows(\"Shelf\"); END;\n"
    "GLOBAL PROCEDURE CellarRn(RECORD RcVc rc) BEGIN\n"
    "  LogText(0, \"on medium \" & rc.Media); SETPRINTER(\"Cellar\"); ShelfRows(\"Shelf\");\n"
    "END;\n"
    "GLOBAL PROCEDURE PlainRn(RECORD RcVc rc) BEGIN LogText(0, \"on medium \" & rc.Media); ShelfRows(\"Shelf\"); END;\n"
    "GLOBAL PROCEDURE ScreenRn(RECORD RcVc rc) BEGIN LogText(0, \"on medium \" & rc.Media); END;\n"
    "GLOBAL PROCEDURE FileRn(RECORD RcVc rc) BEGIN LogText(0, \"on medium \" & rc.Media); END;\n"
    "GLOBAL UPDATING PROCEDURE Run(STRING name, STRING media) BEGIN\n"
    "  RECORD RcVc rc;\n"
    "  rc.Media = 1;\n"
    "  IF media = \"pdf\" BEGIN SETDOCUMENTFILENAME(\"shelf.pdf\"); rc.Media = 22; END;\n"
    "  rc.repname = name;\n"
    "  rc.JobDf = 1;\n"
    "  RUNREPORT(rc, 0);\n"
    "  LogText(0, \"ran \" & name);\n"
    "END;\n";

// The report's rows as pdftotext lays them out, blanks run together.
std::vector<std::string> Rows(const std::string& pdf) {
  std::vector<std::string> rows;
  std::istringstream text(CommandOutput("pdftotext -layout " + pdf + " -"));
  static const std::regex blanks(" +");
  for (std::string line; std::getline(text, line);)
    if (line.find("shelf row") != std::string::npos) {
      line = std::regex_replace(line, blanks, " ");
      rows.push_back(line.substr(line.find("shelf row")));
    }
  return rows;
}

TEST(PrintRun, PrintGroupsChooseTheQueueOrThePcPrinter) {
  CupsQueues cups;
  if (!cups.Start({"QueueA", "QueueB", "QueueC"})) {
    if (std::getenv("CI")) FAIL() << "no CUPS scheduler (scripts/packages.txt lists cups-daemon)";
    GTEST_SKIP() << "no CUPS scheduler here";
  }
  TempFolder dir;
  std::filesystem::create_directories(dir.file("qslcust"));
  std::filesystem::create_directories(dir.file("qsl"));
  std::ofstream(dir.file("qslcust/datadef.qsl")) << kDataDef;
  std::ofstream(dir.file("qsl/reports.qsl")) << kReports;
  std::ofstream(dir.file("settings.txt")) << kSettings;
  // The PC printer's port: a file the program writes its lines into.
  std::ofstream(dir.file("5")).flush();
  const std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "DISPLAY=", "CUPS_SERVER=" + cups.Socket(),
                                        ToolkitLeakSuppressions(dir.path())};
  {
    TarnoProcess import(dir.path(), {"--workdir", dir.path(), dir.file("settings.txt"), "--exit-after-import"}, env);
    ASSERT_EQ(import.Wait(120000), 0) << import.Err();
  }
  // The medium each report runs on: a group's printer "S" is the screen,
  // "F" the file medium, "5" the PC printer.
  const struct {
    const char* report;
    const char* media;
    int runsOn;
  } runs[] = {{"ShelfRn", "printer", 1}, {"CellarRn", "printer", 1}, {"PlainRn", "printer", 1},
              {"DeskRn", "printer", 10},  {"ScreenRn", "printer", 6}, {"FileRn", "printer", 16},
              {"ShelfRn", "pdf", 22}};
  for (const auto& run : runs) {
    SCOPED_TRACE(std::string(run.report) + " on the " + run.media);
    TarnoProcess tarno(dir.path(),
                       {"--workdir", dir.path(), "--autoqsl", "Run", "--qslparameters", "2", run.report, run.media},
                       env);
    EXPECT_EQ(tarno.Wait(120000), 0) << tarno.Err();
    const std::string log = ReadWholeFile(dir.file("tarno.log"));
    const size_t last = log.rfind("Korvelheim");
    EXPECT_NE(log.find(std::string("ran ") + run.report, last), std::string::npos) << log;
    const std::string medium = "on medium " + std::to_string(run.runsOn);
    const size_t at = log.find(medium, last);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_TRUE(log[at + medium.size()] == '\r' || log[at + medium.size()] == '\n') << log;
  }

  // Each queue got the report its group (or none: the default) chose.
  const std::string pdf = dir.file("shelf.pdf");
  const std::vector<std::string> expected = Rows(pdf);
  ASSERT_EQ(expected.size(), 70u) << CommandOutput("pdftotext -layout " + pdf + " -");
  EXPECT_EQ(expected[69], "shelf row 70 490");
  for (const char* queue : {"QueueB", "QueueC", "QueueA"}) {
    SCOPED_TRACE(queue);
    const std::string printed = cups.Landed(queue);
    ASSERT_NE(printed, "") << ReadWholeFile(dir.file("tarno.log"));
    EXPECT_EQ(Rows(printed), expected);
    EXPECT_NE(CommandOutput("pdftotext " + printed + " -").find("Shelf listing"), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("prints"))) << "a printer was there: no PDF in prints/";

  // The PC printer: the escape sequence, then the rows as text lines.
  const std::string lines = ReadWholeFile(dir.file("5"));
  EXPECT_EQ(lines.rfind("[init]", 0), 0u) << lines;
  EXPECT_NE(lines.find("shelf row 70"), std::string::npos) << lines;
}

}  // namespace
