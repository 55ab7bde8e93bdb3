// What the users layer lends to the layers below it: registered once at
// start-up (and by the test set-up) before any other thread runs.
#pragma once

#include "users/u4logoff.h"

struct FileDesc2;

// The engine's history keeping: record ids as text, the user's sign.
void InitUsersSeams();

// What the login and the login history need of the layers above: set by
// the window shell's and the reports' inits; each default does nothing.
struct UsersHooks {
  // Loads the mail-tag list once per run (window shell).
  void (*loadMailTags)() = [] {};
  // Makes the company's report list current (reports).
  void (*loadReportList)(bool async) = [](bool) {};
  // The user-action log (reports): the kind and the user's sign.
  void (*logUserAction)(int kind, const char* sign) = [](int, const char*) {};
  // Runs a report from its criteria record ("RcVc"); false when there is
  // no report run to hand it to.
  bool (*runReport)(FileDesc2* criteria, void* image) = [](FileDesc2*, void*) { return false; };
  // After a successful login: reopens the windows saved at the last quit
  // (window shell).
  void (*restoreSavedWindows)() = [] {};
  // Logs the user out from the script built-in (window shell: its windows
  // closed first, the login window reopened when asked); without a window
  // shell the session alone ends.
  void (*logoutUser)(int wn, bool reopenLogin) = [](int, bool) { LogoutUser(); };
  // After a successful login: reloads the sample-database flag and the
  // developer byte from the company's settings (start-up).
  void (*refreshSampleDatabaseFlag)() = [] {};
};

inline UsersHooks gUsersHooks;
