// Report-criteria windows and the commands of the report list: OK
// of the report list by its "OKmode", opening and presetting a
// criteria window, running a report to the screen or to a file, and
// two look-ups. Main thread only.
#pragma once

#include <cstdint>

// OK of a report list ("RsWClass"): the selected row resolved into its
// names; "OKmode" 1 opens the criteria window, 2 the definition
// window (message 1027 without one), 3 the print selection, 4 the page
// set-up.
void RsWOK(int wn);
// OK in report list lw on report `name`: true when it is a report-generator
// report whose definition was found (its criteria window opened when the
// list lists reports to run); the list's own handling is then skipped.
bool RsWOKRepGen(int lw, const char* name);
// Opens (or brings to the front) the criteria window of the class
// and presets its criteria record: "OKmode" 0, the medium, "JobDf",
// "Custf", "repname", "shortname", "critname"; the user's saved criteria
// (which never change "JobDf" and "Custf") or the class's defaults. The
// window number, 0 when nothing opened. "TRRClass" without a "TRForm"
// form opens "Trans2RClass" with "Trans2Rn".
int OpenRcW2(int medium, int jobdf, int custf, const char* specClass, const char* procName, const char* shortName);
// Runs the report of a report list (its "Media" set to 6 or 2 and OK) or
// of a criteria window (its record with "Media" 6 or 2) to the
// screen or to a file.
void DoRepToScreen(int wn);
// Opens the criteria window of the report-generator report of the
// code ("RepGenVc" by "Code"); nothing for an unknown code.
class hstring;
void RsWOpenReport2(const hstring& code);
// Sets the Documents window's medium ("Media") and marks it in the
// window's media menu.
void SelDsWMedia(int wn, int medium);
void DoRepToFile(int wn);
// The procedure name registered for a criteria class (any module
// and level), in out (41 bytes); empty when none.
void GetRcWRepname(const char* specClass, char* out);
// The current user's access level of a register from its registration;
// 0 when it has none.
int CheckAccess(const char* registerName);
// The remove command of a report list: the selected user-defined report
// ("RepDefBlock" rows of its short name, its "UserDefRepVc" record with
// the column and line records filed under it) is deleted and the list
// refilled; any other row changes nothing but the refresh.
void RsWDel(int wn);
// OK of "RepDefClass" (record "RepDefVc"): a short name and a procedure
// name are needed (messages 1058, 1962) and the short name must be new
// (1545); the definition becomes the last row of "RepDefBlock" and
// RepDefUpdate runs.
void RepDefOK(int wn);
// Reloads the report list, refills the open report lists with "Custf" 2
// and closes wn.
void RepDefUpdate(int wn);
// Starts an import by name: nothing but message 1553 while locks are
// held; "FullyAutIn" opens the import-file window, "DirIn" runs it
// modally on the folder and closes it; any other name asks for a file and
// imports it, then the open lists are refreshed.
void SelectImport(const char* importName, int medium, const char* folder);
