#include "records/m4dbapi.h"

#include <cstring>

#include "base/hstring.h"
#include "base/m4lang.h"
#include "base/m4langstate.h"
#include "values/m4textsearch.h"
#include "base/pstring.h"
#include "defs/d8lang.h"
#include "values/m4calendar.h"
#include "values/m4numtext.h"
#include "values/m4round.h"
#include "values/m4val.h"

namespace {

// The thread's date look; a thread without a language state gets order 0,
// two-digit years, no leading zeros and "-".
struct DateLook {
  dateorder_t order = 0;
  bool century = false, zeroMonth = false, zeroDay = false;
  unsigned char separator[4] = {0};
};

DateLook ThreadDateLook() {
  DateLook look;
  const m4LangState* state = ExecLangState(nullptr);
  if (!state) return look;
  look.order = state->dateOrder;
  look.century = state->centuryShown != 0;
  look.zeroMonth = state->monthLeadingZero != 0;
  look.zeroDay = state->dayLeadingZero != 0;
  int n = state->dateSep[0] < 3 ? state->dateSep[0] : 3;
  look.separator[0] = uint8_t(n);
  memcpy(look.separator + 1, state->dateSep + 1, size_t(n));
  return look;
}

// The separator character: one that is not a digit, else '-'.
char SeparatorChar(const unsigned char* separator) {
  if (!separator || separator[0] != 1 || (separator[1] >= '0' && separator[1] <= '9')) return '-';
  return char(separator[1]);
}

// n in decimal, with a leading "0" below 10 when asked.
void CatNumber(hstring& h, int n, bool leadingZero) {
  if (leadingZero && n >= 0 && n < 10) h.catchr('0');
  h.catlong(n);
}

// n in decimal at p, with a leading "0" below 10 when asked; the end.
unsigned char* PutNumber(unsigned char* p, int n, bool leadingZero) {
  unsigned u = unsigned(n);
  if (n < 0) {
    *p++ = '-';
    u = 0u - u;
  } else if (leadingZero && n < 10) {
    *p++ = '0';
  }
  unsigned char digits[10];
  int k = 0;
  do digits[k++] = uint8_t('0' + u % 10); while ((u /= 10) > 0);
  while (k > 0) *p++ = digits[--k];
  return p;
}

}  // namespace

// ---------------------------------------------------------------------------
// Dates as text

void DoDateToStr(const m4date* date, dateorder_t order, bool century, bool zeroMonth, bool zeroDay,
                 const unsigned char* separator, unsigned char* out) {
  out[0] = 0;
  if (date->year == 0) return;
  int16_t year = date->year, month = date->month, day = date->day;
  if (order == kCalendarHijri) {
    if (!HijriYearMonthDay(date, &year, &month, &day)) return;
  } else if (order == kCalendarPersian) {
    PersianYearMonthDay(date, &year, &month, &day);
  } else if (order < 0 || order > 2) {
    return;
  }
  // Written straight into the result: three numbers of at most six
  // characters and two separators always fit.
  const int y = century ? year : year % 100;
  const char sep = SeparatorChar(separator);
  unsigned char* p = out + 1;
  switch (order) {
    case 0:
      p = PutNumber(p, month, zeroMonth), *p++ = uint8_t(sep), p = PutNumber(p, day, zeroDay), *p++ = uint8_t(sep);
      p = PutNumber(p, y, true);
      break;
    case 1:
    case kCalendarHijri:
      p = PutNumber(p, day, zeroDay), *p++ = uint8_t(sep), p = PutNumber(p, month, zeroMonth), *p++ = uint8_t(sep);
      p = PutNumber(p, y, true);
      break;
    default:
      p = PutNumber(p, y, true), *p++ = uint8_t(sep), p = PutNumber(p, month, zeroMonth), *p++ = uint8_t(sep);
      p = PutNumber(p, day, zeroDay);
      break;
  }
  out[0] = uint8_t(p - out - 1);
}

void DateToStr(const m4date* date, unsigned char* out) {
  const DateLook look = ThreadDateLook();
  DoDateToStr(date, look.order, look.century, look.zeroMonth, look.zeroDay, look.separator, out);
}

void LongDateToStr(const m4date* date, hstring& out) {
  out.copyc("");
  if (date->year == 0) return;
  const DateLook look = ThreadDateLook();
  hstring y, m, d;
  CatNumber(y, date->year, true);
  if (date->month >= 1 && date->month <= 12) HSetStr(m, kMonthNameBase + date->month);
  if (m.length() == 0) CatNumber(m, date->month, look.zeroMonth);
  CatNumber(d, date->day, look.zeroDay);
  const hstring* parts[3];
  switch (look.order) {
    case 0: parts[0] = &m, parts[1] = &d, parts[2] = &y; break;
    case 1: parts[0] = &d, parts[1] = &m, parts[2] = &y; break;
    case 2:
    case 3:
    case kCalendarHijri: parts[0] = &y, parts[1] = &m, parts[2] = &d; break;
    default: return;
  }
  const char sep = SeparatorChar(look.separator);
  out.cat(*parts[0]).catchr(sep).cat(*parts[1]).catchr(sep).cat(*parts[2]);
}

// ---------------------------------------------------------------------------
// Record identifiers

void UUIDFromPStr(m4_uuid_t* id, const unsigned char* text) {
  memset(id->bytes, 0, sizeof id->bytes);
  int filled = 0, high = -1;
  for (int i = 1; i <= text[0] && filled < int(sizeof id->bytes); ++i) {
    const int digit = FromHex(text[i]);
    if (digit < 0) continue;
    if (high < 0) {
      high = digit;
    } else {
      id->bytes[filled++] = uint8_t(high << 4 | digit);
      high = -1;
    }
  }
}
