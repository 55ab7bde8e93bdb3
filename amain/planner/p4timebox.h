// Time boxes: the activities of a day range as the day and week views
// keep them (a group count G, then per group an indent count N, an entry
// count E and E entries of six big-endian 32-bit numbers, activity, unused,
// start and length in units of 17 an hour, colour and a second number,
// followed by a length-byte label). Groups are laid out in a day column:
// hour rows, scrolling, columns for overlapping boxes and their widths;
// the box under the mouse is found and the keyboard selection moves
// between boxes with the arrow keys.
//
// The buffers come from scripts: every read stops at the buffer's end, a
// group that claims more entries than its bytes hold keeps the entries
// that are there, and such a buffer is logged once per window and load.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/m4filelock.h"  // M4Rect

struct PlannerCursor;

struct TimeBoxEntry {
  int32_t activity = 0;
  int32_t start = 0;   // from midnight, 17 an hour
  int32_t length = 0;
  int32_t colour = 0;
  int32_t second = 0;  // handed to the scripts with the activity
  std::string label;
};

// The state of a walk over one group (one day column).
struct TimeBoxReader {
  int hourHeight = 17;  // H: 34 in mode 1, 17 in mode 0, 1 otherwise
  int scale = 1;        // 2 in mode 1
  int first = 0;        // F: the first visible hour
  int last = 0;         // L: F plus the visible hours
  int inset = 6;
  int width = 16;
  int x = 0;            // 10 x N
  int count = 0;        // E as read (entries actually present)
  int compileType = 0;
  int mode = 0;
  M4Rect area{};
  std::vector<TimeBoxEntry> entries;
};

struct TimeBox {
  int32_t length = 0;  // scaled
  int32_t activity = 0;
  M4Rect rect{};
};

// Reads a group at the cursor (N, E and the entries that the buffer
// holds); false when not even its header is there. *truncated is set when
// the group claimed more than the buffer holds.
bool ReadTimeBoxGroup(PlannerCursor* cursor, int32_t* indent, std::vector<TimeBoxEntry>* entries,
                      bool* truncated);
// The reader of a group for a mode, compile type and the scroll state
// (first visible hour, visible hours).
TimeBoxReader MakeTimeBoxReader(int mode, int compileType, int first, int visible, int32_t indent,
                                const M4Rect& area);
// Reads the group at the cursor for window wn (its compile type and the
// list state of its control 0) into reader; false without a group.
bool SetupTimeboxLoop(int wn, PlannerCursor* cursor, int mode, int32_t* indent, const M4Rect& area,
                      TimeBoxReader* reader);
// How many of the first n entries overlap the box (its column).
int NrOfPaintedTimeBoxes(const std::vector<TimeBoxEntry>& group, int scale, int start, int length,
                         int32_t activity, int n);
// The width of a box in mode 1 for a reference width w.
int TimeBoxWidth2(const std::vector<TimeBoxEntry>& group, int scale, int start, int length, int32_t activity,
                  int w);
// Lays out entry i; false when none of it is visible.
bool ReadOneTimebox(const TimeBoxReader& reader, int32_t indent, int i, const M4Rect& widthRect, TimeBox* box);

// Hit test of the group at the cursor (the cursor is left after the
// group); on a hit the time-box tracking starts and the box is inverted.
bool HitTimeBoxes(int wn, const M4Rect& area, PlannerCursor* cursor, int layout, int32_t point, int mode);

// Draws count groups at the cursor laid out in area in mode (the boxes the
// hit test finds), each in its colour code; the cursor is left after them.
// A group cut short draws the boxes read.
void DrawTimeBoxGroups(int wn, PlannerCursor* cursor, int count, int mode, const M4Rect& area);

// The hour grid of a day window and its fitted height.
void GetDayW1Rect(int wn, M4Rect* r, bool fit, int mode);

// The closest box of a day or week window in the search rectangle for
// the key: its activity number, or -1; *second its second number and
// *best the intersection found.
int32_t FindClosestDayWBox(int wn, const M4Rect& search, M4Rect* best, int key, int32_t* second);
// The keyboard selection of a day or week window: the selected box's
// activity and second number and the rectangle the last move found; false
// for a window that is not open.
bool CalendarKeySelection(int wn, int32_t* activity, int32_t* second, M4Rect* rect);
// A new load: a cut-short buffer is logged again.
void ForgetTimeBoxReports(int wn);
