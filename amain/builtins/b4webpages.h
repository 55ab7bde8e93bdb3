// What the page built-ins (report forms, calendar pages) ask of the web
// server, which registers the answers at start-up (web/h4seams.cpp).
// Without it the forms and calendars write nothing.
#pragma once

#include <string>

class record;

struct WebPageHooks {
  // Writes the criteria form of the report's window class on the reply.
  void (*reportForm)(const std::string& report, const std::string& windowClass) = [](const std::string&,
                                                                                     const std::string&) {};
  // Fills a criteria record from the request's form.
  void (*reportArgs)(record& criteria) = [](record&) {};
  // Adds a record of the activity-display register as a calendar item of
  // window wn (-1: the request's web list).
  void (*calendarItem)(int wn, const record& item) = [](int, const record&) {};
  // The calendar and the day planner of the request's items (emptied).
  void (*calendar)(record& criteria) = [](record&) {};
  void (*dayPlanner)(record& criteria) = [](record&) {};
};

inline WebPageHooks gWebPageHooks;
