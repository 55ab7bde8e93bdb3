// Record codes, page setups, month numbers, the company's date and time
// texts, the edition tests by program type, code-list labels and the
// stored byte order of dates and times.
#pragma once

#include <cstdint>

#include "defs/d8dict.h"

class hstring;
class record;
struct m4date;
struct M4TimeRec;

// The short code a record is named by in logs and lists: a transaction's
// or liquidity record's display number, "Record Linking" for a link, empty
// for a note, else the first main-key field as displayed (at most 255
// bytes; an official serial number of an invoice in the light bookkeeping
// edition).
void RegisterCode(const FileDesc2* reg, const void* image, hstring& out);
void RegisterCode(const record& r, hstring& out);
// The same as a length-byte text cut to 255 bytes.
void RegisterCodeP(const FileDesc2* reg, const void* image, unsigned char* out);
// Does nothing.
void RegisterAppCode(const FileDesc2* reg, const void* image, hstring& out);

// Deletes the current user's page setups of the report (the shared sign
// "XXX" when page setups are shared); nothing without an open database.
void ClearPageSetup(const char* repname);

// Months since January 1980 (0 for it and for a blank date).
int16_t DateGetIntMonth(const m4date* date);
// The first day of month n (n >= 0).
void IntMonthToDate(int16_t n, m4date* date);
// -1, 0 or 1: the dates compared, then the times.
int CompDateNTime(const m4date* d1, const M4TimeRec* t1, const m4date* d2, const M4TimeRec* t2);
// Today in the company's time zone ("OffsetFromServer" hours of
// "CompanyTimezoneBlock" added to now).
void GetCurCompanyDate(m4date* date);
// "HH:MM".
void GetCurTimeStr(hstring& out);
// "HH:MM:SS", with fraction ".mmm".
void GetCurTimeSecStr(hstring& out, bool fraction);
// Today as "YYYY-MM-DD", a space, the time (seconds: with seconds, and
// milliseconds under "--log-milliseconds"; else "HH:MM") and a space.
void PrepareLogTime(hstring& out, bool seconds);
void PrepareLogTime(hstring& out);
// The time parts of the texts above from a given time of day (h, m, s,
// ms): the clock-free core of GetCurTimeStr/GetCurTimeSecStr.
void FormatTimeText(int hour, int minute, int second, int ms, bool withSeconds, bool fraction, hstring& out);
// Month numbers and company dates computed from given values (the cores of
// the functions above).
void CompanyDateAt(const m4date* today, const M4TimeRec* now, double offsetHours, m4date* out);

// flag when the program type is 4, 7, 8, 9, 13 or 16, else !flag.
bool IsOstrel3(bool flag);
// As IsOstrel3; a false result is replaced by the bookkeeping test.
bool IsOstrel(bool flag);

// The comment of the n-th (decimal text n, from 1) non-empty code of the
// list: object types ("OTVc") and item varieties ("VARGVc"). out starts as
// the list; false when the list has fewer codes.
bool SetTRObjsLabel(const unsigned char* list, const char* n, unsigned char* out);
bool SetVARINLabel(const unsigned char* list, const char* n, unsigned char* out);

// Stored order: a date's three 16-bit fields byte-swapped (both ways); a
// time's one-byte fields unchanged. A null destination does nothing.
void D4PutDate(void* dst, const m4date* date);
void D4GetDate(m4date* date, const void* src);
void D4PutTime(void* dst, const M4TimeRec* time);
void D4GetTime(M4TimeRec* time, const void* src);
