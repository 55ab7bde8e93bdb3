// String lists of headless windows: appends and the top insert, the
// select string's filtering, the row limit, the data-list walk over a
// hand-made area, the type-ahead key and the prefix search.
#include <cstring>

#include "lists/u4datalist.h"
#include "lists/u4slkeys.h"
#include "lists/u4strlist.h"
#include "lists/u4strsel.h"
#include "chartest.h"
#include "lists/u4rlselect.h"
#include "rlfixture.h"

namespace {

std::string CellText(int w, int n) {
  hstring out;
  LM4GetCell(w, n, out);
  return std::string(out.data(), size_t(out.length()));
}

void Add(int w, const char* text) {
  hstring h;
  h.copyc(text);
  LSetStr(w, 0, h);
}

TEST_F(RlTest, AppendsAndTheTopInsertKeepTheirLimits) {
  const int w = Open("SlWClass");
  ASSERT_GT(w, 0);
  Add(w, "");
  EXPECT_EQ(LM4ListLength(w), 0) << "an empty text adds nothing";
  hstring longText;
  longText.copyc((std::string(254, 'a') + "\xC3\xA9" + "zz").c_str());
  LSetStr(w, 0, longText);
  EXPECT_EQ(CellText(w, 0), std::string(254, 'a')) << "cut before the character that does not fit";
  LM4DelAllRows(w);
  EXPECT_EQ(WindowListh(w), nullptr);
  EXPECT_EQ(LM4ListLength(w), 0);
  // The top insert empties a list past 10000 bytes first.
  for (int i = 0; i < 120; i++) Add(w, std::string(100, 'r').c_str());
  hstring first;
  first.copyc("newest");
  LSetStr2(w, 0, 0, first);
  EXPECT_EQ(LM4ListLength(w), 1);
  Add(w, "older");
  LSetStr2(w, 0, 0, first.copyc("newer"));
  EXPECT_EQ(CellText(w, 0), "newer");
  EXPECT_EQ(CellText(w, 2), "older");
  // The 16-bit row count: the 32,768th append is refused, traced once.
  LM4DelAllRows(w);
  for (int i = 0; i < 32767; i++) Add(w, "r");
  LogCapture log;
  Add(w, "one too many");
  Add(w, "two too many");
  EXPECT_EQ(LM4ListLength(w), 32767);
  EXPECT_EQ(log.count("String list full"), 1) << log.text();
}

// Sorted inserts: case-blind in the interface language's order, an equal
// text dropped; the row-count field one above the rows.
TEST_F(RlTest, SortedInsertsDropEqualTextsAndFollowTheLanguage) {
  struct Case {
    bool realTables;
    std::vector<const char*> inserted, rows;
  } cases[] = {
      {false, {"beta", "Alpha", "alpha", "Gamma"}, {"Alpha", "beta", "Gamma"}},
      {false, {"b", "", "a", "B", "c"}, {"a", "b", "c"}},
      // With the shipped collation an accented capital sorts with its
      // letter, not after Z as its bytes would.
      {true, {"Zeta", "\xC3\x89mile", "delta", "\xC3\xA9MILE", "Fox"}, {"delta", "\xC3\x89mile", "Fox", "Zeta"}},
  };
  for (const Case& c : cases) {
    if (c.realTables) {
      chartest::Save();
      chartest::UseRealTables(0);
    }
    const int w = Open("SlWClass");
    ASSERT_GT(w, 0);
    for (const char* t : c.inserted) {
      hstring h;
      h.copyc(t);
      LSetStrSort(w, 0, h);
    }
    std::vector<std::string> rows;
    for (int i = 0; i < LM4ListLength(w); i++) rows.push_back(CellText(w, i));
    EXPECT_EQ(rows, std::vector<std::string>(c.rows.begin(), c.rows.end()));
    const acdesc* a = WindowAcpOfType(w, 61);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->rows, int(c.rows.size()) + 1);
    WClose(short(w), 1);
    if (c.realTables) chartest::Restore();
  }
}

TEST_F(RlTest, TheSelectStringHidesRowsFromTheReaders) {
  for (const char* cls : {"SlWClass", "KestavoWClass"}) {
    const int w = Open(cls);
    ASSERT_GT(w, 0);
    for (const char* t : {"red apple", "green apple", "red cherry", "Apple red"}) Add(w, t);
    PutWnCStr(short(w), "WinSearchField", "apple RED");
    const bool all = std::strcmp(cls, "KestavoWClass") == 0;
    EXPECT_EQ(LM4ListLength(w), all ? 4 : 2) << cls;
    EXPECT_EQ(CellText(w, 1), all ? "green apple" : "Apple red") << cls;
    unsigned char tag[256];
    int16_t flag = 9;
    EXPECT_TRUE(LM4GetCell(w, 3, nullptr, tag, &flag)) << "no text buffer: every row counts";
    PutWnCStr(short(w), "WinSearchField", "x,cherry");
    EXPECT_EQ(LM4ListLength(w), all ? 4 : 1);
    WClose(short(w), 1);
  }
}

