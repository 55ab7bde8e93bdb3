// The track state: what the press handlers record about the item under a
// press and what the drag feedback and the drop add. One global record on
// the main thread (there is one mouse). Points are M4Points: vertical value
// in the low 16 bits, horizontal in the high 16.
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
  // The drop target highlight (the frame itself is platform/osmouse.h's).
  bool overRecordList = false, overArchive = false, overArchiveRow = false;
  // The planner item picked by a click (window 0: none).
  int16_t pickedWn = 0;
  int pickedActivity = -1, pickedJob = -1, pickedReservation = -1, pickedCompany = 0;
  std::string pickedUser;
};
TrackState& Track();
