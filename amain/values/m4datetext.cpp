#include "values/m4datetext.h"

#include <cstdint>
#include <cstring>

#include "base/m4lang.h"
#include "base/m4langstate.h"
#include "values/m4calendar.h"

namespace {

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

char DateSeparatorChar(const unsigned char* separator) {
  if (!separator || separator[0] != 1 || (separator[1] >= '0' && separator[1] <= '9')) return '-';
  return char(separator[1]);
}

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
  const char sep = DateSeparatorChar(separator);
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

bool ThreadDateTextIsDigits(char* separator) {
  const m4LangState* state = ExecLangState(nullptr);
  if (state && state->dateOrder == 3) return false;
  if (separator) *separator = DateSeparatorChar(ThreadDateLook().separator);
  return true;
}

void DateToStr(const m4date* date, unsigned char* out) {
  const DateLook look = ThreadDateLook();
  DoDateToStr(date, look.order, look.century, look.zeroMonth, look.zeroDay, look.separator, out);
}

