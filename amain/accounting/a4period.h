// Period texts: the code of a period of the company's "PeriodBlock"
// (rows: first day, last day, "CodeStr"), or two dates separated by a
// blank, ",", ":", ";" or "=". One date alone is a period of one day.
#pragma once

#include "base/hstring.h"

struct m4date;

// Fills the two dates from the length-byte period text (256 bytes) and
// rewrites it as "start:end" in the date format (":" and the end date only
// while the text stays within 255 bytes). A code is matched with the
// whole text without regard to case; an empty half is the blank date.
void In2Period(unsigned char* period, m4date* from, m4date* to);
// The same on a copy of the text (its first 255 bytes).
void In2Period(const hstring& period, m4date* from, m4date* to);
