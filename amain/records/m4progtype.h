// The installation's program type (its edition) and the entries of the
// database API that the start-up sequence and the native shell call.
//
// Stand-ins until the records layer is built: nothing is imported by a
// named procedure yet, a soft restart does nothing, and no logout hook
// runs.
#pragma once

class hstring;

// The installation's program type (edition), 75 while unset.
int ProgramType();
// True for the tool product (program type 35) or in a tool run.
bool IsToolProduct();
// True for the bookkeeping editions (program types 20 to 27).
bool IsQuilo();
// Imports the file with the named import procedure, clearing the thread's
// report-cancel flag first; false when it was not imported (always, until
// the importer exists).
bool ReadNamedFile2(const hstring& procedure, const hstring& path);
// Restarts without quitting (with the database layer).
void RestartApplicationSoftly();
// The logout hook for the user sign (records/m4loginhooks.cpp); false
// refuses the logout; true when there is no hook. flag: the value
// OpenLoginAfterLogoutValue gives while the hook runs.
bool OnLogoutAction(const char* sign, bool flag);
