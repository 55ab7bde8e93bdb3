// Record navigation: Next, Previous, Up and Duplicate. Their meaning
// depends on the window: neighbouring records in a record window, a page
// in a list or report, a period in calendars and planners, a climb in
// archive and conference windows. Every refusal is silent.
#pragma once

// flag: the modifier (a month view steps a week with it set).
void DoNext(short wn, short flag);
void DoPrev(short wn, short flag);
// Up of a conference window: to the mother conference.
void DoUp(short wn);
// Turns the record shown (or selected) in the window into a new, unsaved
// copy in a record window.
void DoDuplicate(short wn);
// The vertical offset step of report windows on the small devices.
constexpr int kReportOffsetStep = 160;
