// Wildcard matching and the wildcard search of record lists, locally and
// as one request from a client company over the loopback.
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "chartest.h"
#include "dbfixture.h"
#include "defs/d8lookup.h"
#include "engine/d4record.h"
#include "records/m4convert.h"
#include "records/m4fields.h"
#include "records/m4starsearch.h"

namespace {

using namespace dbfixture;

std::string StarP(const std::string& s) { return std::string(1, char(s.size())) + s; }

bool Match(const std::string& pattern, const std::string& text) {
  const std::string p = StarP(pattern), t = StarP(text);
  return StarMatch(reinterpret_cast<const unsigned char*>(p.data()), reinterpret_cast<const unsigned char*>(t.data()));
}

TEST(StarMatch, Cases) {
  chartest::Save();
  chartest::UseRealTables(0);
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"ab*", "ABC", true},       {"ab*", "abc", true},        {"ab*", "ab", true},
      {"ab*", "xab", false},      {"*", "", true},             {"*", "anything at all", true},
      {"*?x", "x", true},         {"*?x", "abx", true},        {"*?x", "ab", false},
      {"a?c", "abc", true},       {"a?c", "ac", false},        {"a?c", "abcd", false},
      {"abc?", "abc", false},     {"?", "", false},            {"??", "a", false},
      {"*son", "Johnson", true},  {"*son", "Sonja", false},    {"*x*y*", "axbyc", true},
      {"*x*y*", "ayx", false},    {"ab", "abc", false},        {"", "", true},
      {"", "a", false},           {"*ab", "aab", true},        {"*aab", "aaab", true},
      {"a*b*c", "abxbxc", true},  {"a*b*c", "acb", false},     {"**a**", "bab", true},
      {"*?", "", true},           {"a?c", "a\xc3\xb6" "c", true},
      {"\xc3\xb6*", "\xc3\x96sten", true},                     {"*\xc3\xa4", "B\xc3\x84", true},
  };
  for (const Case& c : cases) EXPECT_EQ(Match(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
  chartest::Restore();
}

// Many "*" against a text that almost matches each of them: a match that
// tried every split would not end; one back-track point answers at once.
TEST(StarMatch, ManyStarsOnALongTextStayLinear) {
  const std::string as(255, 'a');
  EXPECT_FALSE(Match("*a*a*a*a*a*a*a*b", as));
  EXPECT_TRUE(Match("*a*a*a*a*a*a*a*b", std::string(254, 'a') + "b"));
  EXPECT_FALSE(Match("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", as));
}

// The same semantics by dynamic programming over all splits.
bool Reference(const std::string& pattern, const std::string& text) {
  // "?" directly after "*" consumes nothing: drop it.
  std::string p;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '?' && !p.empty() && p.back() == '*') continue;
    p += pattern[i];
  }
  auto up = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; };
  std::vector<std::vector<char>> ok(p.size() + 1, std::vector<char>(text.size() + 1, 0));
  ok[p.size()][text.size()] = 1;
  for (size_t i = p.size(); i-- > 0;) {
    for (size_t j = text.size() + 1; j-- > 0;) {
      if (p[i] == '*') ok[i][j] = ok[i + 1][j] || (j < text.size() && ok[i][j + 1]);
      else if (j < text.size() && (p[i] == '?' || up(p[i]) == up(text[j]))) ok[i][j] = ok[i + 1][j + 1];
    }
  }
  return ok[0][0];
}

TEST(StarMatch, AgreesWithTheReferenceOnRandomPatterns) {
  chartest::Save();
  chartest::UseRealTables(0);
  std::mt19937 rng(42);
  const char pat[] = "ab*?A";
  const char txt[] = "abAB";
  for (int round = 0; round < 20000; ++round) {
    std::string p, t;
    for (int i = int(rng() % 7); i > 0; --i) p += pat[rng() % 5];
    for (int i = int(rng() % 9); i > 0; --i) t += txt[rng() % 4];
    ASSERT_EQ(Match(p, t), Reference(p, t)) << p << " / " << t;
  }
  chartest::Restore();
}

