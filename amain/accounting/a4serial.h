// Number series: the next free serial number of a register, from the rows
// of its number-series block (ranges of numbers, each valid for a range of
// dates) or, for a register without one, from 1..2147483647. The next
// free number is one more than the highest number stored in the range;
// gaps are never filled. -1 means no free number.
//
// Rows of a number-series block: "TSerStart" and "TSerEnd" (32-bit, the
// range), "StartDate" and "EndDate" (a blank date leaves that side open)
// and "TSerCom" (a comment naming the series); used in stored order.
#pragma once

#include <cstdint>

#include "values/m4date.h"

struct FileDesc2;

// The next free number in first..last of the register's main-key serial
// field (the field of the main key's first part; the register's first
// field when that is none): first when nothing is stored in the range,
// -1 when last is taken. A field that is neither text nor a 32-bit
// integer gives first. Transactions ("TRVc") are numbered per year code,
// which this program does not keep yet: -1.
int32_t NextFreeInTSer(FileDesc2* reg, int32_t first, int32_t last);
// Splits the number series shown in the block window `block` at the dates
// of the criteria window `spec` ("sStartDate" S, "sEndDate" E, gap
// "long1" G): each row in force on S (its end date set and not before S,
// its start date blank or not after S) ends on S at its next free number
// F, and a copy of it as it was is added starting on E at F + G. A full
// range (no next number) is left as it is. The block window's rows
// change; saving them is the user's. Nothing happens when no register
// uses the block as its number series.
void MagicSerialFix(int spec, int block);

// The next free number of the named register on the date: requested (0
// or less: none) or, unless ignoreUser, the current user's own number
// selects the row; a non-empty comment selects the rows named by it when
// any row is. -1 for an unknown register or when no row gives one.
int32_t NextFreeSerNr(const char* registerName, const m4date& date, int32_t requested, bool ignoreUser,
                      const char* comment);
