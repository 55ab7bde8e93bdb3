// Registers shared between companies through "ShareVcSetBlock".
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "dbfixture.h"
#include "records/m4blockcache.h"
#include "records/m4blocks.h"
#include "records/m4fields.h"
#include "records/m4rows.h"
#include "records/m4shared.h"

namespace {

using namespace dbfixture;

class SharedTest : public DbTest {
 protected:
  BlockDesc* share = nullptr;
  void SetUp() override {
    DbTest::SetUp();
    Declare({{BlockBegin, "ShareVcSetBlock"}, {ArrayBegin, "R", M4NoType, 1}, {ArrayField, "VcName", M4Str, 20},
             {ArrayField, "ForCompanies", M4Str, 200}, {ArrayField, "InCompany", M4Str, 10}, {EndArray},
             {EndBlock}});
    share = NameToBlock("ShareVcSetBlock");
    ClearBlockCache();
  }
  void TearDown() override {
    ClearBlockCache();
    DbTest::TearDown();
  }
  void Rows(std::initializer_list<std::array<const char*, 3>> rows) {
    M4Handle all = nullptr;
    int i = 0;
    for (const auto& r : rows) {
      M4Handle row = nullptr;
      EmptyBlockRow(share, &row);
      const char* names[3] = {"VcName", "ForCompanies", "InCompany"};
      for (int f = 0; f < 3; f++) {
        hstring h;
        h.copyc(r[size_t(f)]);
        B4RowSetStr(share, row, names[f], h);
      }
      BlockRowInsert(share, &all, i++, row);
      DisposeBlockRow(share, &row);
    }
    ASSERT_EQ(m4_BlockUpdate(share, all, HandleSize(all), true), 0);
    DisposeBlock(share, &all);
  }
};

TEST_F(SharedTest, SparseCompanyNumbersAndUnknownHoldersAreSafe) {
  Rows({{"ORVc", "1,5", "7"}, {"ORVc", "300", "2"}, {"RHistVc", "", "99999"}, {"UserVc", "", "1"}});
  SetupSharedRegisters();
  FileDesc2* reg = NameToVc(ggp, "ORVc");
  EXPECT_EQ(SharedCompanyOf(reg, 1), 7);
  EXPECT_EQ(SharedCompanyOf(reg, 5), 7);
  EXPECT_EQ(SharedCompanyOf(reg, 3), 3);
  EXPECT_EQ(SharedCompanyOf(reg, 300), 2);  // past the company table: the map grew
  EXPECT_TRUE(DBGlobalFile(reg, false));
  EXPECT_TRUE(RegisterIsShared(reg));
  // "InCompany" naming no company: the row is skipped, not sent to 0.
  FileDesc2* hist = NameToVc(ggp, "RHistVc");
  EXPECT_EQ(SharedCompanyOf(hist, 4), 4);
  EXPECT_FALSE(DBGlobalFile(hist, false));
  // A second set-up publishes a new map; the old one stays readable.
  const int16_t* old = reg->companyMap;
  Rows({{"ORVc", "", "3"}});
  SetupSharedRegisters();
  EXPECT_EQ(SharedCompanyOf(reg, 5), 3);
  EXPECT_EQ(old[5], 7);
}

}  // namespace
