// The program type from the language's text 1800, its log name, the
// product code and the predicates over them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/hstring.h"
#include "defs/d8langtable.h"
#include "records/m4progtype.h"
#include "startup/m4global.h"

namespace {

class ProgramTypeTest : public ::testing::Test {
 protected:
  int32_t saved_ = 0;
  unsigned char logName_[256] = {};
  void SetUp() override {
    saved_ = ggp->programType;
    std::memcpy(logName_, ggp->defaultLogName, sizeof logName_);
    ResetLanguageTables();
    SetLangMode(0, "ENG", 0, true);
  }
  void TearDown() override {
    ggp->programType = saved_;
    std::memcpy(ggp->defaultLogName, logName_, sizeof logName_);
    ResetLanguageTables();
  }
  void Type(const char* text) {
    SStringc(1800, text);
    SetProgramType();
  }
};

TEST_F(ProgramTypeTest, TypeAndLogNameFromText1800) {
  struct Case {
    const char* text;
    int type;
    const char* log;
  } cases[] = {{"", 0, "tarno.log"}, {"10", 4, "edition.log"}, {"12", 12, "offline.log"}, {"20", 20, "tarno.log"}};
  for (const Case& c : cases) {
    Type(c.text);
    EXPECT_EQ(ProgramType(), c.type) << c.text;
    EXPECT_EQ(ProgramLogName(), c.log) << c.text;
    // The default log of the program takes the name.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ggp->defaultLogName + 1), ggp->defaultLogName[0]), c.log);
  }
}

// Before start-up sets it the type answers the unset value (logged once),
// and the tool flag answers without asking for it.
TEST_F(ProgramTypeTest, UnsetTypeAndTheToolFlag) {
  ggp->programType = kProgramTypeUnset;
  EXPECT_EQ(ProgramType(), kProgramTypeUnset);
  EXPECT_FALSE(IsLogApp());
  const uint8_t tool = ggp->toolRun;
  ggp->toolRun = 1;
  EXPECT_TRUE(IsToolProduct());
  ggp->toolRun = tool;
}

TEST_F(ProgramTypeTest, Predicates) {
  for (int type : {27, 28, 31, 32}) {
    ggp->programType = type;
    EXPECT_EQ(IsLogApp(), type >= 28 && type <= 31) << type;
  }
  Type("18");
  EXPECT_TRUE(IsKorvelheimCRM());
  Type("0");
  EXPECT_FALSE(IsKorvelheimCRM());
  SStringc(2800, "VantorelCRM Pro");
  SetProgramType();
  EXPECT_EQ(ProductCode(), "VantorelCRM Pro");
  EXPECT_TRUE(IsKorvelheimCRM());
  // Without the script routine: false, nothing runs.
  EXPECT_FALSE(HasSkypeConnection());
}

}  // namespace
