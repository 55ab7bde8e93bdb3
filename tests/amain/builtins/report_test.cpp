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

}  // namespace report_test