TEST(StarMatch, FromAGivenPosition) {
  const std::string p = StarP("xab*"), t = StarP("zabc");
  const auto* pp = reinterpret_cast<const unsigned char*>(p.data());
  const auto* tp = reinterpret_cast<const unsigned char*>(t.data());
  EXPECT_TRUE(StarMatch2(pp, tp, 2, 2));
  EXPECT_FALSE(StarMatch2(pp, tp, 1, 1));
}

class StarSearch : public DbTest {
 protected:
  std::vector<int32_t> ids;  // by SerNr - 1
  void SetUp() override {
    chartest::Save();
    chartest::UseRealTables(0);
    DbTest::SetUp();
    for (int n = 1; n <= 20; ++n) {
      Rec r(orv);
      FillOrder(r, n);
      int32_t id = -1;
      int16_t error = 0;
      ASSERT_TRUE(m4_InsertPost1(orv, r.p(), &id, &error, -1));
      ids.push_back(id);
    }
  }
  void TearDown() override {
    DbTest::TearDown();
    chartest::Restore();
  }
  int Field(const char* name) { return FnFromFo(orv, FieldNameDescC(orv, name)->fo); }
  // Searches Name from SerNr start; the SerNr found, or -SerNr of the last
  // record read when nothing matched.
  struct Found {
    bool ok;
    int32_t position, recid, serNr;
  };
  Found Search(const char* pattern, int start, bool skip, const char* key = nullptr, int field = -2) {
    Rec r(orv);
    const std::string p = StarP(pattern);
    int32_t position = 0, recid = ids[size_t(start - 1)];
    const bool ok = m4_StarSearch(orv, key, r.p(), reinterpret_cast<const unsigned char*>(p.data()),
                                  field == -2 ? Field("Name") : field, M4Str, &position, &recid, skip);
    return {ok, position, recid, r.l("SerNr")};
  }
  void Scenario() {
    Found f = Search("order 1?", 1, false);
    EXPECT_TRUE(f.ok);
    EXPECT_EQ(f.serNr, 10);
    EXPECT_EQ(f.position, 10);
    EXPECT_EQ(f.recid, ids[9]);
    // The selected record itself matches: found without the skip flag,
    // the next match with it.
    EXPECT_EQ(Search("order 1?", 12, false).serNr, 12);
    EXPECT_EQ(Search("order 1?", 12, true).serNr, 13);
    // Past the end of the key: false, the last record read in the image.
    f = Search("zz*", 15, false);
    EXPECT_FALSE(f.ok);
    EXPECT_EQ(f.serNr, 20);
    EXPECT_EQ(f.position, 20);
    EXPECT_EQ(f.recid, ids[19]);
    // By a named key: CustCode "C001".."C020" orders the same way here,
    // but the walk starts at the record's own place in that key.
    f = Search("*7", 3, true, "CustCode");
    EXPECT_TRUE(f.ok);
    EXPECT_EQ(f.serNr, 7);
    // A field outside the register's table finds nothing.
    f = Search("*", 1, false, nullptr, orv->fieldCount);
    EXPECT_FALSE(f.ok);
    EXPECT_EQ(f.position, -1);
  }
};

TEST_F(StarSearch, WalksTheKeyLocally) {
  Scenario();
  // A start record that cannot be read: nothing is found, no step made.
  Rec r(orv);
  const std::string p = StarP("*");
  int32_t position = 0, recid = 999999;
  EXPECT_FALSE(m4_StarSearch(orv, nullptr, r.p(), reinterpret_cast<const unsigned char*>(p.data()), Field("Name"),
                             M4Str, &position, &recid, false));
  EXPECT_EQ(position, -1);
  EXPECT_EQ(recid, 999999);
}

