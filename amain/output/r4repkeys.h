// Keys of report windows.
#pragma once

#include <cstdint>

// Keys in a report window (type-ahead search text, page and arrow
// scrolling); non-zero when consumed. Report windows do not page their
// output by key yet: nothing is consumed.
int HandleRepWKey(int wn, int32_t key, int code, bool shift);
