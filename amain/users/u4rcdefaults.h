// Starting values of report criteria records ("RcVc"): the user's own
// saved default for a criteria window, else the company-wide one; the
// report period from the period settings ("PeriodBlock") or the fiscal
// year holding today ("YearBlock"); re-reading a stored criteria record
// with its values reset; and the period dates after a period text changed.
//
// Stored defaults are "RcVc" records with "TemplateType" 1, found by the
// key "Default" on (TemplateType, DefUser, critname); an empty "DefUser"
// is for everybody. Fields a register does not declare are left alone.
#pragma once

#include "base/hstring.h"

class record;
struct m4date;

// Fills the criteria record with defaults for the window class (empty:
// the record's own "critname"). Records of other registers are left alone.
void RcWDefaultVals(record& rc, const char* windowClass);
// The default period text: the first "PeriodBlock" row, else the last
// "YearBlock" row holding today (a blank date leaves its side open), else
// its first row; empty with neither.
void DefaultPeriod(hstring& out);
// Reads the stored record for the record's main key and resets it (texts
// empty, values blank, 32-bit numbers -1) with the default period in both
// date pairs; false (the record unchanged) when none is stored.
bool ReadRcRecord(record& rc);
// Recomputes "sStartDate"/"sEndDate" from "Period2Str", and the second
// pair from "Period2Str2" when that is not empty; the texts are stored
// back in their normal form.
void UpdateStartEndDate(record& rc);
// The period text's dates and its normal form (dates in the current date
// format, joined by ":" when the text had two sides).
void ReadPeriod(const hstring& text, hstring& normal, m4date* from, m4date* to);
