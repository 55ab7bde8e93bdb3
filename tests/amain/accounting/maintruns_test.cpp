// The ODBC maintenance run: it walks the register of each "ODBCLinkBlock"
// row (none on this platform takes the records) and shows each row's
// index in the maintenance window's trace; a cancelled run shows none.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "accounting/a4runs.h"
#include "acctfixture.h"
#include "base/m4thread.h"
#include "records/m4dbwrite.h"
#include "testenv.h"

namespace {

class OdbcRun : public AcctTest {
 protected:
  void SetUp() override {
    AcctTest::SetUp();
    using namespace dictdecl;
    Declare({{BlockBegin, "ODBCLinkBlock"}, {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "VcCode", M4Str, 20},
             {ArrayField, "Event", M4Str, 60}, {EndArray}, {EndBlock}});
    const char* links[][2] = {{"CodeVc", "ins"}, {"NoSuchVc", "ins"}, {"CodeVc", "upd"}};
    StoreRows("ODBCLinkBlock", 3, [&](row& r, int i) {
      r.set_cstring("VcCode", links[i][0]);
      r.set_cstring("Event", links[i][1]);
    });
    for (const char* code : {"A", "B", "C"}) {
      record r(NameToVc(ggp, "CodeVc"));
      r.set_cstring("Code", code);
      int32_t id = 0;
      int16_t error = 0;
      ASSERT_TRUE(m4_InsertPost1(r.get_fnr(), r.get_dpr(), &id, &error, -1));
    }
  }
  // The trace lines of a run: the text after each log line's time stamp.
  static std::vector<std::string> Traced(const std::string& log) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line, '\r');) {
      const size_t blank = line.rfind(' ');
      if (blank != std::string::npos) lines.push_back(line.substr(blank + 1));
    }
    return lines;
  }
};

}  // namespace

TEST_F(OdbcRun, EachRowIsTracedAndACancelledRunStops) {
  const CRunProc run = CMaintenanceAddr("GenODBCMn");
  ASSERT_NE(run, nullptr) << "the maintenance table lists GenODBCMn";
  record spec(NameToVc(ggp, "CodeVc"));
  {
    LogCapture log;
    run(spec);
    EXPECT_EQ(Traced(log.text()), (std::vector<std::string>{"0", "1", "2"})) << log.text();
  }
  LogCapture log;
  SetThreadRepCancel(1);
  run(spec);
  SetThreadRepCancel(0);
  EXPECT_EQ(Traced(log.text()), std::vector<std::string>{}) << log.text();
}
