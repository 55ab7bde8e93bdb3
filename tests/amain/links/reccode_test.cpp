// Record codes, page setups, month numbers, company dates, time texts,
// code-list labels and the stored order of dates and times.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "amain/records/dbfixture.h"
#include "links/l4reccode.h"
#include "records/m4dbread.h"
#include "records/m4fields.h"
#include "records/m4companies.h"
#include "users/m4session.h"
#include "values/m4date.h"

namespace reccode_test {

using dbfixture::Rec;
using namespace dictdecl;

std::string S(const hstring& h) { return h.data() ? std::string(h.data(), size_t(h.length())) : ""; }

TEST(MonthNumbers, CountFromJanuary1980BothWays) {
  struct Case {
    m4date date;
    int16_t month;
  } cases[] = {{{15, 3, 2024, 0}, 530}, {{0, 0, 0, 0}, 0}, {{1, 1, 1980, 0}, 0}, {{31, 12, 1981, 0}, 23}};
  for (const Case& c : cases) EXPECT_EQ(DateGetIntMonth(&c.date), c.month) << c.date.year << "-" << c.date.month;
  struct Back {
    int16_t n;
    int16_t year, month;
  } backs[] = {{0, 1980, 1}, {23, 1981, 12}, {530, 2024, 3}, {12, 1981, 1}};
  for (const Back& b : backs) {
    m4date d{};
    IntMonthToDate(b.n, &d);
    EXPECT_EQ(d.year, b.year) << b.n;
    EXPECT_EQ(d.month, b.month) << b.n;
    EXPECT_EQ(d.day, 1) << b.n;
  }
}

TEST(CompanyDates, OffsetCarriesOverMidnightEitherWay) {
  const m4date today{15, 3, 2024, 0};
  struct Case {
    M4TimeRec now;
    double offset;
    int16_t day;
  } cases[] = {{{1, 0, 0, 0}, -2.5, 14}, {{23, 0, 0, 0}, 1.5, 16}, {{12, 0, 0, 0}, 0, 15}, {{0, 30, 0, 0}, -0.5, 15}};
  for (const Case& c : cases) {
    m4date out{};
    CompanyDateAt(&today, &c.now, c.offset, &out);
    EXPECT_EQ(out.day, c.day) << int(c.now.hour) << " " << c.offset;
  }
  const m4date d1{1, 1, 2024, 0}, d2{2, 1, 2024, 0};
  const M4TimeRec t1{10, 0, 0, 0}, t2{9, 0, 0, 0};
  EXPECT_EQ(CompDateNTime(&d1, &t1, &d2, &t2), -1);
  EXPECT_EQ(CompDateNTime(&d1, &t1, &d1, &t2), 1);
  EXPECT_EQ(CompDateNTime(&d1, &t1, &d1, &t1), 0);
}

TEST(TimeTexts, TwoDigitPartsAndMilliseconds) {
  hstring out;
  FormatTimeText(9, 5, 7, 42, true, true, out);
  EXPECT_EQ(S(out), "09:05:07.042");
  FormatTimeText(9, 5, 7, 42, true, false, out);
  EXPECT_EQ(S(out), "09:05:07");
  FormatTimeText(9, 5, 7, 42, false, false, out);
  EXPECT_EQ(S(out), "09:05");
  PrepareLogTime(out);
  // "YYYY-MM-DD HH:MM:SS " (milliseconds only with the option).
  const std::string stamp = S(out);
  ASSERT_GE(stamp.size(), 20u);
  EXPECT_EQ(stamp[4], '-');
  EXPECT_EQ(stamp[10], ' ');
  EXPECT_EQ(stamp[13], ':');
  EXPECT_EQ(stamp.back(), ' ');
}

TEST(StoredOrder, DatesSwapTheirFieldsAndTimesStay) {
  const m4date date{15, 3, 2024, 0};
  unsigned char bytes[6];
  D4PutDate(bytes, &date);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[1], 15);
  EXPECT_EQ(bytes[4], 2024 >> 8);
  m4date back{};
  D4GetDate(&back, bytes);
  EXPECT_EQ(back.day, 15);
  EXPECT_EQ(back.month, 3);
  EXPECT_EQ(back.year, 2024);
  const M4TimeRec time{10, 15, 30, 50};
  M4TimeRec t{};
  D4PutTime(bytes, &time);
  D4GetTime(&t, bytes);
  EXPECT_EQ(std::memcmp(&t, &time, sizeof t), 0);
  D4PutDate(nullptr, &date);  // nothing happens
  D4GetTime(nullptr, bytes);
}

