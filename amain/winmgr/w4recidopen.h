// Opening the record an identifier string names in its record window, and
// the conference archive. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class hstring;

// Reads the record the id (hstring form) names, in its company, and opens
// it in the register's record window (a new window); the window number, 0
// when the id names no register here, no such record exists or nothing
// opened. The calling window wn and the value for the opener are accepted
// for the callers' forms; the window opens without a mother.
int OpenRecidStrWindow(int wn, const hstring& id, int value);
// Opens whatever a record-id string names, by its register: a navigation
// link its register, report, import or window (with windowClass and
// reportName given, those instead of the stored link's); an attachment
// its file (copied out and opened, whatever open says: no dialog asks where
// to keep it) or, a saved report, the report; an
// archive folder its archive; a web link its page; any other record its
// record window (OpenRecidStrWindow). Imports start only for a user whose
// access allows that import. The window opened, 0 when none.
int OpenRecidStrWindow2(int wn, const hstring& id, int unused, bool open, const char* reportName,
                        const char* windowClass);
class record;
struct FileDesc2;
// Opens the register's record window on the record given (record state 0,
// the user's access to the register checked), in the company given: a
// register served per company by a server is opened in that company and
// the thread switched back afterwards. The window opened, else 0.
int OpenOldRecord2(int wn, FileDesc2* reg, void* image, int company);
// Runs the record-history report ("RHistRn", to the screen) of the record
// window's record; a beep for a class without attachments.
void OpenHistory(int wn);
// A web link ("WebNavLinkVc"): "OpenType" 0 opens "WebPageClass" on its
// "URL" (at most 255 bytes), 1 hands the URL to the browser; only http,
// https and mailto addresses open. The window opened, else 0.
int OpenWebLink(const record& link);
// The openers of other subsystems not built yet record their calls here
// ("repgen description", "import name", "rcw class description media
// jobdf custf comment").
const std::vector<std::string>& RecidOpenerCalls();
void ClearRecidOpenerCalls();
// Opens the archive of conference `conference` (no mother; wn is not used).
// Each call is also recorded ("wn conference") for the callers' tests.
void OpenConfArchive(int wn, int32_t conference);
const std::vector<std::string>& ConfArchiveCalls();
void ClearConfArchiveCalls();
