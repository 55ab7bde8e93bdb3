// The report designer window ("RepGenDClass") the designer's tests open on
// a "RepGenVc" record: tile 1 with its scroll bar, tile 2 with a vertical
// and a horizontal one, tile 3 without; and the tabs on screen, only the
// one a test shows (DesignerShownTile()).
#pragma once

#include <cstdint>

#include "amac/shellviews.h"
#include "controls/w4track.h"
#include "defs/d8winviews.h"
#include "defs/d8windef.h"

inline int& DesignerShownTile() {
  static int tile = 0;
  return tile;
}

// Sets the tab hooks (the caller keeps gOSViewHooks to put back) and
// defines the class.
inline void DefineDesignerWindow() {
  DesignerShownTile() = 0;
  gOSViewHooks.viewForTab = [](int, int tile) -> void* { return reinterpret_cast<void*>(intptr_t(tile + 1)); };
  gOSViewHooks.viewShown = [](void* view) { return intptr_t(view) - 1 == DesignerShownTile(); };
  Track() = TrackState{};
  WindowBeginDef("RepGenDClass", kWinPlain, "Designer", "RepGenVc");
  SetWRect(20, 40, 720, 540);
  Use2View("RepGenVc");
  Tile2(1, 0, 0, "Definitions", "-");
  AddScroll(M4Rect{10, 480, 400, 496}, 0, 0, 1, 6, -1, false);
  Tile2(2, 0, 0, "Sections", "-");
  AddScroll(M4Rect{10, 480, 400, 496}, 0, 0, 1, 6, -1, false);
  AddScroll(M4Rect{400, 10, 416, 480}, 0, 0, 1, 6, -1, false);
  Tile2(3, 0, 0, "Criteria", "-");
  EndWindowDef();
}
