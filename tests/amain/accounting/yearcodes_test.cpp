// Year codes and transaction numbers, period texts and object lists, read
// and printed as users type them, against the blocks of a real database.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "accounting/a4dispnr.h"
#include "accounting/a4objstr.h"
#include "accounting/a4period.h"
#include "accounting/a4transcodes.h"
#include "acctfixture.h"
#include "defs/d8langtable.h"
#include "defs/d8lookup.h"
#include "files/f4log.h"
#include "testenv.h"

namespace yearcodes_test {

class YearCodes : public AcctTest {
 protected:
  void SetUp() override {
    AcctTest::SetUp();
    SStringc(1150, "Opening");
    SStringc(1449, "Shown241");
    SStringc(1149, "Typed241");
    SStringc(1424, "Text1424");
    SStringc(1423, "Text1423");
  }
  void TearDown() override {
    for (int n : {1150, 1449, 1149, 1424, 1423}) SStringc(n, "");
    AcctTest::TearDown();
  }
  void StoreYears() {
    struct Y {
      std::string text;
      m4date from, to;
      int16_t code;
    };
    const std::vector<Y> years = {
        {"2024", D(2024, 1, 1), D(2024, 12, 31), 300},  {"2025", D(2025, 1, 1), D(2025, 12, 31), 238},
        {"Early", m4date{}, D(2023, 12, 31), 301},      {"NoEnd", D(2026, 1, 1), m4date{}, 302},
        {"June", D(2024, 6, 1), D(2024, 6, 30), 303},    {"A.B", D(1990, 1, 1), D(1990, 12, 31), 304},
        {std::string(255, 'y'), D(1991, 1, 1), D(1991, 12, 31), 305},
    };
    StoreRows("YearBlock", int(years.size()), [&](row& r, int i) {
      hstring text;
      r.set_string("YearCode", text.copy_data(years[size_t(i)].text.data(), int(years[size_t(i)].text.size())));
      r.set_date("FrDate", years[size_t(i)].from);
      r.set_date("ToDate", years[size_t(i)].to);
      r.set_integer("IntYc", years[size_t(i)].code);
    });
  }
  static std::string Display(int16_t code, int32_t number) {
    unsigned char out[256];
    ToStrTRCode(out, code, number);
    return PText(out);
  }
  static int16_t Code(const std::string& text) {
    unsigned char p[256];
    SetP(p, text);
    return StrToYc(p);
  }
};

TEST_F(YearCodes, CodesTextsAndDatesBothWays) {
  // Without a year block every date is code 1.
  const m4date today = D(2024, 3, 1);
  EXPECT_EQ(GetIntYc(&today), 1);
  StoreYears();
  struct Text {
    int16_t code;
    const char* text;
  };
  for (const Text& c : {Text{201, "Opening"}, Text{241, "Shown241"}, Text{222, "Text1424"}, Text{223, "Text1423"},
                        Text{300, "2024"}, Text{238, "2025"}, Text{999, ""}, Text{0, ""}})
    EXPECT_EQ(StrTRCode(c.code), c.text) << c.code;
  for (const Text& c : {Text{201, "Opening"}, Text{241, "Typed241"}, Text{0, "Shown241"}, Text{222, "Text1424"},
                        Text{223, "Text1423"}, Text{300, "2024"}, Text{238, "2025"}, Text{0, "nothing"}, Text{0, ""}})
    EXPECT_EQ(Code(c.text), c.code) << c.text;
  struct Dated {
    m4date date;
    int16_t code;
  };
  // Overlapping rows: the first stored wins; a blank first date is open, a
  // blank last date covers no date.
  for (const Dated& c : {Dated{D(2024, 3, 1), 300}, Dated{D(2024, 6, 15), 300}, Dated{D(2025, 12, 31), 238},
                         Dated{D(1970, 5, 1), 301}, Dated{D(2026, 5, 1), 1}, Dated{D(2027, 1, 1), 1}})
    EXPECT_EQ(GetIntYc(&c.date), c.code) << DateText(c.date);
}

TEST_F(YearCodes, DisplayNumbersAndRanges) {
  StoreYears();
  struct Shown {
    int16_t code;
    int32_t number;
    std::string text;
  };
  for (const Shown& c : {Shown{300, 117, "2024.117"}, Shown{999, 0, "0"}, Shown{0, 5, "5"}, Shown{201, 3, "Opening.3"},
                         Shown{304, 7, "A.B.7"}, Shown{305, 9, std::string(255, 'y')}})
    EXPECT_EQ(Display(c.code, c.number), c.text) << c.code;
  struct Range {
    const char* text;
    int16_t firstCode, lastCode;
    int32_t first, last;
  };
  for (const Range& c : {Range{"2024.5:2024.9", 300, 300, 5, 9}, Range{"2024.5", 300, 300, 5, 5},
                         Range{" 2024.5 ; 2025.2", 300, 238, 5, 2}, Range{"2024.5,2025.2", 300, 238, 5, 2},
                         Range{"117", 0, 0, 117, 117}, Range{"A.B.7", 0, 0, 0, 0}, Range{"Typed241.4", 241, 241, 4, 4}}) {
    unsigned char p[256];
    SetP(p, c.text);
    int16_t a = -1, b = -1;
    int32_t x = -1, y = -1;
    Split2Trans(p, &a, &b, &x, &y);
    EXPECT_EQ(a, c.firstCode) << c.text;
    EXPECT_EQ(b, c.lastCode) << c.text;
    EXPECT_EQ(x, c.first) << c.text;
    EXPECT_EQ(y, c.last) << c.text;
  }
  // Rows of transactions and bank reconciliations.
  FileDesc2* tr = NameToVc(ggp, "TRVc");
  FileDesc2* bank = NameToVc(ggp, "BankRecVc");
  ASSERT_TRUE(tr && bank);
  row trRow(tr);
  trRow.set_integer("CorrYc", 300);
  trRow.set_long("CorrNr", 12);
  for (const auto& [type, text] : std::vector<std::pair<int, std::string>>{{3, "2024.12"}, {4, "2024.12"}, {1, "kept"}}) {
    trRow.set_integer("stp", int16_t(type));
    unsigned char out[256];
    SetP(out, "kept");
    TRDExtYc(tr, trRow.get_dpr(), out);
    EXPECT_EQ(PText(out), text) << type;
  }
  row bankRow(bank);
  for (const Shown& c : {Shown{0, 0, ""}, Shown{300, 0, "2024.0"}, Shown{999, 4, "4"}}) {
    bankRow.set_integer("IntYc", c.code);
    bankRow.set_long("Number", c.number);
    unsigned char out[256];
    BankRecWExtYc(bank, bankRow.get_dpr(), out);
    EXPECT_EQ(PText(out), c.text) << c.code;
  }
  // The built-ins of scripts.
  LogCapture log;
  ASSERT_EQ(Run("IF STRTRCODE(300) = \"2024\" AND FIRSTTRANSTYPEINRANGE(\"2024.5:2025.9\") = 300\n"
                "   AND LASTTRANSTYPEINRANGE(\"2024.5:2025.9\") = 238 AND FIRSTTRANSINRANGE(\"2024.5:2025.9\") = 5\n"
                "   AND LASTTRANSINRANGE(\"2024.5:2025.9\") = 9 BEGIN LogText(0, \"year codes\"); END;"),
            "");
  EXPECT_EQ(log.count("year codes"), 1) << log.text();
}

class Periods : public AcctTest {};

TEST_F(Periods, CodesAndDatePairs) {
  StoreRows("PeriodBlock", 1, [](row& r, int) {
    r.set_date("FrDate", D(2024, 1, 1));
    r.set_date("ToDate", D(2024, 3, 31));
    r.set_cstring("CodeStr", "Q1");
  });
  const std::string a = DateText(D(2024, 2, 3)), b = DateText(D(2024, 5, 6));
  struct Case {
    std::string text;
    m4date from, to;
  };
  for (const Case& c : {Case{"q1", D(2024, 1, 1), D(2024, 3, 31)}, Case{a, D(2024, 2, 3), D(2024, 2, 3)},
                        Case{a + ":", D(2024, 2, 3), D(2024, 2, 3)}, Case{":" + b, m4date{}, D(2024, 5, 6)},
                        Case{a + ":" + b, D(2024, 2, 3), D(2024, 5, 6)}, Case{a + ";" + b, D(2024, 2, 3), D(2024, 5, 6)},
                        Case{a + "," + b, D(2024, 2, 3), D(2024, 5, 6)}, Case{a + "=" + b, D(2024, 2, 3), D(2024, 5, 6)},
                        Case{a + " " + b, D(2024, 2, 3), D(2024, 5, 6)}, Case{"", m4date{}, m4date{}}}) {
    unsigned char p[256];
    SetP(p, c.text);
    m4date from{9, 9, 9, 0}, to{9, 9, 9, 0};
    In2Period(p, &from, &to);
    EXPECT_EQ(DateComp(&from, &c.from), 0) << c.text;
    EXPECT_EQ(DateComp(&to, &c.to), 0) << c.text;
    EXPECT_EQ(PText(p), DateText(c.from) + ":" + DateText(c.to)) << c.text;
  }
  LogCapture log;
  ASSERT_EQ(Run("DATE d1, d2; IN3PERIOD(\"Q1\", d1, d2);\n"
                "IF d1 = StringToDate(\"" + DateText(D(2024, 1, 1)) + "\") AND d2 = StringToDate(\"" +
                DateText(D(2024, 3, 31)) + "\") BEGIN LogText(0, \"period code\"); END;"),
            "");
  EXPECT_EQ(log.count("period code"), 1) << log.text();
}

TEST(ObjectLists, NormalForm) {
  const std::string w15(15, 'w');
  struct Case {
    std::string in, out;
  };
  for (const Case& c : {Case{"B,a;;C.b", "B,C,a,b"}, Case{"x,x", "x,x"}, Case{"", ""}, Case{",,;", ""},
                        Case{"b a,a", "a,b a"}, Case{std::string(25, 'z') + ",a", "a," + std::string(20, 'z')},
                        // Four words of 16 bytes need 67: the list ends before the fourth.
                        Case{w15 + "4," + w15 + "1," + w15 + "3," + w15 + "2",
                             w15 + "1," + w15 + "2," + w15 + "3"}}) {
    hstring h;
    h.copy_data(c.in.data(), int(c.in.size()));
    NormalizeObjstr(h);
    EXPECT_EQ(std::string(h.data() ? h.data() : "", size_t(h.length())), c.out) << c.in;
  }
}

TEST(ClassLists, SetsAndContainment) {
  auto set = [](const std::string& list, bool sorted) {
    unsigned char p[256];
    SetP(p, list);
    ClassSet s;
    if (sorted) SplitEclass(p, &s);
    else SplitEclassNoSorting(p, &s);
    std::string out;
    for (const auto& slot : s.slot)
      if (slot[0]) out += PText(slot) + "|";
    return out;
  };
  EXPECT_EQ(set("b,a;a.c", true), "a|a|b|c|");
  EXPECT_EQ(set("b,a;a.c", false), "b|a|a|c|");
  std::string many;
  for (int i = 0; i < 45; i++) many += std::to_string(100 + i) + ",";
  EXPECT_EQ(set(many, false).size(), 40u * 4);
  // Twenty 4-byte characters: cut to the ten whole ones within 41 bytes.
  std::string wide;
  for (int i = 0; i < 20; i++) wide += "\xF0\x9F\x98\x80";
  EXPECT_EQ(set(wide, true), wide.substr(0, 40) + "|");
  struct Case {
    const char* codes;
    const char* list;
    bool in;
  };
  for (const Case& c : {Case{"a,b", "b;c,a", true}, Case{"a,d", "a,b", false}, Case{"", "x", true},
                        Case{"b.b", "b", true}})
    EXPECT_EQ(OldSetInSet(c.codes, c.list), c.in) << c.codes << " in " << c.list;
}

}  // namespace yearcodes_test

