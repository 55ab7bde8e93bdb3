// Calendar pages for script pages: the items a script hands over one by
// one (DisplayCalendarItem with window -1) are laid out as an HTML grid of
// a month, week or day, or as a flat list of boxes (the day planner).
//
// The web item list belongs to the thread that serves the request: a page
// fills it and one of the writers empties it; the script page's end
// empties it too, so that no request sees another's items. Item texts are
// escaped before they enter the markup.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "values/m4date.h"

class record;
struct m4area;

// One calendar item, read from a record of the activity-display register
// by the order of its fields: the first two numbers are the record number
// and the kind, the first and second date and time the start and the end,
// the number after the end time the colour, the first two texts the texts
// and the number after them the profile flag (2 = profile).
struct ActDisp2Type {
  int32_t recnr = 0;
  int32_t kind = 0;  // 0 timed item, 7 invoice, 8 order, 9 delivery
  m4date startDate{};
  M4TimeRec startTime{};
  m4date endDate{};
  M4TimeRec endTime{};
  int16_t colour = 0;
  std::string text, text2;
  int16_t profile = 0;
  int16_t column = 0, overlap = 0;
  // The company the activity lives in (0: the current one).
  int32_t company = 0;
};

// 0 other, 1 Safari, 2 Android phone, 3 tablet.
enum kBrowserFormFactor : int { kBrowserOther = 0, kBrowserSafari = 1, kBrowserAndroidPhone = 2, kBrowserTablet = 3 };

// Reads the item fields of a record (see ActDisp2Type).
ActDisp2Type CalendarItemFromRecord(const record& item);
// Appends a copy of the item to the list of window wn; -1 is the web list
// of the calling thread, 1..100 the calendar entries of an open window.
// Null (nothing added) for any other number or a closed window.
ActDisp2Type* DisplayCalendarItem(int wn, const ActDisp2Type& item);
// The calendar entries of window wn (-1: the thread's web list); null for
// a window that is not open. A window opened later under the same number
// starts with an empty list.
std::vector<ActDisp2Type>* WindowCalendarItems(int wn);
void ClearWindowCalendarItems(int wn);
// Lays out items that overlap in time side by side: each gets a column
// (one above the highest column of the earlier items it overlaps, so 0
// without one) and the number of items sharing its time, itself included.
// Items that only touch do not overlap.
void FixCalendarOverlap(std::vector<ActDisp2Type>& items);
// The same for the list of window wn (-1: the thread's web list).
void FixCalendarOverlap(int wn);
// The calling thread's web item list; ClearWebCalendarItems empties it.
std::vector<ActDisp2Type>& WebCalendarItems();
void ClearWebCalendarItems();

// The browser type of the request (0..4) from its User-Agent, and its form
// factor when factor is given.
int CurrentBrowserType(kBrowserFormFactor* factor);

// The grid of the criteria's period ("sStartDate" .. "sEndDate", view
// "flags[10]": 0 month, 1 week, 2 day) with the items placed in their days.
std::string DoSendWebCalendarData(const std::vector<ActDisp2Type>& list, const record& criteria);
void DoSendWebCalendarData(m4area* area, const std::vector<ActDisp2Type>& list, const record& criteria);
// The writers onto the reply of the request the thread serves; both empty
// the thread's item list.
void SendWebsiteCalendar(record& criteria);
void SendWebsiteDayPlanner(record& criteria);
// The day planner's boxes as text.
std::string WebDayPlannerText(const std::vector<ActDisp2Type>& list, int view);

// Text made safe inside HTML element content and quoted attributes.
std::string HtmlEscaped(const std::string& text);
