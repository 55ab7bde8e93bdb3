// The report, export and import file members run from compiled QSL: an
// export file written with CREATEFILE and the export writers is read back
// byte for byte and again with OPENFILE and the import members; a report
// on the text medium collects its cells; the writers switch the medium
// only for their own call; RUNREPORT refuses what it must not run.
#include <gtest/gtest.h>

#include <string>

#include "accounting/a4runs.h"
#include "base/m4thread.h"
#include "output/r4jobarea.h"
#include "output/r4media.h"
#include "recfixture.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "testtext.h"
#include "output/r4jobarea.h"

namespace report_test {

class ReportMembers : public RecTest {
 protected:
  void TearDown() override {
    SetThreadReportCriteria(nullptr);
    SetMedia(kMediaExportFile);
    DisposeThreadScrTxtH();
    RecTest::TearDown();
  }
  std::string TextHandle() {
    handle_dummy_struct* h = GetThreadScrTxtH();
    if (!h || h == NotLoadedMarker()) return "";
    return std::string(reinterpret_cast<const char*>(h), size_t(HandleSize(h)));
  }
  TempFolder tmp;
};

TEST_F(ReportMembers, AnExportFileHoldsTheFieldsTabsAndLineEndsAndReadsBack) {
  const std::string path = tmp.file("out.txt");
  WriteFile(path, "old content that the create empties");
  ASSERT_EQ(Run("CREATEFILE(\"" + path + "\");\n"
                "EXPORTSTRING(\"alpha\"); EXPORTSTRING(\"\"); EXPORTLONGINT(12345); NEWLINE;\n"
                "EXPORTPADSTRING(\"7\", 4, \"0\", true); EXPORTPADSTRING(\"ab\", 4, \"\", false);\n"
                "EXPORTSTRING(\"last\"); NEWLINE;\n"
                "CLOSEFILE;"),
            "");
  EXPECT_EQ(ReadWholeFile(path), "alpha\t\t12345\t\r0007ab  last\t\r");

  // Read back under a report record.
  ASSERT_EQ(Run("OPENFILE(\"" + path + "\");\n"
                "s = IMPORTFIELD; s2 = IMPORTFIELD; LogText(0, \"f1=\" & s & \" f2=[\" & s2 & \"] f3=\" & IMPORTFIELD);\n"
                "b = NEXTIMPORTLINE(true); LogText(0, \"more=\" & b);\n"
                "LogText(0, \"line2=\" & IMPORTFIELD);\n"
                "b = NEXTIMPORTLINE(true); LogText(0, \"after last=\" & b & \" eof=\" & TESTEOF);\n"
                "CLOSEFILE;"),
            "");
  const std::string log = ReadWholeFile("tarno.log");
  EXPECT_NE(log.find("f1=alpha f2=[] f3=12345"), std::string::npos) << log;
  EXPECT_NE(log.find("more=1"), std::string::npos) << log;
  EXPECT_NE(log.find("line2=0007ab  last"), std::string::npos) << log;
  EXPECT_NE(log.find("after last=0 eof=1"), std::string::npos) << log;
  EXPECT_EQ(log.find("has no body"), std::string::npos) << log;
}

// EXPORTSTRING writes a text up to its first zero byte and at most 255
// bytes of a longer one, never a character in part.
TEST_F(ReportMembers, AnExportedTextEndsAtAZeroByteOrAfter255Bytes) {
  const std::string path = tmp.file("cut.txt");
  ASSERT_EQ(Run("CREATEFILE(\"" + path + "\");\n"
                "EXPORTSTRING(\"ab\" & chr(0) & \"cd\"); NEWLINE;\n"
                "s = \"\"; FOR (i = 0; i < 254; i = i + 1) BEGIN s = s & \"a\"; END;\n"
                "s2 = \"étail\";\n"
                "EXPORTSTRING(s & s2); NEWLINE;\n"
                "CLOSEFILE;"),
            "");
  EXPECT_EQ(ReadWholeFile(path), "ab\t\r" + std::string(254, 'a') + "\t\r");
}

// A report on the text medium: cells with a TAB each, line ends a CR,
// values by their type; the accumulators add up; the export writers
// leave the medium as it was.
TEST_F(ReportMembers, AReportOnTheTextMediumCollectsItsCells) {
  SetMedia(kMediaNone);
  ASSERT_EQ(Run("VAL v;\n"
                "STARTREPORTNOHEADERJOB(\"Text\");\n"
                "HEADER(0, \"left\", 0); HEADER(0, \"right\", 5);\n"
                "STARTFORMAT(15); OUTSTRING(0, \"\", \"first\", false); OUTLONGINT(1, \"\", 42, true); ENDFORMAT;\n"
                "v = 2.5; ADDTOACCUMULATOR(3, v); ADDTOACCUMULATOR(3, v); ADDTOACCUMULATOR(40, v);\n"
                "STARTFORMAT(15); OUTACCUMULATOR(0, 3, 2, true); ENDFORMAT;\n"
                "LogText(0, \"acc3=\" & GETACCUMULATOR(3) & \" acc40=[\" & GETACCUMULATOR(40) & \"]\");\n"
                "EXPORTSTRING(\"to the export file\");\n"
                "ENDJOB;"),
            "");
  EXPECT_EQ(CurrentMedia(), kMediaNone);
  EXPECT_EQ(TextHandle(), "first\t42\t\r5.00\t\r");
  const std::string log = ReadWholeFile("tarno.log");
  EXPECT_NE(log.find("acc3=5"), std::string::npos) << log;
  EXPECT_NE(log.find("acc40=[]"), std::string::npos) << log;
  // Headers go to the page media only.
  EXPECT_EQ(ThreadPrintJob().headerCount, -1);
}

// RUNREPORT runs nothing for a record of another register or a name that
// is not a report's.
TEST_F(ReportMembers, RunReportRefusesOtherRegistersAndOtherNames) {
  ClearReportRuns();
  ASSERT_EQ(Run("us.Code = \"SalesRn\"; RUNREPORT(us, 0);\n"
                "crit.repname = \"Sal\"; RUNREPORT(crit, 0);\n"
                "crit.repname = \"SalesList\"; RUNREPORT(crit, 0);"),
            "");
  EXPECT_EQ(ReportRuns().size(), 0u);
  ASSERT_EQ(Run("crit.repname = \"SalesRn\"; RUNREPORT(crit, 0);"), "");
  ASSERT_EQ(ReportRuns().size(), 1u);
  ClearReportRuns();
}

// One row a member: the routine (with {OUT} and {IN} standing for an
// export file and an import file of the fixture), the medium it runs on,
// and what it must leave: the text of the text medium, the export file,
// a log line, or a check of the job area.
struct MemberRow {
  int index;
  short medium;
  const char* body;
  const char* text;     // the text handle afterwards (medium 15), or null
  const char* file;     // the export file afterwards, or null
  const char* log;      // a line the routine logs, or null
  bool (*job)();        // a check of the job area, or null
};

const MemberRow kRows[] = {
    {0, 15, "STARTFORMAT(15); OUTSTRING(0, \"\", \"a\", false); ENDFORMAT;", "a\t\r", nullptr, nullptr, nullptr},
    {1, 15, "STARTFORMAT(15); ENDFORMAT; ENDFORMAT;", "\r\r", nullptr, nullptr, nullptr},
    {2, 15, "VAL v; v = 1.5; OUTVAL(0, \"\", v, 2, true);", "1.50\t", nullptr, nullptr, nullptr},
    {3, 15, "OUTSTRING(0, \"\", \"whole\", false);", "whole\t", nullptr, nullptr, nullptr},
    {5, 15, "GRAY_DIVIDER(0, 1); OUTSTRING(0, \"\", \"x\", false);", "x\t", nullptr, nullptr, nullptr},
    {6, 15, "STARTREPORTNOHEADERJOB(\"J\"); OUTSTRING(0, \"\", \"in\", false); ENDJOB;", "in\t", nullptr, nullptr,
     [] { return ThreadJobMarker() == -1; }},
    {7, 15, "BLACK_DIVIDER(0, 1); OUTSTRING(0, \"\", \"y\", false);", "y\t", nullptr, nullptr, nullptr},
    {8, 15, "STARTREPORTJOB(\"J\"); OUTSTRING(0, \"\", \"b\", false);", "b\t", nullptr, nullptr, nullptr},
    {14, 1, "HEADER(2, \"h\", 0); ENDHEADER;", nullptr, nullptr, nullptr,
     [] { return ThreadPrintJob().headerLeft[2] == "h" && !ThreadPrintJob().inHeaderBlock; }},
    {15, 15, "CREATEFILE(\"{OUT}\"); EXPORTSTRING(\"s\"); CLOSEFILE;", "", "s\t", nullptr, nullptr},
    {16, 15, "CREATEFILE(\"{OUT}\"); NEWLINE; CLOSEFILE;", "", "\r", nullptr, nullptr},
    {17, 1, "HEADER(0, \"left\", 0); HEADER(0, \"right\", 5);", nullptr, nullptr, nullptr,
     [] { return ThreadPrintJob().headerLeft[0] == "left" && ThreadPrintJob().headerRight[0] == "right"; }},
    {19, 1, "SETREPCOL(3, 120);", nullptr, nullptr, nullptr,
     [] { return ThreadPrintJob().columns[3] == 120 && ThreadPrintJob().columnsRight[3] == -1; }},
    {22, 15, "OUTDATE(0, \"\", dt, false);", nullptr, nullptr, nullptr, nullptr},
    {23, 15, "OUTLONGINT(0, \"\", -42, true);", "-42\t", nullptr, nullptr, nullptr},
    {23, 15, "LONGINT k; k = 100000; OUTLONGINT(0, \"\", k * 7, true);", "700000\t", nullptr, nullptr, nullptr},
    {23, 15, "LONGINT k; k = 3; OUTLONGINT(0, \"\", 1000000 - k, true);", "999997\t", nullptr, nullptr, nullptr},
    {23, 15, "VAL v; v = 2.75; OUTLONGINT(0, \"\", v + 1, true);", "3\t", nullptr, nullptr, nullptr},
    {27, 15, "CREATEFILE(\"{OUT}\"); EXPORTDATE(dt); CLOSEFILE;", "", nullptr, nullptr, nullptr},
    {28, 15, "CREATEFILE(\"{OUT}\"); EXPORTLONGINT(7); CLOSEFILE;", "", "7\t", nullptr, nullptr},
    {29, 15, "VAL v; v = 2; CREATEFILE(\"{OUT}\"); EXPORTVAL(v, 2); CLOSEFILE;", "", "2.00\t", nullptr, nullptr},
    {33, 15, "ADDTOTEXT(\"line one\", nt); OUTTEXT(0, 200, nt);", nullptr, nullptr, nullptr,
     [] {
       handle_dummy_struct* h = GetThreadScrTxtH();
       const std::string t(h ? reinterpret_cast<const char*>(h) : "", h ? size_t(HandleSize(h)) : 0);
       return t.rfind("line one\t\r", 0) == 0;
     }},
    {36, 15, "OPENFILE(\"{IN}\"); LogText(0, \"field=\" & IMPORTFIELD); CLOSEFILE;", nullptr, nullptr, "field=a1",
     nullptr},
    {38, 1, "STARTFOOTER(20, true); OUTSTRING(0, \"\", \"foot\", false); ENDFOOTER;", nullptr, nullptr, nullptr,
     [] {
       const PrintJobArea& j = ThreadPrintJob();
       return j.footerHeight == 20 && j.footerOnLastPage && !j.recordingFooter &&
              j.footerObjects.find("foot") != std::string::npos;
     }},
    {39, 1, "STARTFOOTER(20, false); ENDFOOTER;", nullptr, nullptr, nullptr,
     [] { return !ThreadPrintJob().recordingFooter && ThreadPrintJob().footerObjects.empty(); }},
    {44, 1, "STARTHEADER2(30, true); OUTSTRING(0, \"\", \"head\", false); ENDHEADER2;", nullptr, nullptr, nullptr,
     [] {
       const PrintJobArea& j = ThreadPrintJob();
       return j.pageHeaderHeight == 30 && j.pageHeaderObjects.find("head") != std::string::npos;
     }},
    {52, 1, "STARTHEADER2(30, false); ENDHEADER2;", nullptr, nullptr, nullptr,
     [] { return !ThreadPrintJob().recordingPageHeader; }},
    {53, 15, "VAL v; v = 4; ADDTOACCUMULATOR(5, v); OUTACCUMULATOR(0, 5, 2, true);", "4.00\t", nullptr, nullptr,
     nullptr},
    {54, 15, "VAL v; v = 4; ADDTOACCUMULATOR(5, v); CLEARACCUMULATOR(5); OUTACCUMULATOR(0, 5, 2, true);", "\t",
     nullptr, nullptr, nullptr},
    {55, 15, "CREATEFILE(\"{OUT}\"); EXPORTPADSTRING(\"ab\", 5, \"\", true); EXPORTPADSTRING(\"abcdefg\", 3, \"*\", false); CLOSEFILE;",
     "", "   ababc", nullptr, nullptr},
    {58, 15, "OPENFILE(\"{IN}\"); b = NEXTIMPORTLINE(true); LogText(0, \"next=\" & b & \" \" & IMPORTFIELD); b = NEXTIMPORTLINE(true); LogText(0, \"last=\" & b); CLOSEFILE;",
     nullptr, nullptr, "next=1 b1", nullptr},
    {59, 15, "VAL v; v = 3; ADDTOACCUMULATOR(6, v); ADDTOACCUMULATOR(6, v); LogText(0, \"sum=\" & GETACCUMULATOR(6));",
     nullptr, nullptr, "sum=6", nullptr},
    {64, 15, "CREATEFILE(\"{OUT}\"); EXPORTFORMAT; CLOSEFILE;", "", nullptr, nullptr, nullptr},
    {75, 15, "CREATEFILE(\"{OUT}\"); BLOCKEXPORT(\"TBlock\"); CLOSEFILE;", "", nullptr, nullptr, nullptr},
    {76, 15, "CREATEFILE(\"{OUT}\"); REGISTEREXPORT(\"UserVc\"); CLOSEFILE;", "", nullptr, nullptr, nullptr},
    {77, 1, "STARTFORMAT(15); NEWPAGE(false);", nullptr, nullptr, nullptr, [] { return !ThreadPrintJob().pageStarted; }},
    {78, 15, "us.Code = \"U7\"; us.Name = \"Seven\"; CREATEFILE(\"{OUT}\"); EXPORTRECORD(us); CLOSEFILE;", "", nullptr,
     nullptr, nullptr},
    {82, 15, "OPENFILE(\"{IN}\"); s = IMPORTFIELD; LogText(0, \"blank=\" & ENDLINE); s = IMPORTFIELD; LogText(0, \"then=\" & ENDLINE); CLOSEFILE;",
     nullptr, nullptr, "blank=0", [] { return ReadWholeFile("tarno.log").find("then=1") != std::string::npos; }},
    {92, 15, "CREATEFILE(\"{OUT}\"); CLOSEFILE;", "", "", nullptr, nullptr},
    {97, 15, "CREATEFILE(\"{OUT}\"); EXPORTSTRING(\"c\"); CLOSEFILE; EXPORTSTRING(\"after\");", "", "c\t", nullptr,
     nullptr},
    {98, 15, "VAL v; v = 1; ADDTOACCUMULATOR(7, v); ADDTOACCUMULATOR(99, v); LogText(0, \"acc=\" & GETACCUMULATOR(7));",
     nullptr, nullptr, "acc=1", nullptr},
    {103, 15, "STARTREPORTNOHEADERJOB(\"N\"); OUTSTRING(0, \"\", \"n\", false);", "n\t", nullptr, nullptr, nullptr},
    {113, 15, "OPENFILE(\"{IN}\"); REGISTERIMPORT(\"UserVc\"); CLOSEFILE;", nullptr, nullptr, nullptr, nullptr},
    {114, 15, "OPENFILE(\"{IN}\"); IMPORTRECORD(\"UserVc\", \"UserVc\", false); CLOSEFILE;", nullptr, nullptr, nullptr,
     nullptr},
    {122, 15, "VAL v; v = 3; OUTVALOVST(0, \"\", v, 2, false, 1);", "3.00\t", nullptr, nullptr, nullptr},
    {123, 15, "OUTSTRINGOVST(0, \"\", \"struck\", false, 1);", "struck\t", nullptr, nullptr, nullptr},
    {124, 15, "OUTDATEOVST(0, \"\", dt, false, 1);", nullptr, nullptr, nullptr, nullptr},
    {125, 15, "OUTLONGINTOVST(0, \"\", 5, false, 1);", "5\t", nullptr, nullptr, nullptr},
    {136, 15, "REPORTSPECIFICATIONDEFAULTS(0);", nullptr, nullptr, nullptr, nullptr},
    {181, 15, "REPORTDEFAULTS(crit, \"SalesRClass\"); REPORTDEFAULTS(us, \"SalesRClass\");", nullptr, nullptr, nullptr,
     nullptr},
    {188, 15, "OPENFILE(\"{IN}\"); LogText(0, \"opened \" & IMPORTFIELD & \" eof=\" & TESTEOF); CLOSEFILE;", nullptr,
     nullptr, "opened a1 eof=0", nullptr},
    {193, 15, "LogText(0, \"printed=\" & PrintDocument(us, \"NoSuchDoc\", false));", nullptr, nullptr, "printed=0",
     nullptr},
    {195, 15, "OPENFILE(\"{IN}\"); LogText(0, \"char=\" & READCHAR(1)); CLOSEFILE;", nullptr, nullptr, "char=1", nullptr},
    {196, 15, "OPENFILE(\"{IN}\"); SETEOF; LogText(0, \"eof=\" & TESTEOF); CLOSEFILE;", nullptr, nullptr, "eof=1", nullptr},
    {212, 15, "OUTSTRINGCUT(0, 1, \"\", \"cut\", false, 0);", "cut\t", nullptr, nullptr, nullptr},
    {222, 15, "OUTDATEID(0, \"\", dt, false, \"arg\");", nullptr, nullptr, nullptr, nullptr},
    {224, 2, "b = OPENEXPORTFILE(\"{OUT}\", true); EXPORTSTRING(\"appended\"); CLOSEFILE; LogText(0, \"open=\" & b);", "",
     "appended\t", "open=1", nullptr},
    {225, 15, "OUTSTRINGID(0, \"\", \"id\", false, \"arg\");", "id\t", nullptr, nullptr, nullptr},
    {226, 15, "OPENFILE(\"{IN}\"); SETEOF; LogText(0, \"set eof=\" & TESTEOF & \" field=[\" & IMPORTFIELD & \"]\"); CLOSEFILE;",
     nullptr, nullptr, "set eof=1 field=[]", nullptr},
    {248, 15, "SETFORMSTYLE(\"Bold\", 1);", nullptr, nullptr, nullptr, nullptr},
};

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

TEST_F(ReportMembers, EveryMemberDoesItsWork) {
  const std::string in = tmp.file("in.txt");
  const std::string out = tmp.file("member.txt");
  WriteFile(in, "a1\ta2\rb1\t\t\r");
  for (const MemberRow& row : kRows) {
    SCOPED_TRACE(row.index);
    WriteFile(out, "");
    DisposeThreadScrTxtH();
    SetupPrintJobArea(&ThreadPrintJob());
    SetThreadRepCancel(0);
    SetMedia(row.medium);
    std::string body = Replace(Replace(row.body, "{OUT}", out), "{IN}", in);
    ASSERT_EQ(Run("  " + body), "") << body;
    if (row.text) { EXPECT_EQ(TextHandle(), row.text) << body; }
    if (row.file) { EXPECT_EQ(ReadWholeFile(out), row.file) << body; }
    if (row.log) { EXPECT_NE(ReadWholeFile("tarno.log").find(row.log), std::string::npos) << body; }
    if (row.job) { EXPECT_TRUE(row.job()) << body; }
    EXPECT_EQ(CurrentMedia(), row.medium) << body;
  }
  EXPECT_EQ(ReadWholeFile("tarno.log").find("has no body"), std::string::npos);
}

}  // namespace report_test