// Rows read one after another stay right when the list changes between
// the reads: appends, sorted and top inserts, a new select string, the
// list emptied and refilled, the window reopened under its number.
TEST_F(RlTest, RowsReadInTurnFollowEveryChangeOfTheList) {
  int w = Open("SlWClass");
  ASSERT_GT(w, 0);
  for (const char* t : {"red apple", "green pear", "red cherry"}) Add(w, t);
  PutWnCStr(short(w), "WinSearchField", "red");
  EXPECT_EQ(CellText(w, 1), "red cherry");
  EXPECT_EQ(CellText(w, 2), "");
  Add(w, "red plum");
  EXPECT_EQ(CellText(w, 2), "red plum");
  EXPECT_EQ(LM4ListLength(w), 3);
  LSetStrSort(w, 0, hstring().copyc("a red fig"));
  EXPECT_EQ(CellText(w, 0), "a red fig");
  EXPECT_EQ(LM4ListLength(w), 4);
  LSetStr2(w, 0, 0, hstring().copyc("Red top"));
  EXPECT_EQ(CellText(w, 0), "Red top");
  PutWnCStr(short(w), "WinSearchField", "pear");
  EXPECT_EQ(CellText(w, 0), "green pear");
  EXPECT_EQ(LM4ListLength(w), 1);
  LM4DelAllRows(w);
  EXPECT_EQ(CellText(w, 0), "");
  Add(w, "pear again");
  EXPECT_EQ(CellText(w, 0), "pear again");
  WClose(short(w), 1);
  ASSERT_EQ(Open("SlWClass"), w);
  Add(w, "only pear");
  PutWnCStr(short(w), "WinSearchField", "pear");
  EXPECT_EQ(CellText(w, 0), "only pear");
  EXPECT_EQ(LM4ListLength(w), 1);
  WClose(short(w), 1);
}

// A data-list area: rows of (length, value, text, two values, pairs).
std::vector<uint8_t> Area(const std::vector<std::vector<std::pair<std::string, std::string>>>& rows,
                          int badRow = -1, uint32_t badLength = 0) {
  std::vector<uint8_t> a(8, 0);
  auto be32 = [](std::vector<uint8_t>& v, size_t at, uint32_t x) {
    v[at] = uint8_t(x >> 24);
    v[at + 1] = uint8_t(x >> 16);
    v[at + 2] = uint8_t(x >> 8);
    v[at + 3] = uint8_t(x);
  };
  be32(a, 0, uint32_t(rows.size()));
  for (size_t i = 0; i < rows.size(); i++) {
    const size_t start = a.size();
    a.resize(start + 6, 0);
    a.push_back(3);
    a.insert(a.end(), {'r', 'o', 'w'});
    a.resize(a.size() + 4, 0);
    for (const auto& p : rows[i]) {
      a.push_back(uint8_t(p.first.size()));
      a.insert(a.end(), p.first.begin(), p.first.end());
      a.push_back(uint8_t(p.second.size()));
      a.insert(a.end(), p.second.begin(), p.second.end());
    }
    be32(a, start, int(i) == badRow ? badLength : uint32_t(a.size() - start));
    be32(a, 4, uint32_t(start));
  }
  return a;
}

