// The registration tables: replace rules, over-long texts, the language a
// reader sees, and the source-file list.
#include <gtest/gtest.h>

#include <string>

#include "testnumbered.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "defs/d8langtable.h"
#include "defs/d8regtables.h"
#include "defs/d8sources.h"

namespace {

class RegTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetLanguageTables();
    ClearRegTables(nullptr);
    ClearSourceFiles();
  }
  void TearDown() override {
    ClearRegTables(nullptr);
    ResetLanguageTables();
    ClearSourceFiles();
  }
  static std::string Stderr(void (*run)()) {
    testing::internal::CaptureStderr();
    run();
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(RegTablesTest, ARepeatedFunctionReplacesItsEntry) {
  RegReport("Sales", "SalesRClass", "SalesRn", "", "SL");
  RegReport("Stock", "StockRClass", "StockRn", "", "IN");
  RegReport("Sales ledger", "SalesRClass", "SalesRn", "", "SL");
  // Another module is another entry.
  RegReport("Sales", "SalesRClass", "SalesRn", "", "CRM");
  auto reports = GetRepRecp();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].title, "Sales ledger");
  EXPECT_EQ(reports[0].kind, kFunctionReport);
  EXPECT_EQ(ReportNameOfClass("salesrclass"), "SalesRn");

  RegExport("Customers", "0", "CUExp", "SL");
  RegImport("Customers", "CUImpClass", "CUImp", "SL");
  AddMaintenanceToUI("Reindex", "ReindexMClass", "ReindexMn", "SYS", kFunctionMaintenanceShown);
  ASSERT_EQ(GetEcwRecp().size(), 1u);
  EXPECT_EQ(GetEcwRecp()[0].windowClass, "");
  EXPECT_EQ(GetEcwRecp()[0].kind, kFunctionExport);
  EXPECT_EQ(GetIcwRecp()[0].kind, kFunctionImport);
  EXPECT_EQ(GetMcwRecp()[0].kind, kFunctionMaintenanceShown);
}

TEST_F(RegTablesTest, OverLongFunctionTextsAreCutAndReported) {
  std::string err = Stderr([] {
    RegDocument("Invoice", std::string(50, 'C'), std::string(45, 'N'), std::string(42, 'T'), std::string(70, 'M'));
  });
  auto docs = GetDocRecp();
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].windowClass.size(), kFuncClassMax);
  EXPECT_EQ(docs[0].name.size(), kFuncNameMax);
  EXPECT_EQ(docs[0].third.size(), kFuncThirdMax);
  EXPECT_EQ(docs[0].module.size(), kFuncModuleMax);
  EXPECT_NE(err.find("too long"), std::string::npos);
  EXPECT_TRUE(IsDocumentClass(std::string(41, 'c')));
}

TEST_F(RegTablesTest, SettingsAppendRegistersAndModulesReplace) {
  RegSettingWS("Rates", "", "RateBlockWClass", "SL");
  RegSettingWS("Rates", "", "RateBlockWClass", "SL");
  EXPECT_EQ(settingCount(), 2);

  RegRegisterWS("Customers", "Customer", "", "CUVc", "SL");
  RegRegisterWS("Clients", "Client", "Client list", "CUVc", "SL");
  auto regs = GetRegsRecp();
  ASSERT_EQ(regs.size(), 1u);
  EXPECT_EQ(regs[0].firstTitle, "Clients");
  EXPECT_EQ(regs[0].windowTitle, "Client list");

  struct Case {
    size_t nameLength, iconLength;
    bool stored;
    const char* message;
  } cases[] = {{100, 5, true, ""}, {101, 5, false, "Too long module name"}, {5, 101, false, "Too long module icon name"}};
  int code = 0;
  for (const Case& c : cases) {
    std::string codeText = NumberedText("M", code++);
    testing::internal::CaptureStderr();
    RegModule(std::string(c.nameLength, 'n'), std::string(c.iconLength, 'i'), 1, codeText, 0, "");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ModuleExists(codeText), c.stored) << c.nameLength;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.nameLength;
  }
  RegModule("Sales", "salesicon", 7, "M0", 2, std::string(80, 'r'));
  auto mods = GetModsRecp();
  ASSERT_EQ(mods.size(), 1u);
  EXPECT_EQ(mods[0].name, "Sales");
  EXPECT_EQ(mods[0].type, 2);
  EXPECT_EQ(mods[0].roleText.size(), 60u);
  // The descriptor by its exact code.
  ASSERT_TRUE(GetModuleMdp("M0").has_value());
  EXPECT_EQ(GetModuleMdp("M0")->name, "Sales");
  for (const char* absent : {"m0", "M", "M00", ""}) EXPECT_FALSE(GetModuleMdp(absent).has_value()) << absent;
  EXPECT_FALSE(GetModuleMdp(nullptr).has_value());

  std::string err = Stderr([] { RegRegisterWS(std::string(101, 'x'), "", "", "XVc", "SL"); });
  EXPECT_NE(err.find("Too long mnm"), std::string::npos);
  EXPECT_EQ(GetRegsRecp().size(), 1u);
}

