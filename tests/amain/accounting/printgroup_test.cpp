// Print groups resolved from the settings block's rows: the code compared
// without regard to case, the printer name and escape sequence cut to 20
// bytes, the location upper-cased; an empty or unknown code gives nothing
// and takes back the choice an earlier group made.
#include <gtest/gtest.h>

#include <string>

#include "accounting/a4printgroup.h"
#include "acctfixture.h"
#include "output/r4jobarea.h"

namespace printgroup_test {

class PrintGroups : public AcctTest {
 protected:
  void SetUp() override {
    AcctTest::SetUp();
    using namespace dictdecl;
    Declare({{BlockBegin, "PrintGroupBlock"}, {ArrayBegin, "Rows", M4NoType, 1},
             {ArrayField, "PrintGroupCode", M4Str, 20}, {ArrayField, "Location", M4Str, 20},
             {ArrayField, "PrinterName", M4Str, 40}, {ArrayField, "ESCSeq", M4Str, 40}, {ArrayField, "Port", M4Long},
             {EndArray}, {EndBlock}});
    StoreRows("PrintGroupBlock", 3, [](row& r, int i) {
      const char* codes[] = {"Lab", "Office", "lab"};
      r.set_cstring("PrintGroupCode", codes[i]);
      r.set_cstring("Location", i == 1 ? "main hall" : "");
      r.set_cstring("PrinterName", i == 1 ? "An office printer with a long name" : i == 0 ? "QueueB" : "Second");
      r.set_cstring("ESCSeq", i == 1 ? "\x1b" "E0123456789012345678901" : "");
      r.set_long("Port", -1);
    });
  }
};

TEST_F(PrintGroups, TheFirstRowOfTheCodeWhateverItsCase) {
  const struct {
    const char* code;
    bool found;
    const char* printer;
    const char* escape;
    const char* location;
  } cases[] = {
      {"LAB", true, "QueueB", "", ""},
      {"lab", true, "QueueB", "", ""},
      {"office", true, "An office printer wi", "\x1b" "E012345678901234567", "MAIN HALL"},
      {"Cellar", false, "", "", ""},
      {"", false, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    PrintGroup group;
    group.printer = "left over";
    EXPECT_EQ(FindPrintGroup(c.code, &group), c.found);
    EXPECT_EQ(group.printer, c.printer);
    EXPECT_EQ(group.escape, c.escape);
    EXPECT_EQ(group.location, c.location);
  }
}

// The script's choice replaces the report's; an unknown code takes it
// back, and no group opens a connection without its port.
TEST_F(PrintGroups, TheThreadsPrinterFollowsTheLastChoice) {
  PrintJobArea& job = ThreadPrintJob();
  NewTestPG("lab");
  EXPECT_EQ(job.JobPort, "QueueB");
  NewTestPG("OFFICE");
  EXPECT_EQ(job.JobPort, "An office printer wi");
  EXPECT_EQ(job.EscSeq, "\x1b" "E012345678901234567");
  EXPECT_EQ(job.PrintConnection, -1);
  SetupPrintJobArea(&job);
  EXPECT_EQ(job.JobPort, "An office printer wi") << "a job start keeps the choice";
  NewTestPG("nowhere");
  EXPECT_EQ(job.JobPort, "");
  EXPECT_EQ(job.EscSeq, "");
}

}  // namespace printgroup_test
