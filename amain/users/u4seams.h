// What the users layer lends to the layers below it: registered once at
// start-up (and by the test set-up) before any other thread runs.
#pragma once

#include <cstdint>
#include <string>

#include "base/m4slot.h"
#include "base/m4thread.h"
#include "users/u4logoff.h"

class hstring;
struct mem_reader;
struct FileDesc2;
struct handle_dummy_struct;
struct m4area;
struct m4date;

// The engine's history keeping: record ids as text, the user's sign.
void InitUsersSeams();

// What a login window came to (UsersHooks::showLoginWindow).
enum class LoginWindowShown {
  kNoWindows,  // no window table (a program without windows): nothing shown
  kNotOpened,  // the window could not be opened
  kShown,      // open and filled, waiting for the user
  kAbandoned,  // the login was abandoned while the window was set up
};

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
  // Writes the logged-in user's access levels into the registrations of
  // the user interface (a reload), so that the windows opened after the
  // login open at his levels.
  void (*reloadUserInterface)() = [] {};
  // Logs the user out from the script built-in (window shell: its windows
  // closed first, the login window reopened when asked); without a window
  // shell the session alone ends.
  void (*logoutUser)(int wn, bool reopenLogin) = [](int, bool) { LogoutUser(); };
  // After a successful login: reloads the sample-database flag and the
  // developer byte from the company's settings (start-up).
  void (*refreshSampleDatabaseFlag)() = [] {};
  // After a successful login: starts the user's SIP phone (telephony).
  void (*initSip)() = [] {};

  // The client's login window (window manager): a login window of the
  // class already open takes the focus on its first field (false when
  // none is open); a new one opens for the company and is filled.
  bool (*focusOpenLoginWindow)(const char* windowClass) = [](const char*) { return false; };
  LoginWindowShown (*showLoginWindow)(const char* windowClass, int company) = [](const char*, int) {
    return LoginWindowShown::kNoWindows;
  };
  // Whether the front window is of the class, and the company list
  // opened after an abandoned login (window manager).
  bool (*frontWindowIs)(const char* windowClass) = [](const char*) { return false; };
  void (*openCompanyList)() = [] {};
  // The wait window (window manager).
  void (*showWait)(const char* text) = [](const char*) {};
  void (*endWait)() = [] {};
  // The window shell: the gateway's own login waiting (true: the user and
  // password are in the users part of the global record), the master
  // window after a login, the menu bar switched on or off.
  bool (*gateLogin)() = [] { return false; };
  void (*openMasterWindow)(int flag) = [](int) {};
  void (*menuBarStatus)(bool on) = [](bool) {};
  // The script files the server distributes, fetched (window manager);
  // *reload set when they changed. False when none were fetched.
  bool (*fetchScriptFiles)(uint8_t* reload) = [](uint8_t*) { return false; };
  // The client: a restart of the program, and a request to another server
  // over a server-to-server connection with its reply (false when no
  // usable reply came).
  void (*restartApplication)() = [] {};
  bool (*serverToServer)(int16_t type, m4area* body, handle_dummy_struct** reply, mem_reader* reader,
                         int16_t serverCompany, socket_ref socket, int* codeOut, int timeoutMs) =
      [](int16_t, m4area*, handle_dummy_struct**, mem_reader*, int16_t, socket_ref, int* codeOut, int) {
        if (codeOut) *codeOut = 0;
        return false;
      };
  // The start-up layer's cached localisation answers, dropped at a login.
  void (*clearLocalizationCache)() = [] {};
  // A record in its text-backup form, the register's tag line first, and
  // read back from it (import and export); empty and false without them.
  std::string (*recordText)(FileDesc2* reg, void* image) = [](FileDesc2*, void*) { return std::string(); };
  bool (*recordFromText)(const std::string& text, FileDesc2* reg, void* image) =
      [](const std::string&, FileDesc2*, void*) { return false; };
  // The user's mailbox and the mailbox events of a login (links).
  bool (*findUserMailboxName)(const std::string& code, std::string* number, std::string* name, int16_t* userType,
                              bool* closed) = [](const std::string&, std::string*, std::string*, int16_t*, bool*) {
    return false;
  };
  void (*storeUserEvent)(int32_t mailboxNo, m4_slot_id slot, int16_t event) = [](int32_t, m4_slot_id, int16_t) {};
  // The two dates of a period text (accounting); blank dates without it.
  void (*periodDates)(const hstring& period, m4date* from, m4date* to) = nullptr;
};

inline UsersHooks gUsersHooks;