TEST_F(RegTablesTest, ALanguageWithoutRegistrationsShowsTheMainOnes) {
  SetLangMode(0, "ENG", 0, true);  // the main language
  RegReport("Sales", "SalesRClass", "SalesRn", "", "SL");
  RegImport("Customers", "CUImpClass", "CUImp", "SL");
  SetLangMode(0, "FRA", 0, true);
  RegExport("Clients", "", "CUExp", "SL");
  // French has exports of its own, and no reports: the main ones show.
  EXPECT_EQ(GetEcwRecp()[0].title, "Clients");
  ASSERT_EQ(GetRepRecp().size(), 1u);
  EXPECT_EQ(GetRepRecp()[0].title, "Sales");
  EXPECT_TRUE(GetDocRecp().empty());
  // The counts are those of the tables the accessors show.
  EXPECT_EQ(importCount(), 1);
  EXPECT_EQ(documentCount(), 0);
}

TEST_F(RegTablesTest, DisplayNamesFollowTheTablesAndTheLanguageBetweenLookUps) {
  SetLangMode(0, "ENG", 0, true);
  // Asked once per list row: each change of the tables, and each change
  // of the language read, shows at the next look-up.
  EXPECT_EQ(FindNameFromVc("CUVc"), "CUVc");
  RegSettingWS("Customer settings", "", "CULClass", "SL");
  EXPECT_EQ(FindNameFromVc("CUVc"), "Customer settings");
  RegRegisterWS("Customers", "Customer", "", "CULClass", "SL");
  EXPECT_EQ(FindNameFromVc("CUVc"), "Customers");
  RegRegisterWS("Cash sales", "", "", "NPTSIVCashLClass", "SL");
  EXPECT_EQ(FindNameFromVc("IVCashVc"), "Cash sales");

  SetLangMode(0, "FRA", 0, true);
  RegRegisterWS("Clients", "Client", "", "CULClass", "SL");
  SetLangMode(0, "ENG", 0, true);
  EXPECT_EQ(FindNameFromVc("CUVc"), "Customers");
  SetLangMode(0, "FRA", 0, true);
  EXPECT_EQ(FindNameFromVc("CUVc"), "Clients");
  // French has register entries of its own, none for cash sales.
  EXPECT_EQ(FindNameFromVc("IVCashVc"), "IVCashVc");

  ClearRegTables(nullptr);
  EXPECT_EQ(FindNameFromVc("CUVc"), "CUVc");
}

TEST_F(RegTablesTest, SourceFilesKeepTheFirstLevel) {
  SourceFile("qsl/base.hal", 1);
  SourceFile("qsl/base.hal", 3);
  std::string path;
  int level = 0;
  ASSERT_EQ(SourceFileCount(), 1);
  ASSERT_TRUE(SourceFileAt(0, &path, &level));
  EXPECT_EQ(level, 1);
}

}  // namespace
