// The product definition file, feature states and global booleans.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "amain/records/dbfixture.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "controls/w4painthooks.h"
#include "devtools/t4devmode.h"
#include "planner/p4planner.h"
#include "records/m4blocks.h"
#include "startup/m4features.h"
#include "startup/m4global.h"
#include "startup/m4product.h"
#include "testenv.h"
#include "testtext.h"

namespace {

std::string Be16(int v) { return std::string{char(v >> 8), char(v)}; }

// Runs InitProduct on a QOB folder holding the given "init.obj" (none when
// null).
void InitWith(const std::string* initObj) {
  TempFolder dir;
  if (initObj) std::ofstream(dir.file("init.obj"), std::ios::binary) << *initObj;
  hstring saved = ggp->qobFolder;
  ggp->qobFolder.copyc((dir.path() + "/").c_str());
  ggp->productFeatureCount = 0;
  InitProduct();
  ggp->qobFolder = saved;
}

}  // namespace

TEST(Features, StatesByNameInAnyCase) {
  SetGlobalBoolean(H("FeatureOne"), true);
  EXPECT_EQ(GetFeatureState("FEATUREONE"), 2);
  SetFeatureState(H("Three"), 3);
  EXPECT_FALSE(GetGlobalBoolean("three"));
  SetFeatureState(H("Zero"), 0);
  EXPECT_FALSE(GetGlobalBoolean("zero"));
  EXPECT_EQ(GetFeatureState("absent"), 0);
  ClearGlobalBoolean(H("featureone"));
  EXPECT_EQ(GetFeatureState("FeatureOne"), 0);
}

TEST(Features, StateFromFieldFollowsTheDefaultState) {
  struct Case {
    int defaultState, value, want;
  };
  const Case cases[] = {{1, 5, 2}, {1, 0, 0}, {2, 2, 2}, {2, 1, 1}, {3, 2, 2}, {4, 1, 0}, {0, 2, 0}, {9, 2, 0}};
  for (const Case& c : cases) {
    SetDefaultFeatureState(H("FromField"), c.defaultState);
    SetFeatureStateFromField(H("FromField"), c.value);
    EXPECT_EQ(GetFeatureState("FromField"), c.want) << c.defaultState << " " << c.value;
  }
  SetDefaultFeatureState(H("FromField"), 2);
  SetFeatureStateFromField(H("FromField"), 1);
  EXPECT_TRUE(GetGlobalBoolean("FromField"));
}

// The sample-database flag and the developer byte come from the company's
// stored settings blocks, each time they are reloaded.
class SampleDatabaseFlag : public dbfixture::OwnRegistersDbTest {
 protected:
  void SetUp() override {
    D4Test::SetUp();
    ResetDataDictionary();
    ClearNativeHooks();
  }
  void TearDown() override {
    ggp->sampleDatabase = 0;
    ggp->devSetByte = 0;
    OwnRegistersDbTest::TearDown();
  }
};

TEST_F(SampleDatabaseFlag, FollowsTheStoredTempAndDeveloperBlocks) {
  using namespace dictdecl;
  Declare({{BlockBegin, "TempBlock"}, {RecordField, "Other", M4Long}, {RecordField, "Deflag", M4Int}, {EndBlock}});
  Declare({{BlockBegin, "DevSetBlock"}, {RecordField, "DevMode", M4Int}, {EndBlock}});
  CreateDatabase();
  const int company = GetThreadCompno();
  struct Case {
    int64_t deflag, devMode;
    uint8_t wantSample;
    bool wantDeveloper;
  };
  // A set flag is any value but 0; the developer byte is the block's first.
  const Case cases[] = {{1, 0, 1, false}, {0, 1, 0, true}, {7, 3, 1, true}, {0, 0, 0, false}};
  for (const Case& c : cases) {
    M4BlockSetInt(company, "TempBlock", "Deflag", c.deflag);
    M4BlockSetInt(company, "DevSetBlock", "DevMode", c.devMode);
    UpdateSampleDatabaseFlag();
    EXPECT_EQ(ggp->sampleDatabase, c.wantSample) << c.deflag;
    EXPECT_EQ(DeveloperMode(), c.wantDeveloper) << c.devMode;
  }
}

