// The entries of the database API that the start-up sequence and the
// native shell call, and the scripts' answer on a Skype connection (the
// program type itself: defs/d8progtype.h).
//
// Stand-ins until the records layer is built: a soft restart does nothing,
// and no logout hook runs.
#pragma once

#include "defs/d8progtype.h"  // the program type and the edition predicates

class hstring;

// The script routine "HasSkypeConnection"'s answer; false when the
// scripts do not define it.
bool HasSkypeConnection();
// Imports the file under the named import, locally also in a client
// company, clearing the thread's report-cancel flag first; false when it
// was not imported (records/m4defaults.cpp). Its callers move or delete
// an imported file, so while the import driver is a stand-in that reads
// nothing into the database the answer is always false.
bool ReadNamedFile2(const hstring& procedure, const hstring& path);
// Restarts without quitting: the client files fetched again, the scripts
// compiled again, the database reopened and the first company started
// (records/m4reopen.cpp).
void RestartApplicationSoftly();
// The logout hook for the user sign (records/m4loginhooks.cpp); false
// refuses the logout; true when there is no hook. flag: the value
// OpenLoginAfterLogoutValue gives while the hook runs.
bool OnLogoutAction(const char* sign, bool flag);

