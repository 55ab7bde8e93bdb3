// Values of sets: texts of values and codes in the languages' sets, the
// system sets over a small dictionary, field conversion through sets, the
// database's string-set block locally and over request 128, and saving
// and storing through requests 19 and 64.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "amain/records/dbfixture.h"
#include "records/m4companies.h"
#include "commands/w4mailtags.h"
#include "defs/d8lang.h"
#include "defs/d8langtable.h"
#include "defs/d8registry.h"
#include "defs/d8sets.h"
#include "records/m4convert.h"
#include "records/m4setvalues.h"
#include "defs/d8regtables.h"
#include "records/m4strsetsdb.h"
#include "testtext.h"

namespace {

using namespace dbfixture;

class SetValuesTest : public DbTest {
 protected:
  void SetUp() override {
    StartRegisters();
    Declare({{RecordBegin, "UIReportVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "Comment", M4Str, 60},
             {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
    Declare({{RecordBegin, "UserDefRepVc"}, {RecordField, "repname", M4Str, 20},
             {RecordField, "shortname", M4Str, 20}, {MainKeyBegin, "repname"}, {KeySegment, "repname"},
             {EndRecord}});
    Declare({{RecordBegin, "POSButtonGroupsVc"}, {RecordField, "Code", M4Str, 20},
             {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
    orv = NameToVc(ggp, "ORVc");
    D4DBInit(4'000'000);
    Create();
    SetCompanyProgMode(1, 0);
    SetCompanyProgMode(2, 3);
    SetThreadCompno(1);
    ResetLanguageTables();
    ClearRegistrations();
    SetLangMode(0, "ENG", 0, true);
    ClearLangValueSets();
  }
  void TearDown() override {
    SetMailTags({});
    ClearRegistrations();
    ResetLanguageTables();
    DbTest::TearDown();
  }
  void Store(const char* reg, std::initializer_list<std::pair<const char*, const char*>> fields) {
    Rec r(NameToVc(ggp, reg));
    for (const auto& [name, value] : fields) r.set(name, value);
    int32_t id = -1;
    ASSERT_TRUE(m4_InsertPost2(r.reg, r.p(), &id, true, 1)) << reg;
  }
};

TEST_F(SetValuesTest, ValueSetTextsByLanguage) {
  SetBegin(130);
  SetText(1, H("Main one"));
  EndSet();
  SetBegin(30);
  SetText(1, H("Main thirty"));
  EndSet();
  SetLangMode(0, "FRA", 0, true);
  SetBegin(130);
  SetText(1, H("Un"));
  EndSet();
  hstring text;
  int index = -1;
  // 121..254 read the main language first; others the thread's first.
  GetSetFromID(130, 1, &index, text);
  EXPECT_EQ(S(text), "Main one");
  EXPECT_EQ(index, 0);
  unsigned char p[256];
  int value = 0;
  GetSetFromNr(130, 0, p, &value);
  EXPECT_EQ(S(p), "Un");
  EXPECT_EQ(value, 1);
  // The thread's language has sets but not set 30: nothing is found.
  GetSetFromID(30, 1, &index, text);
  EXPECT_EQ(S(text), "1");
  // Not in the set: the digits, index 0.
  GetSetFromID(130, 77, &index, text);
  EXPECT_EQ(S(text), "77");
  EXPECT_EQ(index, 0);
  GetSetFromNr(130, 5, p, &value);
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(value, 0);
}

// Look-ups repeat (lists show the same values row after row): a repeated
// one still sees a text changed, a set rebuilt and another language.
TEST_F(SetValuesTest, RepeatedLookUpsFollowChanges) {
  SetBegin(40);
  SetText(1, H("First"));
  EndSet();
  hstring text;
  int index = -1;
  for (int round = 0; round < 2; round++) {
    GetSetFromID(40, 1, &index, text);
    EXPECT_EQ(S(text), "First");
    GetSetFromID(40, 2, &index, text);
    EXPECT_EQ(S(text), "2");
  }
  int32_t number = 0;
  ASSERT_TRUE(FindValueSetEntry(ggp->mainLangStruct, 40, 1, &index, &number, nullptr));
  SStringc(number, "Changed");
  GetSetFromID(40, 1, &index, text);
  EXPECT_EQ(S(text), "Changed");
  ClearLangValueSets();
  GetSetFromID(40, 1, &index, text);
  EXPECT_EQ(S(text), "1");
  SetBegin(40);
  SetText(7, H("Seven"));
  SetText(2, H("Two"));
  EndSet();
  GetSetFromID(40, 2, &index, text);
  EXPECT_EQ(S(text), "Two");
  EXPECT_EQ(index, 1);
  SetLangMode(0, "FRA", 0, true);
  SetBegin(40);
  SetText(2, H("Deux"));
  EndSet();
  GetSetFromID(40, 2, &index, text);
  EXPECT_EQ(S(text), "Deux");
  EXPECT_EQ(index, 0);
}

TEST_F(SetValuesTest, StringSetLookupsBothWays) {
  StrSetBegin(6);
  StrSetText(H("SalesRClass"), H("Sales"));
  EndStrSet();
  StrSetBegin(7);
  StrSetText(H("InvDClass"), H("Invoice"));
  EndStrSet();
  hstring text, code;
  int index = -1;
  GetStrSetFromID(7, H("InvDClass"), &index, text);
  EXPECT_EQ(S(text), "Invoice");
  GetStrSetFromID(7, H("Unknown"), &index, text);
  EXPECT_EQ(S(text), "Unknown");
  unsigned char p[256];
  GetStrSetFromStr(7, H("INVOICE"), p);  // any case
  EXPECT_EQ(S(p), "InvDClass");
  GetStrSetFromStr(7, H("nothing"), p);
  EXPECT_EQ(S(p), "");
  GetStrSetFromStr(6, H(std::string(70, 'x')), p);  // set 6 keeps 60 characters
  EXPECT_EQ(S(p), std::string(60, 'x'));
  GetStrSetFromNr(7, 0, text, code);
  EXPECT_EQ(S(code), "InvDClass");
  // Field conversion goes through the sets.
  unsigned char field[62];
  M4FromStr(field, M4StrSet, 20, H("Sales"), 6, 0);
  EXPECT_EQ(S(field), "SalesRClass");
  hstring shown;
  M4To2Str(field, M4StrSet, 0, shown, 6);
  EXPECT_EQ(S(shown), "Sales");
}

TEST_F(SetValuesTest, SystemSetsOverTheDictionary) {
  hstring text, code;
  int index = -1;
  // -3: registers by internal number; ORVc is the first declared.
  GetStrSetFromNr(-3, 0, text, code);
  EXPECT_EQ(S(code), "ORVc");
  EXPECT_EQ(S(text), "ORVc");
  GetStrSetFromNr(-3, RegisterCount(), text, code);
  EXPECT_EQ(S(code), "");
  // -10: a register that is not synchronised has its name but no code.
  GetStrSetFromNr(-10, 0, text, code);
  EXPECT_EQ(S(text), "ORVc");
  EXPECT_EQ(S(code), "");
  // -12 of an existing register gives its index.
  GetStrSetFromID(-12, H("ORVc"), &index, text);
  EXPECT_EQ(index, 0);
  // -8 and -9: "no tag", then the tags; an empty tag text shows the code.
  SString(38200, H("No tag"));
  SetMailTags({{"A", "Alpha"}, {"B", ""}});
  GetStrSetFromNr(-8, 0, text, code);
  EXPECT_EQ(S(code), "_");
  EXPECT_EQ(S(text), "No tag");
  GetStrSetFromNr(-8, 2, text, code);
  EXPECT_EQ(S(text), "B");
  GetStrSetFromNr(-8, 3, text, code);
  EXPECT_EQ(S(code), "");
  GetStrSetFromID(-8, H("_"), &index, text);
  EXPECT_EQ(S(text), "_");
  GetStrSetFromID(-8, H("A"), &index, text);
  EXPECT_EQ(index, 1);
  // -11: companies by short name, both ways.
  SetCompanyName(1, "First Company Ltd", "First");
  GetSetFromID(-11, 1, &index, text);
  EXPECT_EQ(S(text), "First");
  unsigned char value[2];
  M4FromStr(value, M4Set, 0, H("first company ltd"), -11, 0);
  int16_t n;
  std::memcpy(&n, value, 2);
  EXPECT_EQ(n, 1);
  // -7: maintenance registrations by name, any case.
  Maintenance("Check all", "CheckClass", "CheckMn", "MOD", true);
  GetStrSetFromID(-7, H("checkmn"), &index, text);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(S(text), "Check all");
  // -4 and -5 have no front window here: empty.
  GetStrSetFromNr(-4, 0, text, code);
  EXPECT_EQ(S(code), "");
}

// A window class's settings: the first registration not left out (state
// 5), else the last left out; reports by their exact name.
TEST_F(SetValuesTest, SettingsByWindowClassAndReportsByName) {
  RegSettingWS("Old", "", "DupSClass", "");
  RegSettingWS("Hidden", "", "HidSClass", "");
  RegSettingWS("New", "", "DupSClass", "");
  RegSettingWS("Hidden too", "", "HidSClass", "");
  std::vector<int32_t> levels(size_t(settingCount()), 0);
  ASSERT_GE(levels.size(), 4u);
  const size_t first = levels.size() - 4;
  levels[first] = levels[first + 1] = levels[first + 3] = 5;
  SetSettingLevels(levels);
  StDesc found;
  int index = -1;
  ASSERT_TRUE(SysSetSettingsFromID("DupSClass", &index, &found));
  EXPECT_EQ(found.title, "New");
  EXPECT_EQ(index, int(first) + 2);
  index = -1;
  ASSERT_TRUE(SysSetSettingsFromID("HidSClass", &index, &found));
  EXPECT_EQ(found.title, "Hidden too");
  EXPECT_EQ(index, -1);
  EXPECT_FALSE(SysSetSettingsFromID("dupsclass", &index, &found));
  RegReport("Sales", "SalesRClass", "SalesRn", "", "");
  Rp2Desc report;
  ASSERT_TRUE(SysSetReportsFromrepname(H("SalesRn"), &report));
  EXPECT_EQ(report.windowClass, "SalesRClass");
  EXPECT_FALSE(SysSetReportsFromrepname(H("salesrn"), &report));
}

TEST_F(SetValuesTest, PosButtonGroupsWithoutCommentFieldListsEmpty) {
  Store("POSButtonGroupsVc", {{"Code", "G1"}});
  hstring text, code;
  testing::internal::CaptureStderr();
  GetStrSetFromNr(-13, 0, text, code);  // stopped the program before
  GetStrSetFromNr(-13, 0, text, code);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(S(code), "");
}

TEST_F(SetValuesTest, DatabaseBlockLocallyAndOverRequest128) {
  Store("UIReportVc", {{"Code", "U1"}, {"Comment", "User report"}});
  Store("UIReportVc", {{"Code", ""}, {"Comment", ""}});  // both empty: left out
  Store("UserDefRepVc", {{"repname", "Monthly"}, {"shortname", "MONTHLY"}});  // same but case
  Store("UserDefRepVc", {{"repname", "Weekly"}, {"shortname", "Wk"}});
  handle_dummy_struct* block = Do_CreateStrSetsFromDB();
  std::vector<std::pair<std::string, std::string>> pairs;
  ASSERT_TRUE(ReadStrSetBlock(block, m4blocksize(block), &pairs));
  m4free(block);
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"U1", "User report"}));
  EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"Wk", "Wk"}));
  // The client's sets 6 and 685 take the pairs from its server.
  BecomeClient();
  Report("Sales", "SalesRClass", "SalesRn", "", "MOD");
  CreateStrSet();
  hstring text;
  GetStrSetFromID(6, H("U1"), nullptr, text);
  EXPECT_EQ(S(text), "User report");
  GetStrSetFromID(685, H("Wk"), nullptr, text);
  EXPECT_EQ(S(text), "Wk");
  GetStrSetFromID(6, H("SalesRClass"), nullptr, text);
  EXPECT_EQ(S(text), "Sales");
}

TEST_F(SetValuesTest, SaveAndStoreReportWhatTheyWrote) {
  Rec a(orv), b(orv);
  FillOrder(a, 5);
  // Update of a record that is not stored: nothing written, false.
  EXPECT_FALSE(m4_SavePost(orv, a.p(), a.p(), true));
  EXPECT_TRUE(m4_SavePost(orv, a.p(), a.p(), false));
  // Store without update of an existing key: false, nothing changed.
  FillOrder(b, 5);
  b.set("Name", "changed");
  EXPECT_FALSE(RecordStore(orv, b.p(), false));
  EXPECT_TRUE(RecordStore(orv, b.p(), true));
  // The same over requests 19 and 64 from the client company.
  BecomeClient();
  Rec c(orv);
  FillOrder(c, 6);
  EXPECT_FALSE(m4_SavePost(orv, c.p(), c.p(), true));
  EXPECT_TRUE(m4_SavePost(orv, c.p(), c.p(), false));
  EXPECT_FALSE(RecordStore(orv, c.p(), false));
  c.set("Name", "stored over the wire");
  EXPECT_TRUE(RecordStore(orv, c.p(), true));
}

}  // namespace
