// The date text of HTTP headers and cookies.
#pragma once

struct DateM4TimeRec;

// out (at least 40 bytes) = the local date and time converted to UTC by
// the local time-zone rules in force at that date, as a length-byte
// string: weekday, ", ", day, separator, month name, separator, year, " ",
// hh:mm:ss and " GMT". The separator is a blank, or "-" in the cookie
// form. A date outside the calendar gives the empty string.
void HTTPTimeStamp(const DateM4TimeRec* when, char* out, bool cookieForm);