TEST_F(RlTest, TheDataListWalkTrustsNoRowLength) {
  const auto rows = std::vector<std::vector<std::pair<std::string, std::string>>>{
      {{"Name", "alpha"}, {"City", "Oslo"}}, {{"Name", "beta"}}, {{"Name", "gamma"}}};
  struct Case {
    const char* what;
    int badRow;
    uint32_t badLength;
    int want;
  } cases[] = {{"whole", -1, 0, 3},        {"a length below the row head", 1, 3, 1},
               {"a length of 0", 0, 0, 0}, {"past the area", 1, 100000, 1},
               {"one byte past", 2, 0, 2}};
  for (const Case& c : cases) {
    std::vector<uint8_t> a = Area(rows, c.badRow, c.badLength);
    if (std::strcmp(c.what, "one byte past") == 0) {
      a = Area(rows);
      a[a.size() - 1 - 5 - 4] = 0xFF;  // the last row's length byte: runs far past
      std::vector<uint8_t> b = Area(rows);
      const size_t last = (size_t(b[4]) << 24) | (size_t(b[5]) << 16) | (size_t(b[6]) << 8) | b[7];
      a = b;
      a[last + 3] = uint8_t(a[last + 3] + 1);
    }
    int n = 0;
    WalkDataList(a.data(), a.size(), [&](const DataListRow&) {
      n++;
      return true;
    });
    EXPECT_EQ(n, c.want) << c.what;
  }
  // Through a window: the text is the first value, the tag the row text,
  // and a column is read by its name.
  const int w = Open("DlWClass");
  ASSERT_GT(w, 0);
  acdesc* a = WindowAcpOfType(w, 86);
  ASSERT_NE(a, nullptr);
  a->listData = std::make_shared<std::vector<uint8_t>>(Area(rows));
  EXPECT_EQ(LM4ListLength(w), 3);
  EXPECT_EQ(CellText(w, 2), "gamma");
  std::string city;
  DL4GetColumn(w, 0, "City", city);
  EXPECT_EQ(city, "Oslo");
  PutWnCStr(short(w), "WinSearchField", "BETA");
  EXPECT_EQ(LM4ListLength(w), 1);
  EXPECT_EQ(CellText(w, 0), "beta");
}

TEST_F(RlTest, TypeAheadCyclesThroughTheRowsShown) {
  const int w = Open("SlWClass");
  ASSERT_GT(w, 0);
  for (const char* t : {"Bar", "Baz", "Cat", "bell"}) Add(w, t);
  EXPECT_FALSE(LHandleKey(w, 9)) << "control keys are not the list's";
  // Nor are the arrows and page keys: the list moves its selection itself.
  for (int key : {0xF700, 0xF701, 0xF72C, 0xF72D}) EXPECT_FALSE(LHandleKey(w, key)) << key;
  EXPECT_TRUE(LHandleKey(w, 'b'));
  EXPECT_EQ(SelList(w), 0) << "raised to upper case: Bar";
  LHandleKey(w, 'B');
  EXPECT_EQ(SelList(w), 1);
  LHandleKey(w, 'B');
  EXPECT_EQ(SelList(w), 0) << "wraps; bell begins with a lower-case letter";
  // With a select string the rows are counted as they are shown: the row
  // selected is the next shown row that begins with the key.
  for (const char* t : {"Cow", "Crab"}) Add(w, t);
  PutWnCStr(short(w), "WinSearchField", "a");
  LM4SetSelect(w, 1, 0);  // shown: Bar Baz Cat Crab; Baz
  LHandleKey(w, 'C');
  unsigned char text[256];
  ASSERT_TRUE(LM4GetCell(w, SelList(w), text, nullptr, nullptr));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text + 1), text[0]), "Cat");
  LHandleKey(w, 'C');
  ASSERT_TRUE(LM4GetCell(w, SelList(w), text, nullptr, nullptr));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text + 1), text[0]), "Crab");
  // The prefix search ignores case and the select string.
  const unsigned char key[] = {2, 'c', 'o'};
  LM4Search2(w, key);
  EXPECT_EQ(SelList(w), 4);
  const unsigned char longKey[] = {5, 'c', 'o', 'w', 's', 's'};
  LM4Search2(w, longKey);
  EXPECT_EQ(SelList(w), 4) << "longer than every text: unchanged";
  // Moves stay inside the list.
  PutWnCStr(short(w), "WinSearchField", "");
  LM4SetSelect(w, 0, 0);
  SyslistMove(w, -1, 0);
  EXPECT_EQ(SelList(w), 0);
  SyslistMove(w, 5, 0);
  EXPECT_EQ(SelList(w), 5);
  SyslistMove(w, 1, 0);
  EXPECT_EQ(SelList(w), 5);
}

}  // namespace

namespace {

// Without a status field or a "DIVc" register the look-ups give their
// fallbacks: no row, and the subset name itself.
TEST_F(RlTest, CallListAndDivisionLookUpsFallBack) {
  const int w = Open("SlWClass");
  ASSERT_GT(w, 0);
  EXPECT_EQ(GetCurrentCallListSel(w), -1);
  EXPECT_EQ(GetCurrentCallListSel(100), -1);
  const unsigned char name[] = "\x04" "EAST";
  unsigned char out[256] = {9};
  GetSelDI(name, 0, out);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 1), out[0]), "EAST");
}

}  // namespace
