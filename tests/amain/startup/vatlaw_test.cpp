// VAT law numbers, their codes and the cached localisation test.
#include <gtest/gtest.h>

#include <thread>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "records/m4blocks.h"
#include "records/m4settext.h"
#include "startup/m4global.h"
#include "startup/m4vatlaw.h"
#include "testtext.h"

namespace {

// Codes "SWE" (law 3), "NOR" (7) and "FIN" (12); company 2 is under law 7,
// the installation's default is law 12; the local database is open.
class VatLaw : public ::testing::Test {
 protected:
  void SetUp() override {
    M4BlockClearAll();
    ClearThreadCompanyBlockFlags();
    M4SetSetText(kVATLawCodeSet, 3, "SWE");
    M4SetSetText(kVATLawCodeSet, 7, "NOR");
    M4SetSetText(kVATLawCodeSet, 12, "FIN");
    M4BlockSetInt(2, "CYBlock", "VATLaw", 7);
    M4BlockSetInt(kInstallationBlocks, "CYBlock", "VATLaw", 12);
    ggp->defaultVATLaw = -1;
    savedOpen_ = ggp->localDBOpen;
    ggp->localDBOpen = 1;
    savedCompany_ = GetThreadCompno();
    SetThreadCompno(2);
  }
  void TearDown() override {
    for (int law : {3, 7, 12}) M4SetSetText(kVATLawCodeSet, law, nullptr);
    M4BlockClearAll();
    ggp->localDBOpen = savedOpen_;
    ggp->defaultVATLaw = -1;
    SetThreadCompno(savedCompany_);
  }
  uint8_t savedOpen_ = 0;
  int savedCompany_ = -1;
};

}  // namespace

TEST_F(VatLaw, CodesAndNumbers) {
  hstring code;
  VATLawCode(7, code);
  EXPECT_TRUE(code.eqc("NOR"));
  EXPECT_EQ(VATLawForCode(H("FIN"), -1), 12);
  EXPECT_EQ(VATLawForCode(H("fin"), -5), -5);  // exact, case-sensitive
  EXPECT_EQ(VATLawForCode(H("FINX"), 99), 99);
  EXPECT_EQ(VATLawForCode(H(""), -1), 0);  // law 0 has no text: its code is empty
}

TEST_F(VatLaw, CompanyLawElseDefault) {
  EXPECT_EQ(GetVATLaw(), 7);
  SetThreadCompno(5);  // no block at all
  EXPECT_EQ(GetVATLaw(), 12);
  M4BlockSetInt(5, "CYBlock", "VATLaw", -1);  // set, but "not set"
  EXPECT_EQ(GetVATLaw(), 12);
  SetThreadCompno(-1);
  EXPECT_EQ(GetVATLaw(), 12);
  // Company numbers past the per-thread table are read all the same.
  M4BlockSetInt(250, "CYBlock", "VATLaw", 3);
  SetThreadCompno(250);
  EXPECT_EQ(GetVATLaw(), 3);
}

TEST_F(VatLaw, LocalizationLists) {
  struct Case {
    const char* list;
    bool expected;
  };
  const Case cases[] = {
      {"NOR", true},      {"XYZ,NOR", true}, {"SWE,FIN", false}, {"", false},
      {",,NOR,", true},   {"nor", false},    {"SWE", false},     {"NOR,SWE", true},
  };
  for (const Case& c : cases) EXPECT_EQ(HasLocalization(c.list), c.expected) << c.list;
}

TEST_F(VatLaw, ClosedDatabaseUnlessForced) {
  ggp->localDBOpen = 0;
  EXPECT_FALSE(HasLocalization("NOR"));
  ggp->forceLocalizationTest = 1;
  EXPECT_TRUE(HasLocalization("NOR"));
  ggp->forceLocalizationTest = 0;
}

TEST_F(VatLaw, CacheLastsUntilABlockChanges) {
  EXPECT_TRUE(HasLocalization("NOR"));
  // A direct change of the law's text does not reach the cache...
  M4SetSetText(kVATLawCodeSet, 7, "NO2");
  EXPECT_TRUE(HasLocalization("NOR"));
  // ...a settings-block change empties it.
  M4BlockSetInt(2, "CYBlock", "VATLaw", 3);
  EXPECT_FALSE(HasLocalization("NOR"));
  EXPECT_TRUE(HasLocalization("SWE"));
  // Answers are per company.
  SetThreadCompno(9);
  EXPECT_FALSE(HasLocalization("SWE"));
  EXPECT_TRUE(HasLocalization("FIN"));
}

TEST_F(VatLaw, TestsFromManyThreads) {
  std::vector<std::thread> threads;
  int wrong[8] = {0};
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([t, &wrong] {
      InitThreadIfNeeded();
      SetThreadCompno(2);
      for (int i = 0; i < 300; i++) {
        if (!HasLocalization("XYZ,NOR")) wrong[t]++;
        if (i % 50 == 0) ClearLocalizationCache();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int count : wrong) EXPECT_EQ(count, 0);
}
