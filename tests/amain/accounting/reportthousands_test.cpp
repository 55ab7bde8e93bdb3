// A report groups the thousands of its numbers on the media a person
// reads and never in an export file, whatever the user's own choice; the
// choice is the context's again after the report.
#include <gtest/gtest.h>

#include <string>

#include "accounting/a4runs.h"
#include "acctfixture.h"
#include "base/m4lang.h"
#include "base/m4langstate.h"
#include "records/m4record.h"
#include "testenv.h"

namespace reportthousands_test {

// A criteria register of the test's own with the medium field.
class ReportThousands : public AcctTest {
 protected:
  void SetUp() override {
    AcctTest::SetUp();
    using namespace dictdecl;
    Declare({{RecordBegin, "GroupCritVc"}, {RecordField, "repname", M4Str, 20}, {RecordField, "Media", M4Int},
             {MainKeyBegin, "repname"}, {KeySegment, "repname"}, {EndRecord}});
  }
};

TEST_F(ReportThousands, OnlyTheMediaAPersonReadsGroupThousands) {
  ASSERT_EQ(Run("", "GLOBAL PROCEDURE GroupedRn(RECORD GroupCritVc RepSpec) BEGIN\n"
                    "  LogText(0, \"on \" & RepSpec.Media & \": \" & 7654321);\n"
                    "END;\n"),
            "");
  m4LangState* state = ExecLangState(exec);
  ASSERT_NE(state, nullptr);
  const m4LangState saved = *state;
  state->thousSep[0] = 1;
  state->thousSep[1] = ',';
  struct Case {
    int16_t media;
    uint8_t userFlag;
    const char* line;
  } cases[] = {
      {6, 0, "on 6: 7,654,321"},  {1, 0, "on 1: 7,654,321"},  {22, 1, "on 22: 7,654,321"},
      {10, 0, "on 10: 7,654,321"}, {16, 0, "on 16: 7,654,321"}, {2, 1, "on 2: 7654321"},
      {15, 1, "on 15: 7654321"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.media);
    state->thousSepf = c.userFlag;
    state->reportThousSepf = 0;
    record rc("GroupCritVc");
    rc.set_cstring("repname", "GroupedRn");
    rc.set_integer("Media", c.media);
    LogCapture log;
    (void)Do_Report(rc.get_fnr(), rc.get_dpr(), true);
    EXPECT_EQ(log.count(c.line), 1) << log.text();
    EXPECT_EQ(state->thousSepf, c.userFlag);
    EXPECT_EQ(state->reportThousSepf, 0);
  }
  *state = saved;
}

}  // namespace reportthousands_test
