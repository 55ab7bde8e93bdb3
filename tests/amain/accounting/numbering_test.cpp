// Number series on a real database: ranges, requests, transactions per
// year code, text serial fields, numbers handed out by inserts from many
// threads at once, synchronised ranges and item varieties.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "accounting/a4serial.h"
#include "acctfixture.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "files/f4log.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "testenv.h"

namespace numbering_test {

class NumberSeries : public AcctTest {
 protected:
  void StoreOrder(int32_t n) {
    dbfixture::Rec r(orv);
    FillOrder(r, n);
    ASSERT_TRUE(RecordInsert(orv, r.p())) << n;
  }
};

TEST_F(NumberSeries, NextFreeInARange) {
  for (int n = 100; n <= 150; n++) StoreOrder(n);
  StoreOrder(199);
  StoreOrder(500);
  struct Case {
    int32_t first, last, next;
  };
  for (const Case& c : {Case{100, 198, 151}, Case{100, 199, -1}, Case{200, 299, 200}, Case{1, 99, 1},
                        Case{400, 600, 501}, Case{1, 0x7FFFFFFF, 501}})
    EXPECT_EQ(NextFreeInTSer(orv, c.first, c.last), c.next) << c.first << ".." << c.last;
  StoreOrder(0x7FFFFFFF);
  EXPECT_EQ(NextFreeInTSer(orv, 1, 0x7FFFFFFF), -1);
  // A text serial field compares as text in its key's order: "9" sorts
  // after "2147483647", "10" before it.
  FileDesc2* codes = NameToVc(ggp, "CodeVc");
  for (const char* code : {"10", "9"}) {
    record r(codes);
    r.set_cstring("Code", code);
    ASSERT_TRUE(RecordInsert(codes, r.get_dpr()));
  }
  EXPECT_EQ(NextFreeInTSer(codes, 1, 0x7FFFFFFF), 11);
}

TEST_F(NumberSeries, TransactionsPerYearCode) {
  StoreRows("YearBlock", 2, [](row& r, int i) {
    r.set_cstring("YearCode", i == 0 ? "2024" : "2025");
    r.set_date("FrDate", D(2024 + i, 1, 1));
    r.set_date("ToDate", D(2024 + i, 12, 31));
    r.set_integer("IntYc", int16_t(i == 0 ? 300 : 301));
  });
  FileDesc2* tr = NameToVc(ggp, "TRVc");
  for (const auto& [year, number] : std::vector<std::pair<int16_t, int32_t>>{{300, 1}, {300, 2}, {300, 7}, {302, 50}}) {
    record r(tr);
    r.set_integer("IntYc", year);
    r.set_long("Number", number);
    ASSERT_TRUE(RecordInsert(tr, r.get_dpr()));
  }
  struct Case {
    m4date date;
    int32_t next;
  };
  // Another year's numbers never count; a date no year covers has none.
  for (const Case& c : {Case{D(2024, 5, 1), 8}, Case{D(2025, 5, 1), 1}, Case{D(2027, 5, 1), -1}, Case{m4date{}, -1}})
    EXPECT_EQ(NextFreeSerNr("TRVc", c.date, -1, true, nullptr), c.next) << DateText(c.date);
}

// Records whose auto-numbered main key is left 0 (or negative) each get
// the next number at their insert; one that brings its own keeps it.
TEST_F(NumberSeries, InsertsNumberAutoNumberedKeys) {
  using namespace dictdecl;
  Declare({{RecordBegin, "NumVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Note", M4Str, 20},
           {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
  FileDesc2* reg = NameToVc(ggp, "NumVc");
  ASSERT_TRUE(reg && FirstKey(reg));
  FirstKey(reg)->keyFlags |= kKeyAutoNumber;
  constexpr int kThreads = 4, kEach = 10;
  int failed = 0;
  for (int t = 0; t < kThreads; t++)
    for (int i = 0; i < kEach; i++) {
      record r(reg);
      r.set_long("SerNr", i % 2 == 0 ? 0 : -5);
      r.set_cstring("Note", std::to_string(t).c_str());
      int32_t id = -1;
      int16_t error = 0;
      if (!m4_InsertPost1(reg, r.get_dpr(), &id, &error, -1)) failed++;
    }
  EXPECT_EQ(failed, 0);
  std::set<int32_t> numbers;
  record r(reg);
  int32_t position = -1, recid = -1;
  int count = 0;
  while (count < 1000 && m4_LoopMain(reg, r.get_dpr(), 0, true, &position, &recid)) {
    numbers.insert(r.get_long("SerNr"));
    count++;
  }
  EXPECT_EQ(count, kThreads * kEach);
  ASSERT_EQ(numbers.size(), size_t(kThreads * kEach));
  EXPECT_EQ(*numbers.begin(), 1);
  EXPECT_EQ(*numbers.rbegin(), kThreads * kEach);
}

// Jobs start at -1 and take the next free number as they are stored.
TEST_F(NumberSeries, JobsAreNumberedWhenStored) {
  using namespace dictdecl;
  Declare({{RecordBegin, "M4JobVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Name", M4Str, 20},
           {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
  FileDesc2* jobs = NameToVc(ggp, "M4JobVc");
  ASSERT_TRUE(jobs);
  for (int32_t expected : {1, 2, 3}) {
    record r(jobs);
    m4_NewPost(jobs, r.get_dpr());
    EXPECT_EQ(r.get_long("SerNr"), -1);
    ASSERT_TRUE(RecordInsert(jobs, r.get_dpr()));
    EXPECT_EQ(r.get_long("SerNr"), expected);
  }
}

// UPDATESYNCNUMBERSERIES appends a range that overlaps no stored row and
// traces a register without a number series.
TEST_F(NumberSeries, SyncedRangesJoinTheSeries) {
  std::strcpy(orv->serialNoBlock, "ORSerBlock");
  StoreRows("ORSerBlock", 1, [](row& r, int) {
    r.set_long("TSerStart", 1500);
    r.set_long("TSerEnd", 2500);
  });
  LogCapture log;
  ASSERT_EQ(Run("RECORD SynkDBIDRegVc sk; ROW SynkDBIDRegVc sr; RECORD ORSerBlock sb; ROW ORSerBlock sw;\n"
                "sk.Code = \"A\";\n"
                "sr.FileName = \"ORVc\"; sr.From = 1000; sr.To = 1999; MATROWPUT(sk, 0, sr);\n"
                "sr.FileName = \"ORVc\"; sr.From = 2000; sr.To = 2999; MATROWPUT(sk, 1, sr);\n"
                "sr.FileName = \"ORVc\"; sr.From = 3000; sr.To = 3999; MATROWPUT(sk, 2, sr);\n"
                "sr.FileName = \"CodeVc\"; sr.From = 1; sr.To = 9; MATROWPUT(sk, 3, sr);\n"
                "UPDATESYNCNUMBERSERIES(sk);\n"
                "BLOCKLOAD(sb); MATROWGET(sb, 1, sw);\n"
                "IF MATROWCNT(sb) = 2 AND sw.TSerStart = 3000 AND sw.TSerEnd = 3999 BEGIN LogText(0, \"ranges\"); END;"),
            "");
  EXPECT_EQ(log.count("ranges"), 1) << log.text();
  // Traced twice at once: written once with the count of its repeat.
  EXPECT_EQ(log.count("register without number series"), 1) << log.text();
  EXPECT_EQ(log.count("(the line before came 1 more time)"), 1) << log.text();
  std::strcpy(orv->serialNoBlock, "");
}

TEST_F(NumberSeries, ItemVarieties) {
  StoreRows("VARMaskBlock", 1, [](row& r, int) {
    r.set_cstring("FrItem", "Q1");
    r.set_cstring("ToItem", "Q5");
  });
  FileDesc2* items = NameToVc(ggp, "INVc");
  for (const auto& [code, mask] : std::vector<std::pair<const char*, const char*>>{{"ABC", "XX"}, {"NOP", ""}}) {
    record r(items);
    r.set_cstring("Code", code);
    r.set_cstring("VARMask", mask);
    ASSERT_TRUE(RecordInsert(items, r.get_dpr()));
  }
  struct Case {
    const char* code;
    bool has;
    const char* mask;
    const char* separator;
  };
  for (const Case& c : {Case{"ABC.RED", true, "XX", "."}, Case{"ABC", true, "XX", "."}, Case{"Q3x", true, "", ""},
                        Case{"Q", false, "", ""}, Case{"NOP", false, "", "."}, Case{"ZZZ.A", false, "", ""}}) {
    unsigned char code[256], mask[256], separator[256];
    SetP(code, c.code);
    EXPECT_EQ(FindItemVAR(code, separator, mask), c.has) << c.code;
    EXPECT_EQ(PText(mask), c.mask) << c.code;
    EXPECT_EQ(PText(separator), c.separator) << c.code;
  }
}

}  // namespace numbering_test
