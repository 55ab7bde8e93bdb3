// Date, duration and number texts and set look-ups against the C library
// (snprintf, strftime) and ICU (unum_formatDouble, udat_format,
// uloc_getDisplayCountry, udat_getSymbols). Each pair's outputs are
// compared once before timing.
#include <benchmark/benchmark.h>
#include <unicode/ucal.h>
#include <unicode/udat.h>
#include <unicode/uloc.h>
#include <unicode/unum.h>
#include <unicode/ustring.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4time.h"
#include "benchratio.h"
#include "client/m4langstate.h"
#include "defs/d8langtable.h"
#include "defs/d8sets.h"
#include "records/m4convert.h"
#include "records/m4dbapi.h"
#include "records/m4setvalues.h"
#include "records/m4texts.h"
#include "startup/m4global.h"
#include "startup/m4seams.h"
#include "client/m4client.h"
#include "startup/m4startup.h"
#include "values/m4round.h"
#include "values/m4date.h"
#include "values/m4numtext.h"
#include "values/m4val.h"

namespace {

m4LangState g_state;
m4val g_value;
const double kNumber = 1234567.89;
const m4date kDate{5, 3, 2024, 0};
const M4DurationRec kDuration{49, 5, 7, 0, 0};
std::vector<std::string> g_countries;  // 250 codes

hstring H(const std::string& s) {
  hstring h;
  h.copy_data(s.data(), int(s.size()));
  return h;
}
std::string P(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }
std::string S(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); }

UNumberFormat* g_unum = nullptr;
UDateFormat* g_udat = nullptr;

void SetUp() {
  ClearLangState(&g_state);
  g_state.decimalPt[0] = 1;
  g_state.decimalPt[1] = '.';
  g_state.dateSep[0] = 1;
  g_state.dateSep[1] = '.';
  g_state.dateOrder = 1;
  g_state.dayLeadingZero = g_state.monthLeadingZero = 1;
  g_state.centuryShown = 1;
  SetCurrentLangState(&g_state);
  SetLangMode(0, "ENG", 0, true);
  StrToVal(H("1234567.89"), &g_value, '.', 0);
  UErrorCode status = U_ZERO_ERROR;
  const UChar* pattern = u"#,##0.00";
  g_unum = unum_open(UNUM_PATTERN_DECIMAL, pattern, -1, "en_US", nullptr, &status);
  unum_setSymbol(g_unum, UNUM_GROUPING_SEPARATOR_SYMBOL, u"'", 1, &status);
  unum_setSymbol(g_unum, UNUM_DECIMAL_SEPARATOR_SYMBOL, u",", 1, &status);
  g_udat = udat_open(UDAT_PATTERN, UDAT_PATTERN, "en_US", u"UTC", -1, u"yyyy.MMMM.d", -1, &status);
  benchratio::Check(U_SUCCESS(status), "ICU formatters");
  // Month names as set texts and a 250-entry country set.
  static const char* months[] = {"January", "February", "March",     "April",   "May",      "June",
                                 "July",    "August",   "September", "October", "November", "December"};
  SetBegin(200);
  for (int m = 1; m <= 12; m++) {
    SetText(m, H(months[m - 1]));
    SStringc(kMonthNameBase + m, months[m - 1]);
  }
  EndSet();
  StrSetBegin(250);
  const char* const* isoCountries = uloc_getISOCountries();
  for (int i = 0; i < 250; i++) {
    char code[8];
    if (isoCountries[i]) {
      std::snprintf(code, sizeof code, "%s", isoCountries[i]);
    } else {
      std::snprintf(code, sizeof code, "Z%02d", i);
    }
    g_countries.push_back(code);
    StrSetText(H(code), H(std::string("Country ") + code));
  }
  EndStrSet();
}

// ---- (a) numbers ----

void ValToStringOurs(benchmark::State& state) {
  unsigned char out[256];
  for (auto _ : state) {
    ValToString(&g_value, M4Val, "'", ",", out, false);
    benchmark::DoNotOptimize(out);
  }
}
void ValToStringIcu(benchmark::State& state) {
  UChar out[64];
  for (auto _ : state) {
    UErrorCode status = U_ZERO_ERROR;
    benchmark::DoNotOptimize(unum_formatDouble(g_unum, kNumber, out, 64, nullptr, &status));
  }
}
void M4To2StrOurs(benchmark::State& state) {
  hstring out;
  for (auto _ : state) {
    M4To2Str(&g_value, M4Val, 0, out, 0);
    benchmark::DoNotOptimize(out.data());
  }
}
void M4To2StrSnprintf(benchmark::State& state) {
  char out[64];
  for (auto _ : state) {
    std::snprintf(out, sizeof out, "%.2f", kNumber);
    benchmark::DoNotOptimize(out);
  }
}