class RecordCodes : public dbfixture::DbTest {
 protected:
  void DeclareTestRegisters() override {
    Declare({{RecordBegin, "NotepadVc"}, {RecordField, "Code", M4Str, 20}, {MainKeyBegin, "Code"},
             {KeySegment, "Code"}, {EndRecord}});
    Declare({{RecordBegin, "OTVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "Comment", M4Str, 60},
             {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
    Declare({{RecordBegin, "PageSetupVc"}, {RecordField, "Sign", M4Str, 20}, {RecordField, "Platform", M4Int},
             {RecordField, "repname", M4Str, 60}, {MainKeyBegin, "Main"}, {KeySegment, "Sign"},
             {KeySegment, "Platform"}, {KeySegment, "repname"}, {EndRecord}});
  }
  void Insert(FileDesc2* reg, Rec& r) {
    int32_t id = -1;
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(reg, r.p(), &id, &error, -1)) << error;
  }
};

TEST_F(RecordCodes, CodesByRegister) {
  Rec order(orv);
  FillOrder(order, 42);
  hstring code;
  RegisterCode(orv, order.p(), code);
  EXPECT_EQ(S(code), "42");
  Rec link(links);
  RegisterCode(links, link.p(), code);
  EXPECT_EQ(S(code), "Record Linking");
  FileDesc2* notes = NameToVc(ggp, "NotepadVc");
  Rec note(notes);
  note.set("Code", "N1");
  RegisterCode(notes, note.p(), code);
  EXPECT_EQ(S(code), "");
  unsigned char p[256];
  RegisterCodeP(orv, order.p(), p);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p + 1), p[0]), "42");
}

TEST_F(RecordCodes, LabelOfTheNthCodeOfAList) {
  FileDesc2* types = NameToVc(ggp, "OTVc");
  for (const char* c : {"A", "B", "C"}) {
    Rec r(types);
    r.set("Code", c);
    r.set("Comment", std::string("type ") + c);
    ASSERT_NO_FATAL_FAILURE(Insert(types, r));
  }
  const unsigned char list[] = "\x05" "A,B,C";
  unsigned char out[256];
  EXPECT_TRUE(SetTRObjsLabel(list, "2", out));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 1), out[0]), "type B");
  EXPECT_FALSE(SetTRObjsLabel(list, "4", out));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 1), out[0]), "A,B,C");
  // The n-th code exists but has no record: true, the list kept.
  const unsigned char other[] = "\x03" "A,Z";
  EXPECT_TRUE(SetTRObjsLabel(other, "2", out));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 1), out[0]), "A,Z");
}

TEST_F(RecordCodes, ClearPageSetupRemovesOnlyThatReport) {
  FileDesc2* setups = NameToVc(ggp, "PageSetupVc");
  char sign[64] = {0};
  SetUserSign(sign);
  for (const char* rep : {"SalesRn", "StockRn"}) {
    Rec r(setups);
    r.set("Sign", sign);
    r.i("Platform") = int16_t(GetClientMode());
    r.set("repname", rep);
    ASSERT_NO_FATAL_FAILURE(Insert(setups, r));
  }
  ClearPageSetup("SalesRn");
  for (const char* rep : {"SalesRn", "StockRn"}) {
    Rec r(setups);
    r.set("Sign", sign);
    r.i("Platform") = int16_t(GetClientMode());
    r.set("repname", rep);
    EXPECT_EQ(m4_ReadFirstLPMain(setups, r.p(), 3, kIxExact, nullptr, nullptr), std::string(rep) == "StockRn")
        << rep;
  }
}

}  // namespace reccode_test
