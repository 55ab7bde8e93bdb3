// hstring appenders and parsers of numbers, dates, times, identifiers and
// periods.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "values/m4textsearch.h"
#include "client/m4langstate.h"
#include "testtext.h"
#include "values/m4date.h"
#include "values/m4val.h"

namespace {

// What an appender adds after a fixed prefix.
template <typename Op>
std::string Appended(Op op) {
  hstring h = H("<");
  op(h);
  std::string s = S(h);
  EXPECT_EQ(s.substr(0, 1), "<");
  return s.substr(1);
}

TEST(HstringNum, NumberAppenders) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {Appended([](hstring& h) { h.catlong(-5); }), "-5"},
      {Appended([](hstring& h) { h.catlong(INT_MIN); }), "-2147483648"},
      {Appended([](hstring& h) { h.catuint32(0xFFFFFFFFu); }), "4294967295"},
      {Appended([](hstring& h) { h.catint64(-9000000000LL); }), "-9000000000"},
      {Appended([](hstring& h) { h.catlong(0); }), "0"},
      {Appended([](hstring& h) { h.catlong(INT_MAX); }), "2147483647"},
      {Appended([](hstring& h) { h.catint64(INT64_MIN); }), "-9223372036854775808"},
      {Appended([](hstring& h) { h.catint64(INT64_MAX); }), "9223372036854775807"},
      {Appended([](hstring& h) { h.catuint32(0); }), "0"},
      {Appended([](hstring& h) { h.catlong2(7, 3); }), "007"},
      {Appended([](hstring& h) { h.catlong2(2024, 2); }), "24"},
      {Appended([](hstring& h) { h.catfrac(1205, 2); }), "12.05"},
      {Appended([](hstring& h) { h.cat_ticks(1234); }), "1.234s"},
      {Appended([](hstring& h) { h.cat_ticks(5); }), "0.005s"},
      {Appended([](hstring& h) { h.cat_dp(0x1); }), "4294967296"},
      {Appended([](hstring& h) { h.cat_dp(0x400); }), "1024"},
      {Appended([](hstring& h) { h.cat_dp(0x201); }), "4294967808"},
      {Appended([](hstring& h) { h.cat_dp(int(0xFFFFFE00u)); }), "4294966784"},  // read as unsigned
      {Appended([](hstring& h) { h.catsstring(0); }), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(HstringNum, ValueAppenderWritesTwoDecimals) {
  m4val v;
  SetM4IntVal(&v, -42);
  EXPECT_EQ(Appended([&](hstring& h) { h.catval(&v); }), "-42.00");
}

TEST(HstringNum, HexadecimalAppenders) {
  EXPECT_EQ(Appended([](hstring& h) { h.cathex(11); }), "B");
  EXPECT_EQ(Appended([](hstring& h) { h.cathex(16); }), "?");
  EXPECT_EQ(Appended([](hstring& h) { h.cathex(-1); }), "?");
  EXPECT_EQ(Appended([](hstring& h) { h.catlongashex(255); }), "000000FF");
  EXPECT_EQ(Appended([](hstring& h) { h.catlongashex(-1); }), "FFFFFFFF");
  EXPECT_EQ(Appended([](hstring& h) { h.catptrashex(reinterpret_cast<void*>(uintptr_t(0xABC))); }),
            "0000000000000ABC");
  const unsigned char bytes[] = {0x0A, 0xB0};
  EXPECT_EQ(Appended([&](hstring& h) { h.catmemashex(bytes, 2); }), "0AB0");
  EXPECT_EQ(Appended([&](hstring& h) { h.catmemashex(bytes, 0); }), "");
  EXPECT_EQ(Appended([&](hstring& h) { h.catmemashex(bytes, -3); }), "");
}

TEST(HstringNum, CharacterAppender) {
  EXPECT_EQ(Appended([](hstring& h) { h.catunichar('A'); }), "A");
  EXPECT_EQ(Appended([](hstring& h) { h.catunichar(0xE9); }), "\xC3\xA9");
  EXPECT_EQ(Appended([](hstring& h) { h.catunichar(0x20AC); }), "\xE2\x82\xAC");
  EXPECT_EQ(Appended([](hstring& h) { h.catunichar(0x1F600); }), "\xF0\x9F\x98\x80");
}

TEST(HstringNum, DateAndTimeAppenders) {
  M4TimeRec t{9, 5, 0, 0};
  EXPECT_EQ(Appended([&](hstring& h) { h.cattime(&t); }), "09:05:00");
  EXPECT_EQ(Appended([&](hstring& h) { h.cattime(&t, 2); }), "09:05");
  EXPECT_EQ(Appended([&](hstring& h) { h.cattime(&t, 1); }), "09");
  EXPECT_EQ(Appended([&](hstring& h) { h.cattime(&t, 0); }), "");
  EXPECT_EQ(Appended([&](hstring& h) { h.cattime(&t, 9); }), "09:05:00");
  m4date d{3, 7, 2024, 0};
  EXPECT_EQ(Appended([&](hstring& h) { h.catdate(&d); }), "2024-07-03");
  m4date blank{0, 0, 0, 0};
  EXPECT_EQ(Appended([&](hstring& h) { h.catdate(&blank); }), "0000-00-00");
  DateM4TimeRec dt{2024, 7, 3, 14, 30, 5, 0};
  EXPECT_EQ(Appended([&](hstring& h) { h.catdatetime(&dt, "-", ":"); }), "2024-07-03 14:30:05");
  EXPECT_EQ(Appended([&](hstring& h) { h.catdatetime(&dt, ".", "."); }), "2024.07.03 14.30.05");
  EXPECT_EQ(Appended([&](hstring& h) { h.catdatetime(&dt, nullptr, ""); }), "20240703 143005");
}

TEST(HstringNum, DateInTheUsersFormat) {
  m4date d{3, 7, 2024, 0};
  // No language state: month-day-year with "-" and a two-digit year.
  EXPECT_EQ(Appended([&](hstring& h) { h.catdate_curfmt(&d); }), "7-3-24");
  m4LangState state;
  ClearLangState(&state);
  state.dateOrder = 1;
  state.dateSep[0] = 1;
  state.dateSep[1] = '.';
  state.centuryShown = state.dayLeadingZero = state.monthLeadingZero = 1;
  SetCurrentLangState(&state);
  EXPECT_EQ(Appended([&](hstring& h) { h.catdate_curfmt(&d); }), "03.07.2024");
  m4date blank{0, 0, 0, 0};
  EXPECT_EQ(Appended([&](hstring& h) { h.catdate_curfmt(&blank); }), "");
  SetCurrentLangState(nullptr);
}

TEST(HstringNum, IdentifierAppender) {
  m4_uuid_t id;
  for (int i = 0; i < 20; i++) id.bytes[i] = uint8_t(i * 17);
  EXPECT_EQ(Appended([&](hstring& h) { h.catuuid(id); }), "00112233-44556677-8899AABB-CCDDEEFF-10213243");
}

TEST(HstringNum, Parsers) {
  EXPECT_EQ(H("123").parse_long(), 123);
  EXPECT_EQ(H("-45").parse_long(), -45);
  EXPECT_EQ(H("").parse_long(), 0);
  EXPECT_EQ(H("9000000000").parse_seqnr(), 9000000000LL);
  // Cut to 255 bytes before parsing: the digits beyond are not read.
  EXPECT_EQ(H(std::string(254, ' ') + "12").parse_long(), 1);

  // An identifier reads back from its grouped text, in either case.
  m4_uuid_t id, back;
  for (int i = 0; i < 20; i++) id.bytes[i] = uint8_t(255 - i * 11);
  hstring grouped;
  grouped.catuuid(id);
  grouped.parse_uuid(&back);
  EXPECT_EQ(memcmp(&back, &id, sizeof id), 0);
  std::string lower = S(grouped);
  for (char& c : lower) c = char(tolower(static_cast<unsigned char>(c)));
  H(lower).parse_uuid(&back);
  EXPECT_EQ(memcmp(&back, &id, sizeof id), 0);
  // Read in place, yet only the first 255 bytes, as a length-byte text:
  // the digits "01" and a last single "0" before the cut, the rest unread.
  H(std::string(252, ' ') + "0102030405").parse_uuid(&back);
  m4_uuid_t cut{};
  cut.bytes[0] = 1;
  EXPECT_EQ(memcmp(&back, &cut, sizeof cut), 0);

  M4TimeRec t{};
  H("14:30:05").parse_time(&t);
  EXPECT_EQ(t.hour, 14);
  EXPECT_EQ(t.minute, 30);
  EXPECT_EQ(t.second, 5);

  M4DurationRec dur{};
  H("26:15:00").parse_duration(&dur);
  EXPECT_EQ(dur.hours, 26);
  EXPECT_EQ(dur.minutes, 15);

  m4_period_t p{};
  H("2024-5-17 9:30:0 3600").parse_period(&p);
  EXPECT_EQ(p.year[0] << 8 | p.year[1], 2024);
  EXPECT_EQ(p.length, 3600u);
}

}  // namespace
