// Program-wide values that the login, the client's server link and the
// window layer keep for the scripts to read: the last key typed, the
// global user's main company and name, the user who logged in last on
// this client, the code of the last session the server terminated, the
// current app and the window layer's flags (windows of the last run
// restored, push-button code running, a timed paste-special pending, an
// offline client chosen).
//
// Each lives for the run and is not stored; all may be read and written
// from any thread (numbers and flags are atomics, texts and the app's
// identifier are kept under one mutex and read as copies). A run without
// a window layer leaves the window flags off.
#pragma once

#include <cstdint>
#include <string>

#include "values/m4textsearch.h"  // m4_uuid_t

// The last character typed (0 before any).
void SetLastChar(int16_t c);
int16_t LastChar();

// The main company of the global user who logged in; -1 unset.
void SetGlobalUsersMainCompany(int32_t company);
int32_t GlobalUsersMainCompany();

// The code of the last session the server reported terminated; 0 none.
void SetLastSessionTerminated(int16_t code);
int16_t LastSessionTerminated();

// The global user's name: set when a client login accepted a global user
// (empty otherwise), and the user who logged in last on this client.
void SetGlobalUserName(const std::string& name);
std::string GlobalUserName();
void SetClientLastLoggedInUser(const std::string& code);
std::string ClientLastLoggedInUser();

// The current app of the app register; blank at start.
void SetCurrentApp(const m4_uuid_t& app);
m4_uuid_t CurrentApp();

// The window layer's flags.
enum kWindowFlag {
  kDidRestoreWindows,    // the windows of the last run were reopened
  kInPushButtonCode,     // a push button's script runs
  kTimedPasteSpecial,    // a timed paste-special is pending
  kOffLineClient,        // the chosen company works offline
  kWindowFlagCount
};
void SetWindowFlag(kWindowFlag flag, bool on);
bool WindowFlag(kWindowFlag flag);