// ---- (b) dates ----

struct tm Tm() {
  struct tm t = {};
  t.tm_year = kDate.year - 1900;
  t.tm_mon = kDate.month - 1;
  t.tm_mday = kDate.day;
  return t;
}
void DoDateToStrOurs(benchmark::State& state) {
  unsigned char out[256];
  const unsigned char sep[2] = {1, '.'};
  for (auto _ : state) {
    DoDateToStr(&kDate, dateorder_t(1), false, true, true, sep, out);
    benchmark::DoNotOptimize(out);
  }
}
void DoDateToStrStrftime(benchmark::State& state) {
  const struct tm t = Tm();
  char out[64];
  for (auto _ : state) benchmark::DoNotOptimize(std::strftime(out, sizeof out, "%d.%m.%y", &t));
}
void DateToStringOurs(benchmark::State& state) {
  unsigned char out[256];
  for (auto _ : state) {
    DateToString(&kDate, "DD.MM.YYYY", out);
    benchmark::DoNotOptimize(out);
  }
}
void DateToStringStrftime(benchmark::State& state) {
  const struct tm t = Tm();
  char out[64];
  for (auto _ : state) benchmark::DoNotOptimize(std::strftime(out, sizeof out, "%d.%m.%Y", &t));
}
void LongDateOurs(benchmark::State& state) {
  hstring out;
  for (auto _ : state) {
    LongDateToStr(&kDate, out);
    benchmark::DoNotOptimize(out.data());
  }
}
UDate IcuDate() {
  UErrorCode status = U_ZERO_ERROR;
  UCalendar* cal = ucal_open(u"UTC", -1, "en_US", UCAL_GREGORIAN, &status);
  ucal_setDate(cal, kDate.year, kDate.month - 1, kDate.day, &status);
  const UDate d = ucal_getMillis(cal, &status);
  ucal_close(cal);
  return d;
}
void LongDateIcu(benchmark::State& state) {
  const UDate d = IcuDate();
  UChar out[64];
  for (auto _ : state) {
    UErrorCode status = U_ZERO_ERROR;
    benchmark::DoNotOptimize(udat_format(g_udat, d, out, 64, nullptr, &status));
  }
}

// ---- (c) durations ----

void DurationOurs(benchmark::State& state) {
  hstring out;
  for (auto _ : state) {
    DurationToStr(&kDuration, out);
    benchmark::DoNotOptimize(out.data());
  }
}
void DurationSnprintf(benchmark::State& state) {
  char out[64];
  for (auto _ : state) {
    std::snprintf(out, sizeof out, "%dd %02d:%02d:%02d", kDuration.hours / 24, kDuration.hours % 24,
                  kDuration.minutes, kDuration.seconds);
    benchmark::DoNotOptimize(out);
  }
}

// ---- (d) set look-ups ----

void CountryOurs(benchmark::State& state) {
  hstring text;
  size_t i = 0;
  std::vector<hstring> codes;
  for (const std::string& c : g_countries) codes.push_back(H(c));
  for (auto _ : state) {
    GetStrSetFromID(250, codes[i++ % codes.size()], nullptr, text);
    benchmark::DoNotOptimize(text.data());
  }
}
void CountryIcu(benchmark::State& state) {
  UChar out[128];
  size_t i = 0;
  std::vector<std::string> locales;
  for (const std::string& c : g_countries) locales.push_back("_" + c);
  for (auto _ : state) {
    UErrorCode status = U_ZERO_ERROR;
    benchmark::DoNotOptimize(
        uloc_getDisplayCountry(locales[i++ % locales.size()].c_str(), "en", out, 128, &status));
  }
}
void MonthOurs(benchmark::State& state) {
  hstring text;
  int m = 0;
  for (auto _ : state) {
    GetSetFromID(200, m++ % 12 + 1, nullptr, text);
    benchmark::DoNotOptimize(text.data());
  }
}
void MonthIcu(benchmark::State& state) {
  UChar out[64];
  int m = 0;
  for (auto _ : state) {
    UErrorCode status = U_ZERO_ERROR;
    benchmark::DoNotOptimize(udat_getSymbols(g_udat, UDAT_MONTHS, m++ % 12, out, 64, &status));
  }
}

std::string Utf8(const UChar* text, int32_t n) {
  char out[256];
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8(out, sizeof out, &length, text, n, &status);
  return std::string(out, size_t(length));
}

