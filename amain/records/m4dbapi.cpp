#include "records/m4dbapi.h"

#include <cstring>

#include "base/hstring.h"
#include "base/m4lang.h"
#include "base/m4langstate.h"
#include "values/m4textsearch.h"
#include "base/pstring.h"
#include "defs/d8lang.h"
#include "values/m4calendar.h"
#include "values/m4datetext.h"
#include "values/m4numtext.h"
#include "values/m4round.h"
#include "values/m4val.h"

namespace {

// n in decimal, with a leading "0" below 10 when asked.
void CatNumber(hstring& h, int n, bool leadingZero) {
  if (leadingZero && n >= 0 && n < 10) h.catchr('0');
  h.catlong(n);
}

}  // namespace

// ---------------------------------------------------------------------------
// Dates as text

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
  const char sep = DateSeparatorChar(look.separator);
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
