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
// opened.
int OpenRecidStrWindow(const hstring& id);
// Opens the archive of conference `conference` from window wn. Least
// form until the archive windows are built: records the call.
void OpenConfArchive(int wn, int32_t conference);
const std::vector<std::string>& ConfArchiveCalls();
void ClearConfArchiveCalls();
