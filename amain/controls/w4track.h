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
#include "controls/w4trackstate.h"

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
