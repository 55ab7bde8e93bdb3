// The day, week and month windows of the calendar: their painting, their
// titles and the save of the day list's checks.
//
// The views draw what the day-range fetch left in the window (time boxes,
// text lines, day information, the day list) and the month view the
// window's calendar entries; every buffer is read with the bounded reader,
// so a buffer cut short draws what it holds. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/m4datetypes.h"  // m4date

struct FileDesc2;
struct PlannerCursor;

// One entry of the day list buffer (32-bit big-endian serial number, an
// unread word, the done word, the expanded word, four length-byte texts,
// the company and the sub-entry count M, then, when expanded, M sub-entries
// of two texts): its numbers, its first two texts and the second texts of
// its shown sub-entries.
struct DayListEntry {
  int32_t serial = 0, done = 0, expanded = 0, company = 0, subCount = 0;
  std::vector<uint8_t> text1, text2;
  std::vector<std::vector<uint8_t>> shown;
};
// Reads the next entry at the cursor; false at the buffer's end or for an
// entry cut short.
bool ReadDayListEntry(PlannerCursor* cursor, DayListEntry* entry);

// The day window: title, hour labels and rows, the time boxes, text lines
// and the day list with its entry count.
void UpdateDayW(short wn);
// Marks the checked activities of the day list done (each in the window's
// company; another company's activity gets a message).
void DayWOK(int wn);
// The activity register's done flag: the 16-bit field at byte 200 of the
// activity, else the 16-bit "OKFlag" the to-do list reads; empty when the
// register has neither.
std::string ActivityDoneField(const FileDesc2* acts);
// Length-byte titles: "15 May 2024, Wednesday" of a day window, "20, 2024"
// (or "1, 2024/2025") of a week window.
void DayWTitle(int wn, const m4date& date, unsigned char* out);
void WeekWTitle(int wn, unsigned char* out);
// The week window: weekday headers, hour rows in the seven day columns and
// the time boxes of both buffers.
void UpdateWeekW(short wn);

// The month window: weekday header, week labels, day cells with red days
// and today, and the calendar entries as bars.
void UpdateMonthW(short wn);
// The month title of date (name and year in the calendar of "Custf"),
// year first when yearFirst is set.
void MonthWTitle(int wn, bool yearFirst, const m4date& date, unsigned char* out);
// The month's name of the date (interface text 2780 + month).
void CalGetMonthName(const m4date& date, unsigned char* out);
// The width of the day window's strip left of the time boxes' text.
int DayWStripWidth(int wn);
