// Content rectangles of the windows that draw their own content
// (planners, the day, week and to-do views, report and document previews,
// chat, string lists): the rectangle and how many rows a page holds.
#pragma once

// Recomputes the content rectangle and the page sizes of window wn from
// its current size. All divisions truncate toward zero.
void SetRpRt(short wn);
