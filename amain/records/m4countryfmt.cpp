// Country formats between a record and the thread's language state (see
// m4countryfmt.h).
#include "records/m4countryfmt.h"

#include <cstring>

#include "base/hstring.h"
#include "base/m4langstate.h"
#include "defs/d8lookup.h"
#include "records/m4fields.h"
#include "records/m4record.h"

namespace {

struct CountryFmtInt {
  const char* field;
  int16_t m4LangState::*member;
};
constexpr CountryFmtInt kCountryFmtInts[] = {
    {"dateOrder", &m4LangState::dateOrder},
    {"leadZday", &m4LangState::dayLeadingZero},
    {"leadZmonth", &m4LangState::monthLeadingZero},
    {"century", &m4LangState::centuryShown},
};

struct CountryFmtText {
  const char* field;
  unsigned char (m4LangState::*member)[4];
};
constexpr CountryFmtText kCountryFmtTexts[] = {
    {"dateSep", &m4LangState::dateSep},
    {"decimalPt", &m4LangState::decimalPt},
    {"thousSep", &m4LangState::thousSep},
};

// The field of that name and base type, -1 when the register has none.
int CountryFmtField(const FileDesc2* reg, const char* name, int type) {
  const int n = reg ? F5FieldNumber(reg, name) : -1;
  return n >= 0 && BaseType(FileFields(reg)[n].type) == type ? n : -1;
}

}  // namespace

void GetCurrentCountryFormat(record& rec) {
  const FileDesc2* reg = rec.get_fnr();
  void* image = rec.get_dpr();
  if (!reg || !image) return;
  m4LangState state;
  SaveLanguageState(&state);
  for (const CountryFmtInt& f : kCountryFmtInts)
    if (CountryFmtField(reg, f.field, M4Int) >= 0) F4SetInt(reg, image, f.field, state.*f.member);
  for (const CountryFmtText& f : kCountryFmtTexts)
    if (const int n = CountryFmtField(reg, f.field, M4Str); n >= 0) {
      const unsigned char* text = state.*f.member;
      hstring value;
      value.copy_data(reinterpret_cast<const char*>(text + 1), text[0] > 3 ? 3 : text[0]);
      F4SetStr(reg, image, n, value);
    }
}

void SetCurrentCountryFormat(const record& rec) {
  const FileDesc2* reg = rec.get_fnr();
  const void* image = rec.get_dpr();
  if (!reg || !image) return;
  m4LangState state;
  SaveLanguageState(&state);
  for (const CountryFmtInt& f : kCountryFmtInts)
    if (CountryFmtField(reg, f.field, M4Int) >= 0) state.*f.member = F4GetInt(reg, image, f.field);
  for (const CountryFmtText& f : kCountryFmtTexts)
    if (CountryFmtField(reg, f.field, M4Str) >= 0) {
      hstring value;
      F4GetStr(reg, image, f.field, value);
      unsigned char* text = state.*f.member;
      const int length = value.length() > 3 ? 3 : int(value.length());
      text[0] = static_cast<unsigned char>(length);
      if (length > 0) std::memcpy(text + 1, value.data(), size_t(length));
    }
  RestoreLanguageState(&state, false);
}