namespace {

// The special-text conversions by kind, the kind in any case.
TEST(SpecialTexts, ConversionsByKind) {
  struct Case {
    std::string text;
    const char* kind;
    std::string want;
  };
  const Case cases[] = {
      {"123456-785", "FINBANKACC", "12345600000785"},
      {"400000-12345", "finbankacc", "40000010002345"},
      {"no digits", "FINBANKACC", "00000000000000"},
      {"712345", "FINBANKGROUP", "71"},
      {"31234", "FinBankGroup", "31"},
      {"5", "FINBANKGROUP", "1"},
      {"plain text", "NOSCANDCHAR", "plain text"},
      {"plain text", "CONVNB", "PLAIN TEXT"},
      {std::string("\x80\x81\x8A\x8C-\x85\x9A", 7), "NOSCANDCHAR", "AAAA-OO"},
      {std::string("a\x85", 2), "CONVNB", std::string("A\x99", 2)},
      {"abc", "OTHER", "abc"},
  };
  for (const Case& c : cases) {
    unsigned char text[256];
    text[0] = static_cast<unsigned char>(c.text.size());
    std::memcpy(text + 1, c.text.data(), c.text.size());
    ConvertSpecStr(text, c.kind);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text + 1), text[0]), c.want) << c.text << " " << c.kind;
  }
}

}  // namespace
