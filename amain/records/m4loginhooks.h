// The login and logout script hooks: "OnLogin" after a successful login
// (may refuse it), "OnLoginAfterMaster" once the main window is open,
// "OnLogout" when a user logs out or the program quits (may refuse it).
// Missing routines allow the login and the logout.
//
// Each routine runs inside a database hold (its writes reach the file
// together). The hold is released, the script stack left at its depth and
// the flags this file changes put back on every way out, also when the
// routine ends with a run-time error or its step budget.
#pragma once

#include <cstdint>

class dictionary;

// The records layer's part of a successful login of company (mode: its
// program mode, 3 client of a server, 4 live sync): the sync switches are
// read from the machine's and the login's settings; a live-sync company's
// registers and blocks join the automatic synchronisation and sync is
// asked for; the first login of a client of a server builds the
// user-defined registers (asked of the server) and the shared registers
// and blocks, and with mixed-mode sync sets live sync up without its
// registers; the limited-access flags are read again.
void LoginRecordsSetUp(int16_t company, int mode, bool firstLogin);

// The login hook; false refuses the login. languageReady false: the
// thread's language tables are rebuilt first. In a client company the
// change-log rules are built again.
bool OnLoginAction(bool languageReady);
// The same with the login's result dictionary: a user whose login asks
// for a new password ("change_password") is offered the password window
// first ("ChngePasswordWebClass" while the e-mail address awaits its
// validation, "email_validation_status" 2, and only after a login that
// succeeded remotely; else "ChngePasswordClass"), unless a family edition
// with a single user and without the "PRT" localisation, or a family
// edition's login that continues the user's session
// ("old_user_session_id" -4). After "OnLogin" ran the user interface is
// reloaded fully (gRecordsHooks.loginReload).
bool OnLoginAction(bool languageReady, const dictionary& login);
// Whether the password window of a login is open for a forced change
// (set by OnLoginAction; the window layer clears it).
bool ForcedPasswordChange();
void SetForcedPasswordChange(bool on);
// The hook after the main window opened; its result is not read.
void OnLoginAfterMasterAction();
// The value OnLogoutAction holds while it runs ("OpenLoginAfterLogout");
// false outside any call.
bool OpenLoginAfterLogoutValue();
// Runs a boolean routine by name with the sign argument (null: none)
// inside a hold: the routine's result, dflt when the routine is missing
// and false when its run failed.
bool RunBoolHook(const char* name, const char* sign, bool dflt);