// The walk reads one field of each record: every field reads alone as it
// reads in the whole record, a record storing fewer fields gives the
// defaults, and the matrix (which cannot be stepped over) reads whole.
TEST_F(StarSearch, EachFieldReadsAloneAsInTheWholeRecord) {
  Rec short21(orv);
  m4_NewPost(orv, short21.p());
  short21.l("SerNr") = 21;
  short21.set("Name", "Order 21");
  int32_t id21 = -1;
  int16_t error = 0;
  ASSERT_TRUE(m4_InsertPost1(orv, short21.p(), &id21, &error, -1));
  // A record whose later fields lie far into its stored bytes.
  Rec long22(orv);
  FillOrder(long22, 22);
  long22.set("Name", std::string(3000, 'x'));
  long22.set("Comment", "tail");
  ASSERT_TRUE(RecordInsert(orv, long22.p()));
  int32_t id22 = -1;
  {
    Rec key(orv);
    key.l("SerNr") = 22;
    ASSERT_TRUE(m4_ReadFirstLPMain(orv, key.p(), 0, kIxExact, &id22, nullptr));
  }
  for (int f = 0; f < orv->fieldCount; ++f) {
    const FieldDesc& desc = FileFields(orv)[f];
    for (int32_t id : {ids[0], ids[6], id21, id22}) {
      Rec whole(orv), part(orv);
      ASSERT_TRUE(m4_ReadPostIDNr(orv, id, whole.p()));
      ASSERT_TRUE(D4RecordReadRecidField(orv, id, f, part.p())) << f;
      if (desc.type == M4Matrix) {
        EXPECT_EQ(part.rows(), whole.rows());
        continue;
      }
      unsigned char a[256], b[256];
      M4DToStr(static_cast<char*>(whole.p()) + desc.fo, M4Type(desc.type), 0, a, 0);
      M4DToStr(static_cast<char*>(part.p()) + desc.fo, M4Type(desc.type), 0, b, 0);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(a + 1), a[0]), std::string(reinterpret_cast<char*>(b + 1), b[0]))
          << "field " << f << " record " << id;
    }
  }
}

TEST_F(StarSearch, AClientSendsOneRequestPerSearch) {
  BecomeClient();
  ResetLoopbackCounts();
  Found f = Search("order 2?", 1, false);
  EXPECT_TRUE(f.ok);
  EXPECT_EQ(f.serNr, 20);
  EXPECT_EQ(f.position, 20);
  EXPECT_EQ(LoopbackCount(mpStarSearch), 1);
  Scenario();
}

// A transaction register: "IntYc" is tested by the display number (the
// year code's text, ".", the number; codes 201 and 241 read by their
// interface texts, code 0 has none).
TEST_F(StarSearch, TheYearCodeFieldOfTransactionsIsTheirDisplayNumber) {
  using namespace dictdecl;
  Declare({{RecordBegin, "TRVc"}, {RecordField, "Number", M4Long}, {RecordField, "IntYc", M4Int},
           {MainKeyBegin, "Number"}, {KeySegment, "Number"}, {EndRecord}});
  FileDesc2* tr = NameToVc(ggp, "TRVc");
  ASSERT_NE(tr, nullptr);
  SStringc(1150, "A");
  SStringc(1449, "2");
  struct Texts {
    ~Texts() {
      SStringc(1150, "");
      SStringc(1449, "");
    }
  } texts;
  struct Row {
    int32_t number;
    int16_t yc;
  } rows[] = {{100, 0}, {205, 201}, {210, 0}, {300, 241}};
  int32_t first = -1;
  for (const Row& row : rows) {
    Rec r(tr);
    m4_NewPost(tr, r.p());
    r.l("Number") = row.number;
    r.i("IntYc") = row.yc;
    int32_t id = -1;
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(tr, r.p(), &id, &error, -1));
    if (first < 0) first = id;
  }
  const int intYc = FnFromFo(tr, FieldNameDescC(tr, "IntYc")->fo);
  auto search = [&](const char* pattern) {
    Rec r(tr);
    const std::string p = StarP(pattern);
    int32_t position = 0, recid = first;
    if (!m4_StarSearch(tr, nullptr, r.p(), reinterpret_cast<const unsigned char*>(p.data()), intYc, M4Int,
                       &position, &recid, false))
      return -1;
    return int(r.l("Number"));
  };
  EXPECT_EQ(search("2*"), 210);
  EXPECT_EQ(search("a.2*"), 205);
  EXPECT_EQ(search("2.3??"), 300);
}

}  // namespace
