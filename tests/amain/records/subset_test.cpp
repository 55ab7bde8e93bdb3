// Subset indexes: the names a record yields for a key of kind 1, and the
// record entered under (and removed from) each index of the family.
#include <algorithm>
#include <string>
#include <vector>

#include "dbfixture.h"
#include "engine/d4byteturn.h"
#include "engine/d4check.h"
#include "records/m4dbseams.h"
#include "records/m4subset.h"
#include "values/m4date.h"

namespace {

using namespace dbfixture;

class Subsets : public DbTest {
 protected:
  FileDesc2* sub = nullptr;
  void SetUp() override {
    DbTest::SetUp();
    StRc(ggp, nullptr, "SubVc", 0, "", "", 0);
    Rec2Field(ggp, "SerNr", M4Long, 0, "", 0);
    Rec2Field(ggp, "Code", M4Str, 20, "", 0);
    Rec2Field(ggp, "Tags", M4Str, 60, "", 0);
    Rec2Field(ggp, "Users", M4Str, 60, "", 0);
    Rec2Field(ggp, "Sum", M4Val, 0, "", 0);
    Rec2Field(ggp, "Math", M4Matrix, 0, "", 0);
    StAr("Rows", 1);
    Ar2Field(ggp, "Qty", M4Long, 0, "");
    Ar2Field(ggp, "Skip", M4Int, 0, "");
    Ar2Field(ggp, "Day", M4Date, 0, "");
    EndAr();
    Key2Begin("SerNr", 1, 0, 1, 0, -1);
    Key2Seg("SerNr");
    Key2Begin("ByCode", 0, 0, 0, 1, -1);
    KeyNameSeg("Code", "", 0);
    KeyNameSeg("Tags", "", 4);
    Key2Seg("SerNr");
    Key2Begin("InBase", 0, 0, 0, 1, -1);
    KeyNameSeg("Code", "", 0);
    StoreInBaseKey();
    Key2Seg("SerNr");
    Key2Begin("OnlyTags", 0, 0, 0, 1, -1);
    KeyNameSeg("Tags", "", 4);
    Key2Seg("SerNr");
    Key2Begin("ByUser", 0, 0, 0, 1, -1);
    KeyNameSeg("Users", "", 3);
    Key2Seg("SerNr");
    Key2Begin("ByQty", 0, 0, 0, 1, -1);
    KeyNameSeg("Qty", "Skip", 2);
    Key2Seg("SerNr");
    Key2Begin("ByDay", 0, 0, 0, 1, -1);
    KeyNameSeg("Day", "", 2);
    Key2Seg("SerNr");
    Key2Begin("BySum", 0, 0, 0, 1, -1);
    KeyNameSeg("Sum", "", 0);
    Key2Seg("SerNr");
    sub = EndRc(ggp);
    ASSERT_NE(sub, nullptr);
  }
  struct Row {
    int32_t qty;
    int16_t skip;
    int16_t day, month, year;
  };
  void Fill(Rec& r, int32_t n, const std::string& code, const std::string& tags, const std::string& users,
            const std::vector<Row>& rows) {
    m4_NewPost(sub, r.p());
    r.l("SerNr") = n;
    r.set("Code", code);
    r.set("Tags", tags);
    r.set("Users", users);
    const ArDesc* m = FileMatrix(sub);
    M4Handle h = nullptr;
    SetM4HandleSize(&h, int(rows.size()) * m->rowLength);
    for (size_t i = 0; i < rows.size(); ++i) {
      char* row = reinterpret_cast<char*>(h) + i * size_t(m->rowLength);
      ClearRow2(row, sub, 1);
      const RowFieldDesc* f = RowFields(m);
      for (int k = 0; k < m->rowFieldCount; ++k) {
        const std::string name(reinterpret_cast<const char*>(f[k].name + 1), f[k].name[0]);
        if (name == "Qty") std::memcpy(row + f[k].fo, &rows[i].qty, 4);
        if (name == "Skip") std::memcpy(row + f[k].fo, &rows[i].skip, 2);
        if (name == "Day") {
          m4date d{rows[i].day, rows[i].month, rows[i].year, 0};
          std::memcpy(row + f[k].fo, &d, sizeof d);
        }
      }
    }
    SetSlot(r.at("Math"), h);
  }
  std::vector<std::string> Names(Rec& r, const char* key) {
    KeyDesc* kd = nullptr;
    for (KeyDesc* k = FirstKey(sub); k; k = NextKey(k))
      if (std::string(reinterpret_cast<const char*>(k->name + 1), k->name[0]) == key) {
        kd = k;
        break;
      }
    EXPECT_NE(kd, nullptr) << key;
    Do_ByteTurnPost(sub, r.p(), kTurnToStored);
    std::vector<std::string> names = SubsetNames(sub, kd, r.p(), 20);
    Do_ByteTurnPost(sub, r.p(), kTurnToHost);
    std::sort(names.begin(), names.end());
    return names;
  }
  int32_t Count(const char* key) { return ViewCKeySize(sub, key); }
};

using List = std::vector<std::string>;

TEST_F(Subsets, NamesOfEachKindOfSegment) {
  Rec r(sub);
  Fill(r, 1, "ab", "x,Y,x", "anna,,bo", {{5, 0, 5, 3, 2024}, {-1, 0, 1, 1, 2023}, {5, 0, 2, 2, 2022}, {7, 1, 3, 3, 2021}});
  EXPECT_EQ(Names(r, "ByCode"), (List{"AB", "AB|X", "AB|Y"}));
  EXPECT_EQ(Names(r, "OnlyTags"), List{});
  // Tags qualify only the names of their own key.
  EXPECT_EQ(Names(r, "ByUser"), (List{"ANNA", "BO"}));
  // -1 rows give no name, equal numbers one, flagged rows none.
  EXPECT_EQ(Names(r, "ByQty"), (List{"5"}));
  EXPECT_EQ(Names(r, "ByDay"), (List{"2021-03-03", "2022-02-02", "2023-01-01", "2024-03-05"}));
  r.set("Code", "");
  EXPECT_EQ(Names(r, "ByCode"), List{});
  // A name segment over a number field is a definition fault: no names,
  // no stop.
  EXPECT_EQ(Names(r, "BySum"), List{});
}

TEST_F(Subsets, RecordsEnterAndLeaveTheirIndexes) {
  Rec r(sub);
  Fill(r, 1, "ab", "x,Y", "", {});
  int32_t id = -1;
  int16_t error = 0;
  ASSERT_TRUE(m4_InsertPost1(sub, r.p(), &id, &error, -1));
  Rec s(sub);
  Fill(s, 2, "cd", "", "", {});
  ASSERT_TRUE(m4_InsertPost1(sub, s.p(), &id, &error, -1));
  EXPECT_EQ(Count("ByCode:AB"), 1);
  EXPECT_EQ(Count("ByCode:AB|X"), 1);
  EXPECT_EQ(Count("ByCode:AB|Y"), 1);
  EXPECT_EQ(Count("ByCode:CD"), 1);
  EXPECT_EQ(Count("ByCode:CD|X"), 0);
  // Only a key stored in the base key has the base index too.
  EXPECT_EQ(Count("InBase"), 2);
  EXPECT_EQ(Count("ByCode"), 0);
  EXPECT_EQ(Count("OnlyTags:X"), 0);
  // An update moves the record between indexes; a delete removes exactly
  // what the store made.
  Rec old(sub), now(sub);
  old.l("SerNr") = 1;
  ASSERT_TRUE(m4_ReadFirstLPMain(sub, old.p(), 0, kIxExact, nullptr, nullptr));
  CopyPost(sub, old.p(), now.p());
  now.set("Code", "cd");
  ASSERT_TRUE(Do_UpdatePost4(sub, now.p(), old.p(), &id, &error));
  EXPECT_EQ(Count("ByCode:AB"), 0);
  EXPECT_EQ(Count("ByCode:AB|X"), 0);
  EXPECT_EQ(Count("ByCode:CD"), 2);
  EXPECT_EQ(Count("ByCode:CD|Y"), 1);
  ASSERT_TRUE(m4_ReadFirstLPMain(sub, now.p(), 0, kIxExact, nullptr, nullptr));
  Do_DeletePost(sub, now.p());
  EXPECT_EQ(Count("ByCode:CD"), 1);
  EXPECT_EQ(Count("ByCode:CD|X"), 0);
  EXPECT_EQ(Count("ByCode:CD|Y"), 0);
  EXPECT_EQ(Count("InBase"), 1);
}

TEST_F(Subsets, UserAndGroupFields) {
  EXPECT_FALSE(RegHasUserSubset(sub));
  EXPECT_FALSE(RegHasGroupSubset(nullptr));
}

}  // namespace

