// The mouse track: what the press handlers record about the item under a
// press (the track state), the tracking step while the button is held and
// the end of track that acts on the release, a drop or a new press.
//
// One global record on the main thread (there is one mouse). Points are
// M4Points: vertical value in the low 16 bits, horizontal in the high 16.
#pragma once

#include <cstdint>
#include <string>

#include "base/m4datetypes.h"
#include "base/m4filelock.h"  // M4Rect

struct Cdesc;

inline int32_t MakeM4Point(int v, int h) { return int32_t((uint32_t(uint16_t(h)) << 16) | uint16_t(v)); }
inline int16_t M4PointV(int32_t p) { return int16_t(uint32_t(p) & 0xffff); }
inline int16_t M4PointH(int32_t p) { return int16_t(uint32_t(p) >> 16); }

struct TrackState {
  int mode = 0;       // 0: no track open
  int lastMode = 0;   // mode of the track that ended last
  int16_t window = 0;
  uint32_t windowSerial = 0;  // the opening of window the press was made in
  int16_t tile = 0;
  int16_t control = 0;
  const Cdesc* cd = nullptr;
  M4Rect rect{};
  M4Rect dragBox{};      // the drag box, as offsets from the pointer
  int16_t startV = 0, startH = 0, lastV = 0, lastH = 0;
  int startValue = 0;    // a planner bar: the press's distance from its right edge
  int value = 0, value2 = 0;
  int itemKind = 0;
  int company = 0;
  m4date date{};
  int16_t edgeOrRow = 0;
  std::string text, text2, name, code, linkText;
  int16_t icon = 0, pressedIcon = 0;
  int32_t iconValues[2] = {0, 0};
  bool inside = false, modifier = false, doubleClick = false, inverted = false;
  bool dragBoxShown = false, dragStarted = false, noDrag = false;
  // Set by the native drag feedback and the drop.
  int16_t dropWn = 0;
  int16_t dragOverWn = 0;  // the window under the pointer during a drag
  int16_t group = 0;       // the group of a dragged time box (mode 20)
  std::string rangeStartLabel;  // the row of a new range's first target (mode 44)
  int dropField = -1;
  bool dropRecord = false, link = false, archiveRowFlag = false;
  int archiveRow = 0;
  int dragArchiveRow = 0;  // the archive row dragged from the source window (1-based; 0 none)
  std::string dropResCode;
  m4date dropDate{};
  m4date savedDropDate{};  // the drop date before this drag (blank: none)
  M4TimeRec dropTime{};
  bool dropValid = false;
  // The drop target highlight (the frame itself is amac/osmouse.h's).
  bool overRecordList = false, overArchive = false, overArchiveRow = false;
  // The planner item picked by a click (window 0: none).
  int16_t pickedWn = 0;
  int pickedActivity = -1, pickedJob = -1, pickedReservation = -1, pickedCompany = 0;
  std::string pickedUser;
};
TrackState& Track();
// The drop of a record row on the drop window (the record lists register
// it at start-up; null: such drops do nothing).
using DropRecordFn = void (*)(int source);
void SetDropRecordFn(DropRecordFn fn);

// Marks the press: track window wn (with the serial of its opening) and
// tile = the thread's current tab.
void MarkTrackPress(int wn);

// One tracking step with the pointer at point over window wn.
void M4TrackControl(int wn, int32_t point, int32_t point2);
// Ends the open track: a release (wn, wn, point, 0), a drop (track window,
// key window, point, modifier) or a new press (0, 0, point, 0). A track
// whose window has closed, or whose number now belongs to another
// opening, is only reset.
void M4EndTrack(int wn, int frontWn, int32_t point, bool modifier);
// Abandons the track without action: mode 0, value 0, window 0, tile -100.
void M4StopTrack(int wn);
// Whether a native drag should start instead of tracking: never here.
bool TestOSDragStart(int wn, int32_t point);
// Clears the last mode; true when it was a push-button track (1).
bool ButtonPressed();
// Remembers a clicked planner activity for the idle step that shows its
// text: the picked item becomes (wn, serial, -1, -1, company), with the
// user code of a day, week or month view's selection record.
void TrackActivity(int wn, int serial, int company);
