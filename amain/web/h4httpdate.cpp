#include "web/h4httpdate.h"

#include <cstdio>
#include <ctime>

#include "values/m4date.h"

void HTTPTimeStamp(const DateM4TimeRec* when, char* out, bool cookieForm) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  out[0] = 0;
  if (!when || when->year < 1 || when->month < 1 || when->month > 12 || when->day < 1 || when->day > 31) return;
  struct tm local {};
  local.tm_year = when->year - 1900;
  local.tm_mon = when->month - 1;
  local.tm_mday = when->day;
  local.tm_hour = when->hour;
  local.tm_min = when->minute;
  local.tm_sec = when->second;
  local.tm_isdst = -1;  // the rules in force at that date
  const time_t t = mktime(&local);
  struct tm utc {};
  if (!gmtime_r(&t, &utc)) return;
  const char sep = cookieForm ? '-' : ' ';
  const int n = std::snprintf(out + 1, 39, "%s, %d%c%s%c%04d %02d:%02d:%02d GMT", kDays[utc.tm_wday], utc.tm_mday, sep,
                              kMonths[utc.tm_mon], sep, utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  out[0] = char(n > 0 && n < 39 ? n : 0);
}
