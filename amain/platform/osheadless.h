// Reading back the headless platform layer (tests and diagnostics): what
// each native window holds as data.
#pragma once

#include <string>
#include <vector>

#include "base/m4filelock.h"  // M4Rect

struct HeadlessWindow {
  int number = 0;
  M4Rect rect{};
  std::string title;  // the last title set
  bool shown = false;
  int controls = 0;       // native controls created
  int controlBuilds = 0;  // times the controls were created
  int menus = 0;          // window menus built
  int refreshes = 0;      // UpdateRecordData calls
  int paints = 0;         // DisplayNow calls
  bool menuShown = false;
  bool spinner = false;
  int invalidates = 0;    // InvalWin calls
  int tableReloads = 0;   // SetTablesToReload calls
  // The field editor: open while a field is edited, its text and the
  // selected byte range.
  bool editorOpen = false;
  int editorField = 0;
  std::string editorText;
  int selStart = 0, selEnd = 0;
  int matrixSelection = -1;  // row the platform shows selected
  int tile = 0, flip = 0;    // last tile and flip shown
  int fieldRefreshes = 0;    // UpdateControlDataForFo calls
  bool textAreaOpen = false; // the multi-line editor of a text field
  std::string textAreaText;
  bool pasteButton = false;  // the paste-special button shown in the field
  int stringListSelection = -1;  // row the string list shows selected
  int pagesDown = 0, pagesUp = 0;  // OSDoNext and OSDoPrev calls
};
// Beeps so far.
int HeadlessBeeps();

// The native window of the number; null when it has none.
const HeadlessWindow* HeadlessWindowOf(int wn);
// The numbers of the native windows, front first.
std::vector<int> HeadlessWindowOrder();
// Whether full-screen presentation is on.
bool HeadlessFullscreen();
// Makes MoreM4Events answer events (tests of the idle passes that stop
// when events wait); false again by default.
void HeadlessSetMoreEvents(bool waiting);
// Forgets every native window.
void HeadlessReset();
