#include "planner/p4keys.h"

// The calendars keep no date or time-box selection until the planner
// views are built, so these keys are left to the window's own handling.

bool HandleDateSKey(int, int32_t, int, bool) { return false; }

bool HandleHalfYearWKey(int, int32_t, int, bool) { return false; }
