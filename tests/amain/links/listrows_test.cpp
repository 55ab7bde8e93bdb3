// Filtered sets (their totals, words and order, the conference set's
// subscriptions) and the computed cells of record lists.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "amain/records/dbfixture.h"
#include "base/m4area.h"
#include "defs/d8lang.h"
#include "links/l4listrows.h"
#include "records/m4convert.h"
#include "records/m4dbread.h"
#include "records/m4record.h"
#include "testenv.h"
#include "users/m4session.h"
#include "values/m4numtext.h"
#include "values/m4val.h"
#include "wire/c4memreader.h"
#include "wire/c4writers.h"

namespace listrows_links_test {

using dbfixture::Rec;
using namespace dictdecl;

class FilteredSets : public dbfixture::DbTest {
 protected:
  void DeclareTestRegisters() override {
    Declare({{RecordBegin, "ConfSubVc"}, {RecordField, "Sign", M4Str, 20}, {RecordField, "Math", M4Matrix},
             {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "Conference", M4Long}, {EndArray},
             {MainKeyBegin, "Sign"}, {KeySegment, "Sign"}, {EndRecord}});
    Declare({{RecordBegin, "StocksVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Change", M4Str, 20},
             {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "IVVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "InvType", M4Int},
             {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "SumsVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Ref", M4NLong},
             {RecordField, "Qty", M4Int}, {RecordField, "Sum", M4Val}, {MainKeyBegin, "SerNr"},
             {KeySegment, "SerNr"}, {EndRecord}});
  }
  void TearDown() override {
    SetThreadSlotno(-1);
    DbTest::TearDown();
  }
  void Orders(int n) {
    for (int i = 1; i <= n; i++) {
      Rec r(orv);
      FillOrder(r, i);
      int32_t id = 0;
      int16_t error = 0;
      ASSERT_TRUE(m4_InsertPost1(orv, r.p(), &id, &error, -1));
    }
  }
  // The SerNr of the set's ids in order.
  std::vector<int32_t> Numbers(const FilteredSet& set) {
    std::vector<int32_t> out;
    record r(orv);
    for (int p = 1; p <= set.count(); p++)
      if (m4_ReadPostIDNr(orv, set.id(p), r.get_dpr())) out.push_back(r.get_long("SerNr"));
    return out;
  }
};

TEST_F(FilteredSets, TheTotalAddsFiveOnlyWhileMoreMayFollow) {
  Orders(12);
  struct Case {
    int32_t logpos, n;
    bool descending;
    const char* filter;
    int32_t total;
    std::vector<int32_t> numbers;
  } cases[] = {
      {1, 20, false, "order", 12, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {1, 5, false, "order", 11, {1, 2, 3, 4, 5, 6}},
      {1, 2, true, "order", 8, {12, 11, 10}},
      // The first word ends in a star after two letters: a pattern for a
      // whole field text; the second is a plain word.
      {1, 20, false, "or* \"order 1\"", 4, {1, 10, 11, 12}},
      // A lone star or one in front is a plain word: nothing holds "*1".
      {1, 20, false, "*1", 0, {}},
      {1, 20, false, "'order 1'", 4, {1, 10, 11, 12}},
      // Text fields match in any case; a number matches its text.
      {1, 20, false, "c01", 3, {10, 11, 12}},
      {1, 20, false, "oRdEr 444", 1, {12}},
  };
  for (const Case& c : cases) {
    std::unique_ptr<FilteredSet> set(GetFilteredSet(orv, "SerNr", c.filter, c.descending));
    set->set_logpos(c.logpos);
    EXPECT_EQ(set->generate_results(c.n), c.total) << c.filter << " " << c.n;
    EXPECT_EQ(Numbers(*set), c.numbers) << c.filter << " " << c.n;
    // Filled again with each id handed over: positions from 1 in order,
    // the id the set holds there and the record as read.
    std::unique_ptr<FilteredSet> handed(GetFilteredSet(orv, "SerNr", c.filter, c.descending));
    handed->set_logpos(c.logpos);
    std::vector<int32_t> numbers;
    int32_t next = 1;
    EXPECT_EQ(handed->generate_results(c.n,
                                       [&](int32_t p, int32_t recid, void* image) {
                                         EXPECT_EQ(p, next++) << c.filter;
                                         EXPECT_EQ(recid, handed->id(p)) << c.filter;
                                         record r(orv, image, nullptr);
                                         numbers.push_back(r.get_long("SerNr"));
                                         r.abandon();
                                       }),
              c.total)
        << c.filter;
    EXPECT_EQ(numbers, c.numbers) << c.filter << " " << c.n;
  }
}

// A word is looked for in every field's text: an amount matches by its
// written form (digits, sign, decimal point), a word with letters by the
// text fields alone.
TEST_F(FilteredSets, AmountsMatchByTheirTextAndWordsByTextFields) {
  Rec r(orv);
  FillOrder(r, 7);
  m4val amount{}, hundred{};
  SetM4IntVal(&amount, -123456);
  SetM4IntVal(&hundred, 100);
  (void)DivM4Val(&amount, &hundred, static_cast<m4val*>(r.at("Amount")));
  struct Case {
    const char* term;
    bool match;
  } cases[] = {{"-1234.56", true}, {"34.5", true}, {"-12", true}, {"1234.57", false},
               {"order", true},    {"c007", true},     {"x1234", false}};
  for (const Case& c : cases) EXPECT_EQ(RecordInFilter(orv, r.p(), c.term), c.match) << c.term;
}

// A date matches by its written form in the thread's date look (digits and
// the separator): the whole text and a part across a separator find the
// record; a word with a letter beside those characters does not.
TEST_F(FilteredSets, DatesMatchByTheirText) {
  Rec r(orv);
  FillOrder(r, 8);
  *static_cast<m4date*>(r.at("TransDate")) = m4date{31, 12, 2026, 0};
  hstring text;
  M4DToHStr(r.at("TransDate"), M4Date, 0, text, 0);
  const std::string written(text.data(), size_t(text.length()));
  ASSERT_GE(written.size(), 6u) << written;
  const std::string middle = written.substr(1, written.size() - 2);
  struct Case {
    std::string term;
    bool match;
  } cases[] = {{written, true}, {middle, true}, {"x" + middle, false}, {middle + "q", false}};
  for (const Case& c : cases) EXPECT_EQ(RecordInFilter(orv, r.p(), c.term), c.match) << c.term;
}

// A word is found in a text field at every place of texts shorter and
// longer than the sixteen bytes scanned at a time, across their edges and
// at the text's very end, in either case; a word whose first letter turns
// up only where the rest no longer fits, or whose last letter differs, is
// not found.
TEST_F(FilteredSets, AWordIsFoundAtEveryPlaceOfATextField) {
  Rec r(orv);
  FillOrder(r, 9);
  r.set("Name", "");
  for (int length = 3; length <= 45; length++) {
    for (int at = 0; at + 3 <= length; at++) {
      std::string text(size_t(length), '.');
      text.replace(size_t(at), 3, at % 2 ? "qZw" : "QzW");
      // A lead letter beside the word, before and after it.
      if (at >= 2) text[size_t(at - 2)] = 'q';
      r.set("Comment", text.c_str());
      EXPECT_TRUE(RecordInFilter(orv, r.p(), "qzw")) << text;
      EXPECT_FALSE(RecordInFilter(orv, r.p(), "qzx")) << text;
      if (at + 3 == length) {
        EXPECT_FALSE(RecordInFilter(orv, r.p(), "qzwq")) << text;
      }
    }
    // Only the first two letters, at the very end.
    std::string cut(size_t(length - 2), '.');
    cut += "qz";
    r.set("Comment", cut.c_str());
    EXPECT_FALSE(RecordInFilter(orv, r.p(), "qzw")) << cut;
    EXPECT_TRUE(RecordInFilter(orv, r.p(), "QZ")) << cut;
  }
}

TEST_F(FilteredSets, TheConferenceSetFollowsAtMostAHundredSubscriptions) {
  InitSlotTable();
  const m4_slot_id slot = FreeClientSlot();
  ASSERT_TRUE(SetSlotUsage(slot, kSlotNormal));
  SetSlotSign(slot, "AB");
  SetThreadSlotno(slot);
  FileDesc2* mail = NameToVc(ggp, "MailVc");
  // No subscription record: an empty set.
  {
    std::unique_ptr<FilteredSet> set(GetFilteredSet(mail, "", "", false));
    EXPECT_EQ(set->generate_results2(10), 0);
    EXPECT_EQ(set->subscriptions(), 0);
  }
  FileDesc2* subs = NameToVc(ggp, "ConfSubVc");
  record r(subs);
  r.set_cstring("Sign", "AB");
  row rw(subs);
  for (int i = 1; i <= 101; i++) {
    rw.set_long("Conference", i);
    r.add_row(rw);
  }
  int32_t id = 0;
  int16_t error = 0;
  ASSERT_TRUE(m4_InsertPost1(subs, r.get_dpr(), &id, &error, -1));
  LogCapture log;
  for (int i = 0; i < 2; i++) {
    std::unique_ptr<FilteredSet> set(GetFilteredSet(mail, "", "", false));
    EXPECT_EQ(set->generate_results2(10), 0);
    EXPECT_EQ(set->subscriptions(), kMaxSetSubscriptions);
  }
  EXPECT_EQ(log.count("only the first 100 of 101 subscriptions"), 1) << log.text();
}

TEST_F(FilteredSets, ComputedCellsShowIconsAndTexts) {
  auto cell = [&](const char* reg, const char* field, const std::function<void(record&)>& fill) {
    FileDesc2* fd = NameToVc(ggp, reg);
    record r(fd);
    fill(r);
    hstring out;
    RLFromAppCode(fd, r.get_dpr(), RecordFieldNumber(fd, field), out, hstring());
    return std::string(out.data() ? out.data() : "", size_t(out.length()));
  };
  EXPECT_EQ(cell("StocksVc", "Change", [](record& r) { r.set_cstring("Change", "-5"); }), std::string(1, char(27)));
  EXPECT_EQ(cell("StocksVc", "Change", [](record& r) { r.set_cstring("Change", "5"); }), std::string(1, char(28)));
  EXPECT_EQ(cell("MailVc", "SendFlag", [](record& r) { r.set_integer("SendFlag", 0); }), std::string(1, char(20)));
  EXPECT_EQ(cell("MailVc", "SendFlag", [](record& r) { r.set_integer("SendFlag", 1); }), "");
  hstring kind;
  HSetStr(kind, 1077);
  EXPECT_EQ(cell("IVVc", "InvType", [](record& r) { r.set_integer("InvType", 6); }),
            std::string(kind.data() ? kind.data() : "", size_t(kind.length())));
  EXPECT_EQ(cell("IVVc", "InvType", [](record& r) { r.set_integer("InvType", 1); }), "");
  EXPECT_EQ(cell("ORVc", "Name", [](record& r) { r.set_cstring("Name", "x"); }), "");
  // A kind-28 column goes whole into the row; other cells are cut to 255.
  FileDesc2* stocks = NameToVc(ggp, "StocksVc");
  record s(stocks);
  s.set_cstring("Change", "-1");
  m4area* out = NewM4Area();
  RlSendRow(out, stocks, s.get_dpr(), {{kAppCodeColumn, RecordFieldNumber(stocks, "Change"), "", 0},
                                       {0, RecordFieldNumber(stocks, "Change"), "", 0}}, hstring());
  hstring bytes;
  M4AreaToHStr(out, bytes);
  FreeM4Area(out);
  mem_reader in;
  in.set(bytes.data(), bytes.length(), 0);
  hstring a, b;
  in.get_string(a);
  in.get_string(b);
  EXPECT_EQ(std::string(a.data(), size_t(a.length())), std::string(1, char(27)));
  EXPECT_EQ(std::string(b.data(), size_t(b.length())), "-1");
}

// A text column's cell is the field's text, cut to 255 bytes; a text field
// that is the register's invalid flag shows nothing for "0" and is marked
// by the byte 1 otherwise; a number column shows the number's text.
TEST_F(FilteredSets, TextCellsAreTheFieldsTextCutAndMarked) {
  FileDesc2* stocks = NameToVc(ggp, "StocksVc");
  const int change = RecordFieldNumber(stocks, "Change");
  const int serNr = RecordFieldNumber(stocks, "SerNr");
  const int32_t savedInvalid = stocks->invalidFo;
  struct Case {
    std::string text;
    bool invalidFlag;
    std::string cell;
  };
  const std::string long300(300, 'x');
  const Case cases[] = {
      {"", false, ""},
      {"-1", false, "-1"},
      {std::string(255, 'a'), false, std::string(255, 'a')},
      {std::string(256, 'b'), false, std::string(255, 'b')},
      {long300, false, std::string(255, 'x')},
      {"0", true, ""},
      {"7x", true, "\x01x"},
      {"", true, ""},
  };
  for (const Case& c : cases) {
    record s(stocks);
    s.set_long("SerNr", 42);
    hstring text;
    text.copy_data(c.text.data(), int(c.text.size()));
    *reinterpret_cast<hstring*>(static_cast<char*>(s.get_dpr()) + FileFields(stocks)[change].fo) = text;
    stocks->invalidFo = c.invalidFlag ? FileFields(stocks)[change].fo : -1;
    m4area* out = NewM4Area();
    RlSendRow(out, stocks, s.get_dpr(), {{0, change, "", 0}, {0, serNr, "", 0}, {0, change, "", 0}}, hstring());
    stocks->invalidFo = savedInvalid;
    hstring bytes;
    M4AreaToHStr(out, bytes);
    FreeM4Area(out);
    mem_reader in;
    in.set(bytes.data(), bytes.length(), 0);
    hstring a, n, b;
    in.get_string(a);
    in.get_string(n);
    in.get_string(b);
    auto str = [](const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); };
    EXPECT_EQ(str(a), c.cell) << c.text.size();
    EXPECT_EQ(str(n), "42");
    EXPECT_EQ(str(b), c.cell) << c.text.size();
    EXPECT_EQ(in.pos, in.length);
  }
}

// A number column's cell (an amount, a long, a short integer) is the text
// the field shows as a string (an amount rounded as the company rounds),
// with or without a column format.
TEST_F(FilteredSets, NumberCellsAreTheFieldsText) {
  FileDesc2* sums = NameToVc(ggp, "SumsVc");
  ASSERT_NE(sums, nullptr);
  const std::vector<ListRowColumn> columns = {{0, RecordFieldNumber(sums, "SerNr"), "", 0},
                                              {0, RecordFieldNumber(sums, "Ref"), "", 0},
                                              {0, RecordFieldNumber(sums, "Qty"), "", 0},
                                              {0, RecordFieldNumber(sums, "Sum"), "", 0},
                                              {0, RecordFieldNumber(sums, "Sum"), "", 7}};
  struct Case {
    int32_t serNr, ref;
    int16_t qty;
    const char* sum;
  };
  const Case cases[] = {{-1, -1, 0, ""},          {0, 0, -32768, "0"},          {42, 7, 32767, "-12.5"},
                        {INT32_MAX, INT32_MIN, -1, "1234567.891"}, {1, -1, 5, "0.005"},
                        {-2, 2, 9, "-99999999999.99"}};
  // The row's cells as the list gets them, read back one by one.
  auto cells = [&](record& r) {
    m4area* out = NewM4Area();
    RlSendRow(out, sums, r.get_dpr(), columns, hstring());
    hstring bytes;
    M4AreaToHStr(out, bytes);
    FreeM4Area(out);
    mem_reader in;
    in.set(bytes.data(), bytes.length(), 0);
    std::vector<std::string> got;
    for (size_t i = 0; i < columns.size(); i++) {
      hstring cell;
      in.get_string(cell);
      got.emplace_back(cell.data() ? cell.data() : "", size_t(cell.length()));
    }
    EXPECT_TRUE(in.complete());
    EXPECT_EQ(in.pos, in.length);
    return got;
  };
  for (const Case& c : cases) {
    record r(sums);
    r.set_long("SerNr", c.serNr);
    r.set_long("Ref", c.ref);
    r.set_integer("Qty", c.qty);
    hstring text;
    text.copyc(c.sum);
    m4val sum;
    StrToVal(text, &sum, '.', 0);
    r.set_val("Sum", sum);
    const std::vector<std::string> got = cells(r);
    for (size_t i = 0; i < columns.size(); i++) {
      hstring want;
      RlFieldToString2(sums, r.get_dpr(), columns[i].field, 0, columns[i].format, columns[i].format, "", want,
                       nullptr);
      EXPECT_EQ(got[i], std::string(want.data() ? want.data() : "", size_t(want.length())))
          << c.serNr << " " << c.sum << " column " << columns[i].field;
    }
  }
  // The cells as such: a long of -1 shows nothing, a long that may be
  // negative shows its -1.
  record r(sums);
  r.set_long("SerNr", -1);
  r.set_long("Ref", -1);
  const std::vector<std::string> got = cells(r);
  EXPECT_EQ(got[0], "");
  EXPECT_EQ(got[1], "-1");
}

// A cell's text replaces whatever the text held before, for a field of
// each kind, a field the register lacks and a calculated column without
// its routine.
TEST_F(FilteredSets, ACellTextReplacesWhatItHeld) {
  FileDesc2* stocks = NameToVc(ggp, "StocksVc");
  record s(stocks);
  s.set_long("SerNr", 9);
  s.set_cstring("Change", "up");
  const struct {
    int32_t field;
    const char* want;
  } cases[] = {{RecordFieldNumber(stocks, "Change"), "up"},
               {RecordFieldNumber(stocks, "SerNr"), "9"},
               {stocks->fieldCount, ""},
               {-1, ""}};
  for (const auto& c : cases) {
    hstring out;
    out.copyc("left over from the cell before");
    RlFieldToString2(stocks, s.get_dpr(), c.field, 0, 0, 0, "", out, nullptr);
    EXPECT_EQ(std::string(out.data() ? out.data() : "", size_t(out.length())), c.want) << c.field;
  }
}

}  // namespace listrows_links_test
