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
// Opens whatever a record-id string names, by its register. Every register
// opens its record's window (OpenRecidStrWindow with the calling window and
// 0) until the navigation-link, attachment, archive and web-link openers
// exist; the flags and the two trailing arguments are for those.
int OpenRecidStrWindow2(int wn, const hstring& id, int flags, bool front, void* a, void* b);
// Opens the archive of conference `conference` from window wn. Least
// form until the archive windows are built: records the call.
void OpenConfArchive(int wn, int32_t conference);
const std::vector<std::string>& ConfArchiveCalls();
void ClearConfArchiveCalls();
