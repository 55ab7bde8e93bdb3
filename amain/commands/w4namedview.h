// Named views: opening a window by its class name with the per-class
// rules (class override, subsets from the record or a script, an HTML
// body read in advance, forced reuse, the first focus, replacing a
// window), the openers with an access check, and the module and role
// switch. The plain forms are declared in commands/w4shell.h.
#pragma once

#include <cstdint>

struct FileDesc2;

// Opens a view of the register's class only when the current user's
// access level of the register allows it (levels below 5, and 9), and
// stores the level in the window. 0 when refused or nothing opened.
int OpenAndSetAccess(const char* registerName, const char* windowClass, void* record, int16_t mode, int16_t mother,
                     int recordState);
// Reads the record with the id and opens it as OpenAndSetAccess does (a
// new window); 0 when no record has the id.
int OpenAndSetRecidAccess(const char* registerName, const char* windowClass, int32_t recid);

// The module and role switch of the module list and the module menu.
void SelectModule(const char* code);
// Opens (or brings up) the module window "ModWClass"; only with a current
// module or company, a logged-in user and an open database. The window
// number, 0 when nothing opened.
int OpenModW(int wn);
void SelectRole(const char* code, const char* windowClass);
void SetModule(const char* code, const char* previous, bool closeAll, bool secondStatus, bool keepSelection = false);
void SelectAppModule(const char* code, const char* previous, bool closeAll, bool secondStatus);
// Whether the user's CRM use is limited ("CRMLimitsBlock" names the
// session's mailbox, SetCRMLimits): then message 20929 is shown and the
// answer is true.
bool CRMIsLimited();
// The current role code ("" none); the current module is CurrentModule
// (winmgr/w4company.h).
const char* CurrentRoleCode();

// The pending HTML body of the opening under way: none, the marker that
// one is being read, or an owned text. Exposed for the window manager's
// open, which copies an owned text into the new window.
enum class PendingHtmlState { kNone, kMarker, kOwned };
PendingHtmlState PendingHtml();
