// Period texts (least form until the periods settings land): "from:to",
// each side a date in the current date format, or one date for both.
#pragma once

#include "base/hstring.h"

struct m4date;

// The two dates of the period text; a side that does not read as a date
// is the blank date. No period codes are defined yet, so a code reads as
// no date.
void In2Period(const hstring& period, m4date* from, m4date* to);