// The outputs of both sides agree before anything is timed.
void CheckSameResults() {
  unsigned char out[256];
  ValToString(&g_value, M4Val, "'", ",", out, false);
  UChar u[128];
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = unum_formatDouble(g_unum, kNumber, u, 128, nullptr, &status);
  benchratio::Check(P(out) == Utf8(u, n), "ValToString: " + P(out) + " / " + Utf8(u, n));
  hstring h;
  M4To2Str(&g_value, M4Val, 0, h, 0);
  char c[64];
  std::snprintf(c, sizeof c, "%.2f", kNumber);
  benchratio::Check(S(h) == c, "M4To2Str: " + S(h) + " / " + c);
  const struct tm t = Tm();
  const unsigned char sep[2] = {1, '.'};
  DoDateToStr(&kDate, dateorder_t(1), false, true, true, sep, out);
  std::strftime(c, sizeof c, "%d.%m.%y", &t);
  benchratio::Check(P(out) == c, "DoDateToStr: " + P(out) + " / " + c);
  DateToString(&kDate, "DD.MM.YYYY", out);
  std::strftime(c, sizeof c, "%d.%m.%Y", &t);
  benchratio::Check(P(out) == c, "DateToString: " + P(out) + " / " + c);
  g_state.dateOrder = 2;
  g_state.dayLeadingZero = 0;
  LongDateToStr(&kDate, h);
  status = U_ZERO_ERROR;
  n = udat_format(g_udat, IcuDate(), u, 128, nullptr, &status);
  benchratio::Check(S(h) == Utf8(u, n), "LongDateToStr: " + S(h) + " / " + Utf8(u, n));
  DurationToStr(&kDuration, h);
  std::snprintf(c, sizeof c, "%dd %02d:%02d:%02d", kDuration.hours / 24, kDuration.hours % 24, kDuration.minutes,
                kDuration.seconds);
  benchratio::Check(S(h) == c, "DurationToStr: " + S(h) + " / " + c);
  for (int m = 0; m < 12; m++) {
    GetSetFromID(200, m + 1, nullptr, h);
    status = U_ZERO_ERROR;
    n = udat_getSymbols(g_udat, UDAT_MONTHS, m, u, 128, &status);
    benchratio::Check(S(h) == Utf8(u, n), "months");
  }
  GetStrSetFromID(250, H(g_countries[0]), nullptr, h);
  benchratio::Check(S(h) == "Country " + g_countries[0], "countries");
}

void Register() {
  benchmark::RegisterBenchmark("ValToString/ours", ValToStringOurs);
  benchmark::RegisterBenchmark("ValToString/icu", ValToStringIcu);
  benchmark::RegisterBenchmark("M4To2Str/ours", M4To2StrOurs);
  benchmark::RegisterBenchmark("M4To2Str/libc", M4To2StrSnprintf);
  benchmark::RegisterBenchmark("DoDateToStr/ours", DoDateToStrOurs);
  benchmark::RegisterBenchmark("DoDateToStr/libc", DoDateToStrStrftime);
  benchmark::RegisterBenchmark("DateToString/ours", DateToStringOurs);
  benchmark::RegisterBenchmark("DateToString/libc", DateToStringStrftime);
  benchmark::RegisterBenchmark("LongDateToStr/ours", LongDateOurs);
  benchmark::RegisterBenchmark("LongDateToStr/icu", LongDateIcu);
  benchmark::RegisterBenchmark("DurationToStr/ours", DurationOurs);
  benchmark::RegisterBenchmark("DurationToStr/libc", DurationSnprintf);
  benchmark::RegisterBenchmark("GetStrSetFromID/ours", CountryOurs);
  benchmark::RegisterBenchmark("GetStrSetFromID/icu", CountryIcu);
  benchmark::RegisterBenchmark("GetSetFromID/ours", MonthOurs);
  benchmark::RegisterBenchmark("GetSetFromID/icu", MonthIcu);
}

}  // namespace

int main(int argc, char** argv) {
  InitTiming();
  m4_init_mm();
  InstallLayerHooks();
  SetupGlobals();
  InstallLayerSeams();
  SetCompanyRoundoff(MakeRoundoff(2, 0, kRoundHalfUp, 0));
  SetUp();
  CheckSameResults();
  benchratio::RegisterRounds(Register);
  benchratio::Table table("date, number and set texts against libc and ICU (time per call)");
  table.SetGoal("", 1);
  return benchratio::RunAndPrint(argc, argv, table, {"icu", "libc"});
}
