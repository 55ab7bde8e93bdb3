// The OK command: one entry (DoOK2) for the OK button, the toolbar, the
// Enter and navigation keys, a list's double-click, the command menu and
// scripts; the OK of a record window (RegOK2) stores its record.
#pragma once

// How OK was given.
enum kOkType : int {
  kOkButton = 0,  // the OK button or command
  kOkList = 1,    // a list: double-click, click, Enter in a list
  kOkScript = 2,  // a script ("WindowDoOK")
  kOkMenu = 3,    // the command menu
  kOkKey = 4,     // Enter and the navigation keys
};

bool DoOK(short wn, unsigned char shift, int okType);
// False when a special case consumed the OK or the OK hook refused it;
// for record and settings windows the result of their save; true
// otherwise (also when nothing was done).
bool DoOK2(int wn, bool shift, bool closeAfter, int okType);
// OK of a record window: true when the record was stored or had nothing
// to store.
bool RegOK2(int wn, bool closeAfter);
bool RegOK(int wn);

// The commands a window's toolbar offers, and whether one is enabled for
// the window now.
enum kCommand : int { kCmdOK, kCmdNew, kCmdRestore, kCmdDuplicate };
bool CommandEnabled(int wn, int command);

// The request that the idle tick recomputes the toolbar buttons.
void SetToolbarRefresh();
bool TakeToolbarRefresh();

// The text shown once when a list's OK finds the window table full.
extern const char kWindowTableFull[];
