// Starting values of report criteria records: saved defaults (the user's
// before everybody's), the default period from the period settings or the
// fiscal year holding today, re-reading a stored criteria record and
// recomputing the period dates.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "amain/dictdecl.h"
#include "amain/records/dbfixture.h"
#include "base/m4time.h"
#include "records/m4blockcache.h"
#include "records/m4blocks.h"
#include "records/m4dbapi.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "users/u4curuser.h"
#include "users/u4rcdefaults.h"
#include "values/m4date.h"

namespace rcdefaults_test {

using namespace dbfixture;

m4date D(int y, int m, int d) { return m4date{int16_t(d), int16_t(m), int16_t(y), 0}; }

// A date in the current date format; empty for a blank date.
std::string Text(const m4date& d) {
  if (d.year == 0) return "";
  unsigned char out[256] = {0};
  DateToStr(&d, out);
  return std::string(reinterpret_cast<const char*>(out + 1), out[0]);
}

bool Same(const m4date& a, const m4date& b) { return a.year == b.year && a.month == b.month && a.day == b.day; }

class RcDefaults : public OwnRegistersDbTest {
 protected:
  void SetUp() override {
    D4Test::SetUp();
    ResetDataDictionary();
    ClearNativeHooks();
    ClearBlockCache();  // no block image of an earlier test's definitions
    Declare({{RecordBegin, "RcVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "repname", M4Str, 20},
             {RecordField, "critname", M4Str, 30}, {RecordField, "shortname", M4Str, 20},
             {RecordField, "Media", M4Int}, {RecordField, "JobDf", M4Int}, {RecordField, "Custf", M4Int},
             {RecordField, "TemplateType", M4Int}, {RecordField, "DefUser", M4Str, 20},
             {RecordField, "UsedOnly", M4Int}, {RecordField, "PocketPC", M4Int}, {RecordField, "Scaling", M4Int},
             {RecordField, "Period2Str", M4Str, 60}, {RecordField, "sStartDate", M4Date},
             {RecordField, "sEndDate", M4Date}, {RecordField, "Period2Str2", M4Str, 60},
             {RecordField, "sStartDate2", M4Date}, {RecordField, "sEndDate2", M4Date}, {RecordField, "f1", M4Str, 60},
             {RecordField, "AccStr", M4Str, 60}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"},
             {KeyBegin, "Default"}, {KeySegment, "TemplateType"}, {KeySegment, "DefUser"},
             {KeySegment, "critname"}, {KeySegment, "SerNr"}, {EndRecord}});
    for (const char* name : {"PeriodBlock", "YearBlock"})
      Declare({{BlockBegin, name}, {ArrayBegin, "R", M4NoType, 1}, {ArrayField, "From", M4Date},
               {ArrayField, "To", M4Date}, {EndArray}, {EndBlock}});
    rc = NameToVc(ggp, "RcVc");
    ASSERT_NE(rc, nullptr);
    CreateDatabase();
    GetCurDate(&today);
    SetCurrentUserSign("ANN");
  }
  void TearDown() override {
    SetCurrentUserSign(nullptr);
    OwnRegistersDbTest::TearDown();
  }
  // Stores the rows (from, to) as the settings block.
  void Rows(const char* name, const std::vector<std::pair<m4date, m4date>>& dates) {
    BlockDesc* desc = NameToBlock(name);
    const RowFieldDesc* f = RowFields(BlockMatrix(desc));
    M4Handle rows = nullptr;
    for (const auto& [from, to] : dates) {
      M4Handle one = nullptr;
      EmptyBlockRow(desc, &one);
      std::memcpy(reinterpret_cast<char*>(one) + f[0].fo, &from, sizeof from);
      std::memcpy(reinterpret_cast<char*>(one) + f[1].fo, &to, sizeof to);
      BlockRowInsert(desc, &rows, BlockRowCnt(desc, rows), one);
      DisposeBlockRow(desc, &one);
    }
    ASSERT_EQ(m4_BlockUpdate(desc, rows, rows ? HandleSize(rows) : 0, true), 0);
    if (rows) DisposeBlock(desc, &rows);
  }
  std::string Period() {
    hstring out;
    DefaultPeriod(out);
    return std::string(out.data() ? out.data() : "", size_t(out.length()));
  }
  static std::string S(const record& r, const char* name) {
    hstring v;
    r.get_string(name, v);
    return std::string(v.data() ? v.data() : "", size_t(v.length()));
  }
  static m4date Date(const record& r, const char* name) {
    m4date d{};
    r.get_date(name, d);
    return d;
  }
  void SaveDefault(int32_t serNr, const char* user, const char* cls, const std::string& period) {
    record r(rc);
    r.set_long("SerNr", serNr);
    r.set_integer("TemplateType", 1);
    r.set_cstring("DefUser", user);
    r.set_cstring("critname", cls);
    r.set_cstring("f1", "saved");
    r.set_cstring("Period2Str", period.c_str());
    ASSERT_TRUE(RecordInsert(rc, r.get_dpr()));
  }
  FileDesc2* rc = nullptr;
  m4date today{};
};

TEST_F(RcDefaults, DefaultPeriodFromSettingsOrTheYearHoldingToday) {
  const int y = today.year;
  EXPECT_EQ(Period(), "");  // neither block has rows

  // Two years hold today: the later row wins; a year before does not.
  Rows("YearBlock", {{D(y - 1, 1, 1), D(y - 1, 12, 31)}, {D(y, 1, 1), D(y, 12, 31)}, {D(y - 1, 7, 1), D(y + 1, 6, 30)}});
  EXPECT_EQ(Period(), Text(D(y - 1, 7, 1)) + ":" + Text(D(y + 1, 6, 30)));
  // The matching year has no end date: the start alone.
  Rows("YearBlock", {{D(y - 2, 1, 1), D(y - 2, 12, 31)}, {D(y - 1, 1, 1), m4date{}}});
  EXPECT_EQ(Period(), Text(D(y - 1, 1, 1)));
  // No year holds today: the first row.
  Rows("YearBlock", {{D(y - 3, 1, 1), D(y - 3, 12, 31)}, {D(y + 2, 1, 1), D(y + 2, 12, 31)}});
  EXPECT_EQ(Period(), Text(D(y - 3, 1, 1)) + ":" + Text(D(y - 3, 12, 31)));
  // A period setting is taken before the years.
  Rows("PeriodBlock", {{D(2020, 3, 1), D(2020, 3, 31)}});
  EXPECT_EQ(Period(), Text(D(2020, 3, 1)) + ":" + Text(D(2020, 3, 31)));
}

TEST_F(RcDefaults, SavedDefaultsTheUsersOwnFirst) {
  Rows("PeriodBlock", {{D(2020, 3, 1), D(2020, 3, 31)}});
  const std::string own = Text(D(2021, 1, 1)) + ":" + Text(D(2021, 1, 31));
  const std::string everybody = Text(D(2022, 1, 1)) + ":" + Text(D(2022, 1, 31));
  SaveDefault(1, "", "SalesRClass", everybody);
  SaveDefault(2, "ANN", "SalesRClass", own);
  SaveDefault(3, "BOB", "OtherRClass", own);

  struct Case {
    const char* user;
    const char* cls;
    std::string period;  // expected in "Period2Str" and both date pairs
    bool saved;
  } cases[] = {
      {"ANN", "SalesRClass", own, true},
      {"BOB", "SalesRClass", everybody, true},
      {"ANN", "OtherRClass", Text(D(2020, 3, 1)) + ":" + Text(D(2020, 3, 31)), false},  // BOB's only
  };
  for (const Case& c : cases) {
    SetCurrentUserSign(c.user);
    record r(rc);
    r.set_cstring("repname", "SalesRn");
    r.set_cstring("critname", "Ignored");
    r.set_cstring("AccStr", "1000");
    r.set_integer("Media", 3);
    RcWDefaultVals(r, c.cls);
    SCOPED_TRACE(std::string(c.user) + " " + c.cls);
    EXPECT_EQ(S(r, "repname"), "SalesRn");
    EXPECT_EQ(S(r, "critname"), c.cls);
    EXPECT_EQ(r.get_integer("Media"), 3);
    EXPECT_EQ(r.get_integer("UsedOnly"), 1);
    EXPECT_EQ(r.get_integer("Scaling"), 1);
    EXPECT_EQ(S(r, "AccStr"), "");  // cleared
    EXPECT_EQ(S(r, "f1"), c.saved ? "saved" : "");  // from the default
    EXPECT_EQ(S(r, "Period2Str"), c.period);
    EXPECT_EQ(S(r, "Period2Str2"), "");
    EXPECT_EQ(Text(Date(r, "sStartDate")) + ":" + Text(Date(r, "sEndDate")), c.period);
    // Without a saved default the second pair repeats the first; a saved
    // one without a second period leaves it blank.
    EXPECT_EQ(Text(Date(r, "sStartDate2")) + ":" + Text(Date(r, "sEndDate2")), c.saved ? ":" : c.period);
  }
}

TEST_F(RcDefaults, ReadRcRecordResetsAndUpdateKeepsAnEmptySecondPeriod) {
  Rows("PeriodBlock", {{D(2020, 3, 1), D(2020, 3, 31)}});
  const std::string period = Text(D(2020, 3, 1)) + ":" + Text(D(2020, 3, 31));
  SaveDefault(5, "ANN", "SalesRClass", "x");

  record r(rc);
  r.set_long("SerNr", 6);
  EXPECT_FALSE(ReadRcRecord(r));
  EXPECT_EQ(r.get_long("SerNr"), 6);
  r.set_long("SerNr", 5);
  ASSERT_TRUE(ReadRcRecord(r));
  EXPECT_EQ(S(r, "f1"), "");
  EXPECT_EQ(r.get_long("SerNr"), -1);
  EXPECT_EQ(r.get_integer("TemplateType"), 1);  // other types keep theirs
  EXPECT_EQ(S(r, "Period2Str"), period);
  EXPECT_EQ(S(r, "Period2Str2"), period);
  EXPECT_TRUE(Same(Date(r, "sEndDate2"), D(2020, 3, 31)));

  r.set_cstring("Period2Str", (Text(D(2023, 5, 2)) + ":" + Text(D(2023, 6, 1))).c_str());
  r.set_cstring("Period2Str2", "");
  UpdateStartEndDate(r);
  EXPECT_TRUE(Same(Date(r, "sStartDate"), D(2023, 5, 2)));
  EXPECT_TRUE(Same(Date(r, "sEndDate"), D(2023, 6, 1)));
  EXPECT_TRUE(Same(Date(r, "sStartDate2"), D(2020, 3, 1)));  // kept
}

}  // namespace rcdefaults_test
