// Through the program as a user starts it: a report, a maintenance run
// and an export named by a criteria record run their script routines;
// a report on the report-object file medium writes "tmp/<name>.obj", also
// a built-in report a script starts by name with RunCReport.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "runfiles.h"
#include "testenv.h"

namespace {

const char kDatadef[] =
    "RecordBegin(\"RcVc\", \"-\", \"rcvc\");\n"
    "RecordField(\"repname\", 1, 20, \"\");\n"
    "RecordField(\"Media\", 10, 0, \"\");\n"
    "RecordField(\"f1\", 1, 60, \"\");\n"
    "RecordField(\"f3\", 1, 200, \"\");\n"
    "MainKeyBegin(\"repname\", 0);\n"
    "KeySegment(\"repname\");\n"
    "EndRecord;\n"
    "SOURCEFILE(\"qsl\", 0);\n";

const char kRoutines[] =
    "GLOBAL PROCEDURE SalesRn(RECORD RcVc RepSpec) BEGIN\n"
    "  STARTREPORTJOB(\"Sales\");\n"
    "  ENDHEADER;\n"
    "  STARTFORMAT(15); OUTSTRING(0, \"\", \"alpha\", false); OUTLONGINT(1, \"\", 42, true); ENDFORMAT;\n"
    "  ENDJOB;\n"
    "END;\n"
    "GLOBAL PROCEDURE ChartRn(RECORD RcVc RepSpec) BEGIN\n"
    "  STARTREPORTJOB(\"Chart\");\n"
    "  ENDHEADER;\n"
    "  StartFormatChart(200);\n"
    "  ChartBegin(-1, \"c1\", 2, 0, 0, 3);\n"
    "  ChartYAxis(0, 200, \"Y\");\n"
    "  ChartDataSeriesBegin(\"A\"); ChartDatum(5, \"five\"); EndChartDataSeries;\n"
    "  EndChart;\n"
    "  ENDFORMAT;\n"
    "  ENDJOB;\n"
    "END;\n"
    "GLOBAL PROCEDURE CleanMn(RECORD RcVc RepSpec) BEGIN\n"
    "  LogTextToFile(\"runs.log\", \"maintenance \" & RepSpec.repname & \" \" & RepSpec.f1);\n"
    "END;\n"
    "GLOBAL PROCEDURE ItemsEn(RECORD RcVc RepSpec) BEGIN\n"
    "  CREATEFILE(RepSpec.f1);\n"
    "  EXPORTSTRING(\"item\"); EXPORTLONGINT(7); NEWLINE;\n"
    "  CLOSEFILE;\n"
    "END;\n"
    "GLOBAL UPDATING PROCEDURE StartAll(STRING folder) BEGIN\n"
    "  RECORD RcVc crit;\n"
    "  crit.repname = \"SalesRn\"; crit.Media = 23; RUNREPORT(crit, 0);\n"
    "  crit.repname = \"ChartRn\"; RUNREPORT(crit, 0);\n"
    "  crit.repname = \"CleanMn\"; crit.f1 = \"by name\"; RUNMAINTENANCE(crit);\n"
    "  crit.repname = \"ItemsEn\"; crit.f1 = folder & \"/items.txt\"; RUNEXPORT(crit, false);\n"
    "  crit.repname = \"CheckUTRn\"; crit.Media = 23; crit.f1 = \"noversion\"; RunCReport(crit, \"CheckUTRn\");\n"
    "END;\n"
    "GLOBAL UPDATING PROCEDURE ExportReport(STRING name) BEGIN\n"
    "  RECORD RcVc crit;\n"
    "  CREATEFILE(name);\n"
    "  crit.repname = \"SalesRn\"; crit.Media = 2; RUNREPORT(crit, 0);\n"
    "END;\n";

// The folder with the register and routines above, and a run of one
// routine with one parameter in it.
RunResult RunRoutine(const TempFolder& dir, const char* routine, const std::string& parameter) {
  mkdir(dir.file("qslcust").c_str(), 0755);
  mkdir(dir.file("qsl").c_str(), 0755);
  WriteFile(dir.file("qslcust/datadef.qsl"), kDatadef);
  WriteFile(dir.file("qsl/runs.qsl"), kRoutines);
  return RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", routine, "--qslparameters", "1", parameter});
}

TEST(RunsByName, AReportMaintenanceAndExportRunTheirRoutines) {
  TempFolder dir;
  RunResult r = RunRoutine(dir, "StartAll", dir.path());
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string log = ReadWholeFile(dir.file("tarno.log"));

  // The report's objects: the file's header block, then the job start
  // (75) with its title and the two cells' texts.
  const std::string obj = ReadWholeFile(dir.file("tmp/SalesRn.obj"));
  ASSERT_GE(obj.size(), 8u) << log;
  EXPECT_EQ(obj.substr(0, 4), std::string("\0\0\0\1", 4));
  EXPECT_NE(obj.find(std::string("\0\x4b", 2)), std::string::npos);
  EXPECT_NE(obj.find("Sales"), std::string::npos);
  EXPECT_NE(obj.find("alpha"), std::string::npos);

  // A chart in a report travels as its page and cell (item 76).
  const std::string chart = ReadWholeFile(dir.file("tmp/ChartRn.obj"));
  EXPECT_NE(chart.find(std::string("\0\x4c", 2)), std::string::npos) << log;
  EXPECT_NE(chart.find(".addSeries(\"A\",[{y:5.00,tooltip:\"five\"}])"), std::string::npos) << log;
  EXPECT_NE(chart.find("max:202"), std::string::npos) << log;
  EXPECT_NE(chart.find("#ResourceFolder#/dojo.js"), std::string::npos) << log;

  // The built-in report took the record's medium and name.
  EXPECT_NE(ReadWholeFile(dir.file("tmp/CheckUTRn.obj")).find("The version does not exist"), std::string::npos)
      << log;

  EXPECT_NE(ReadWholeFile(dir.file("runs.log")).find("maintenance CleanMn by name"), std::string::npos) << log;
  EXPECT_EQ(ReadWholeFile(dir.file("items.txt")), "item\t7\t\r") << log;
  EXPECT_EQ(log.find("has no body"), std::string::npos) << log;
}

// A report on the export medium writes its cells into the file a script
// created, under the wait window of a job that writes a file.
TEST(RunsByName, AReportOnTheExportMediumWritesTheScriptsFileUnderAWaitWindow) {
  TempFolder dir;
  RunResult r = RunRoutine(dir, "ExportReport", dir.file("sales.txt"));
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string log = ReadWholeFile(dir.file("tarno.log"));
  const std::string text = ReadWholeFile(dir.file("sales.txt"));
  EXPECT_NE(text.find("alpha\t"), std::string::npos) << text << log;
  EXPECT_NE(text.find("42"), std::string::npos) << text << log;
  EXPECT_NE(log.find("Wait: Writing the report..."), std::string::npos) << log;
}

}  // namespace
