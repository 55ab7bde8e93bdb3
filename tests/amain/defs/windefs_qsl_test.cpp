// Window definitions built by definition scripts: the fixture's data
// definitions and window units in tests/qsl/windefs/ run through the
// definition built-ins, and the stored blocks render as their golden files.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "amain/builtins/deffixture.h"
#include "amain/defs/windump.h"
#include "base/m4thread.h"
#include "defs/d8regtables.h"
#include "defs/d8windef.h"
#include "defs/d8winfind.h"
#include "winmgr/w4windef.h"

namespace {

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(TARNO_SOURCE_DIR) + "/tests/qsl/windefs/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class WinDefQsl : public DefTest {
 public:
  void SetUp() override {
    DefTest::SetUp();
    ClearWindowDefinitions();
    ClearAllWindowDefs();
  }
  void TearDown() override {
    ClearWindowDefinitions();
    ClearAllWindowDefs();
    DefTest::TearDown();
  }
  static const uint8_t* Block(const char* cls) {
    r3desc* e = FindR3desc("ENG", cls, 0, false);
    return e ? R3Block(e) : nullptr;
  }
};

TEST_F(WinDefQsl, WindowUnitsBuildTheirDefinitions) {
  ASSERT_TRUE(Run(Fixture("datadef.qsl")));
  ASSERT_TRUE(Run(Fixture("language.qsl")));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(Run(Fixture("windows.qsl")));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "");
  // A record window, a settings window, a list, a popover selection
  // window, a report criteria window and the master window.
  for (const char* cls : {"CUDClass", "RateWClass", "CULClass", "CUSClass", "CUListRClass", "MasterWClass"}) {
    const uint8_t* block = Block(cls);
    ASSERT_NE(block, nullptr) << cls;
    windump::ExpectGolden(std::string("qsl-") + cls, windump::Render(block));
  }
}

// The fixture's iPhone-only unit runs for the iPhone alone: an iPad finds
// it under the iPhone's key, built for its own compile type, and a
// computer finds no such class.
TEST_F(WinDefQsl, AnIPadBorrowsTheIPhoneOnlyClass) {
  ASSERT_TRUE(Run(Fixture("datadef.qsl")));
  ASSERT_TRUE(Run(Fixture("language.qsl")));
  SetWindowDefsFromObjectsOff(true);
  SetThreadCompileType(ctDefs(7));
  const bool ran = Run(Fixture("iphone.qsl"));
  SetThreadCompileType(ctDefs(0));
  ASSERT_TRUE(ran);
  r3desc* pad = WNameR3desc("CUPhoneLClass", 0, nullptr, 10, false, false);
  ASSERT_NE(pad, nullptr);
  EXPECT_STRCASEEQ(pad->key, "IPENG:CUPhoneLClass");
  EXPECT_EQ(pad->compileType, 10);
  windump::ExpectGolden("qsl-CUPhoneLClass", windump::Render(R3Block(pad)));
  EXPECT_EQ(WNameR3desc("CUPhoneLClass", 0, nullptr, 0, false, false), nullptr);
  EXPECT_EQ(Block("CUPhoneLClass"), nullptr);
  SetWindowDefsFromObjectsOff(false);
}

TEST_F(WinDefQsl, ARepeatedReportIsReplaced) {
  ASSERT_TRUE(Run("REPORT(\"Sales\", SalesRClass, SalesRn, \"\", SL);\n"
                  "REPORT(\"Sales ledger\", SalesRClass, SalesRn, \"\", SL);\n"
                  "EXPORT(\"Customers\", 0, CUExp, SL);\n"
                  "MODULE(\"Sales\", \"salesicon\", 7, SL);\n"));
  auto reports = GetRepRecp();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].title, "Sales ledger");
  EXPECT_EQ(GetEcwRecp()[0].windowClass, "");
  EXPECT_TRUE(ModuleExists("SL"));
}

TEST_F(WinDefQsl, TheLanguageUnitsRegistrationsShowInTheTables) {
  ASSERT_TRUE(Run(Fixture("language.qsl")));
  auto reports = GetRepRecp();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].title, "Customer list");
  EXPECT_EQ(ReportNameOfClass("culistrclass"), "CUListRn");
}

}  // namespace
