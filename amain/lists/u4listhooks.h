// What the record lists ask of the window commands above them. The
// start-up seams fill the table (startup/m4seams.h); each member has a
// harmless default until then.
#pragma once

struct ListsHooks {
  // The OK of a selection list window (commands/w4listok's DoSlistOK).
  void (*selectionListOK)(int wn, bool shift) = [](int, bool) {};
  // Whether Paste Special is opening a window now (commands/w4pastespec's
  // PasteSpecialRunning).
  bool (*pasteSpecialRunning)() = [] { return false; };
  // The marked contact of the phone window's record list was chosen: its
  // numbers are shown beside it (commands/w4comm's DoCom2b).
  void (*phoneContactMarked)(short wn) = [](short) {};
};
extern ListsHooks gListsHooks;