// Without the blocks in the dictionary both are cleared, whatever they were.
TEST_F(SampleDatabaseFlag, ClearedWhenTheBlocksAreNotDeclared) {
  CreateDatabase();
  ggp->sampleDatabase = 1;
  ggp->devSetByte = 1;
  UpdateSampleDatabaseFlag();
  EXPECT_EQ(ggp->sampleDatabase, 0);
  EXPECT_FALSE(DeveloperMode());
}

TEST(Product, DefinitionFileSetsEditionNameAndFeatures) {
  std::string file = Be16(24) + Be16(20) + Be16(0) + Be16(1) + Be16(1) + Be16(6) + "Payrll" + Be16(5) + Be16(0) +
                     Be16(1) + Be16(3) + "Ign";
  InitWith(&file);
  EXPECT_EQ(Str(ggp->productName), EditionName(20));
  EXPECT_EQ(Str(ggp->uiText1800), "24");
  EXPECT_EQ(ggp->productFeatureCount, 1);
  EXPECT_TRUE(GetGlobalBoolean("payrll"));
  EXPECT_TRUE(GetGlobalBoolean("proddef_Payrll"));
  EXPECT_EQ(GetDefaultFeatureState(H("Payrll")), 2);
  EXPECT_FALSE(GetGlobalBoolean("Ign")) << "the list ends at tag 0";
}

TEST(Product, MarkerZeroShortFilesAndMissingFile) {
  std::string noList = Be16(3) + Be16(1) + Be16(0) + Be16(0) + Be16(1) + Be16(4) + "Skip";
  InitWith(&noList);
  EXPECT_EQ(ggp->productFeatureCount, 0);
  EXPECT_FALSE(GetGlobalBoolean("Skip"));
  std::string eight = Be16(3) + Be16(1) + Be16(0) + Be16(1);
  InitWith(&eight);
  EXPECT_EQ(Str(ggp->productName), EditionName(1));
  std::string outside = Be16(3) + Be16(43) + Be16(0) + Be16(1);
  InitWith(&outside);
  EXPECT_TRUE(ggp->productName.empty());
  InitWith(nullptr);
  EXPECT_EQ(Str(ggp->uiText1800), "20");
  EXPECT_EQ(Str(ggp->productName), EditionName(kDefaultEdition));
}

TEST(ProductDeathTest, UnknownProductCodeIsFatal) {
  EXPECT_EQ(GetProductFromProductCode(EditionName(5)), 5);
  EXPECT_DEATH(GetProductFromProductCode("No Such Edition"), "");
}

// What the status and About windows show comes from the start-up layer:
// the custom product name of "ProductNameBlock", no queued data without
// connections, and the space figures in megabytes with one decimal.
TEST(PaintFigures, RegisteredAtStartUp) {
  EXPECT_EQ(PaintCustomProductName(), "");
  hstring name;
  name.copyc("Own Books");
  M4BlockSetText(kInstallationBlocks, "ProductNameBlock", "ProductName", name);
  EXPECT_EQ(PaintCustomProductName(), "Own Books");
  M4BlockClearAll();
  EXPECT_EQ(PaintQueuedBytes(), 0);
  EXPECT_EQ(PaintQuitMessageText(), "");
  long long size = -1, free = -1;
  PaintSpaceFigures(&size, &free);
  EXPECT_GE(size, 0);
  EXPECT_GE(free, 0);
  struct Case {
    int32_t kilobytes;
    const char* figure;
  } cases[] = {{0, " 0.0 "}, {1536, " 1.5 "}, {1048576, " 1024.0 "}};
  for (const Case& c : cases) {
    const std::string text = MakeSpaceInfoText(1093, c.kilobytes);
    EXPECT_NE(text.find(c.figure), std::string::npos) << text;
  }
}