namespace {

// A subset index whose full name passes 90 bytes is read by its key text
// as it was written.
TEST_F(Subsets, LongSubsetNamesAreReadAsWritten) {
  Rec r(sub);
  const std::string tag(59, 'T');
  Fill(r, 1, "abcdefghijklmnopqrst", tag, "", {});
  int32_t id = -1;
  int16_t error = 0;
  ASSERT_TRUE(m4_InsertPost1(sub, r.p(), &id, &error, -1));
  const std::string name = "ByCode:ABCDEFGHIJKLMNOPQRST|" + tag;
  ASSERT_GT(name.size() + std::string("1:SubVc:").size(), 90u);
  EXPECT_EQ(Count(name.c_str()), 1);
  EXPECT_EQ(Count("ByCode:ABCDEFGHIJKLMNOPQRST"), 1);
}

}  // namespace

namespace {

// A register numbered like invoices: a main key on the number, of kind 0
// or of kind 1 (what a main key declared with a nonzero number is), a key
// on the customer and number, and a subset key per customer. Whatever the
// main key's kind, every index holds exactly the accepted records: a
// register lists its records by its main key, and an insert or update
// that one index refuses leaves no entry in any other.
class MainKeyKinds : public OwnRegistersDbTest, public testing::WithParamInterface<int> {
 protected:
  FileDesc2* reg = nullptr;
  void SetUp() override {
    D4Test::SetUp();
    ResetDataDictionary();
    ClearNativeHooks();
    StRc(ggp, nullptr, "InvVc", 0, "", "", 0);
    Rec2Field(ggp, "SerNr", M4Long, 0, "", 0);
    Rec2Field(ggp, "CustCode", M4Str, 20, "", 0);
    Key2Begin("SerNr", 1, 0, 1, int16_t(GetParam()), -1);
    Key2Seg("SerNr");
    Key2Begin("CustCode", 0, 0, 0, 0, -1);
    Key2Seg("CustCode");
    Key2Seg("SerNr");
    Key2Begin("PerCust", 0, 0, 0, 1, -1);
    KeyNameSeg("CustCode", "", 0);
    Key2Seg("SerNr");
    reg = EndRc(ggp);
    ASSERT_NE(reg, nullptr);
    CreateDatabase();
  }
  bool Insert(int32_t serNr, const char* cust) {
    Rec r(reg);
    m4_NewPost(reg, r.p());
    r.l("SerNr") = serNr;
    r.set("CustCode", cust);
    int32_t id = -1;
    int16_t error = 0;
    return m4_InsertPost1(reg, r.p(), &id, &error, -1);
  }
  // The numbers listed through the main key, in its order.
  std::vector<int32_t> ByMainKey() {
    std::vector<int32_t> out;
    Rec r(reg);
    int32_t position = -1, recid = -1;
    while (m4_LoopMain(reg, r.p(), 0, true, &position, &recid)) out.push_back(r.l("SerNr"));
    return out;
  }
  // The record count of every index of the register.
  std::vector<int32_t> Counts() {
    return {ViewCKeySize(reg, "SerNr"), ViewCKeySize(reg, "CustCode"), ViewCKeySize(reg, "PerCust:A"),
            ViewCKeySize(reg, "PerCust:B")};
  }
};

TEST_P(MainKeyKinds, EveryIndexHoldsTheAcceptedRecordsOnly) {
  struct Step {
    int32_t serNr;
    const char* cust;
    bool stored;
  };
  // Refused by the main key alone: the second index would take (B, 2).
  const Step steps[] = {{1, "A", true}, {2, "A", true}, {2, "A", false}, {2, "B", false}, {3, "B", true}};
  for (const Step& s : steps) EXPECT_EQ(Insert(s.serNr, s.cust), s.stored) << s.serNr << " " << s.cust;
  EXPECT_EQ(ByMainKey(), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(Counts(), (std::vector<int32_t>{3, 3, 2, 1}));

  // An update onto a number in use is refused and changes no index.
  Rec old(reg), now(reg);
  old.l("SerNr") = 3;
  ASSERT_TRUE(m4_ReadFirstLPMain(reg, old.p(), 0, kIxExact, nullptr, nullptr));
  CopyPost(reg, old.p(), now.p());
  now.l("SerNr") = 1;
  now.set("CustCode", "A");
  int32_t id = -1;
  int16_t error = 0;
  EXPECT_FALSE(Do_UpdatePost4(reg, now.p(), old.p(), &id, &error));
  EXPECT_EQ(Counts(), (std::vector<int32_t>{3, 3, 2, 1}));
  // One to a free number moves the record in every index.
  now.l("SerNr") = 4;
  ASSERT_TRUE(Do_UpdatePost4(reg, now.p(), old.p(), &id, &error));
  EXPECT_EQ(ByMainKey(), (std::vector<int32_t>{1, 2, 4}));
  EXPECT_EQ(Counts(), (std::vector<int32_t>{3, 3, 3, 0}));
  Rec gone(reg);
  gone.l("SerNr") = 2;
  ASSERT_TRUE(m4_ReadFirstLPMain(reg, gone.p(), 0, kIxExact, nullptr, nullptr));
  Do_DeletePost(reg, gone.p());
  EXPECT_EQ(ByMainKey(), (std::vector<int32_t>{1, 4}));
  EXPECT_EQ(Counts(), (std::vector<int32_t>{2, 2, 2, 0}));

  // The file's indexes against its records: no entry missing or left over.
  Close();
  const D4CheckResult check = D4CheckDatabase(path.c_str(), {reg}, {});
  EXPECT_TRUE(check.ok()) << (check.errors.empty() ? "not opened" : check.errors[0]);
  ASSERT_EQ(Open(), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, MainKeyKinds, testing::Values(0, 1));

}  // namespace
