// The criteria record of a planner window, read and written by field name.
// Main thread only.
#pragma once

#include "records/m4record.h"

// The criteria record of window wn: its record area read as a record of
// its register ("RcVc" for the planners), not owning the area. An empty
// record for a window without one.
record PlannerCriteria(int wn);
// 16-bit and 32-bit fields of the criteria record by name: a field the
// register lacks reads as 0 and is not written.
int CriteriaInt(const record& rc, const char* field);
void SetCriteriaInt(record& rc, const char* field, int value);
