// Free and total space of a file system in 64 bits.
#pragma once

#include <cstdint>

class hstring;

// The space available to this user and the total size of the file system
// that holds path, in KiB; false (both 0) when it cannot be asked.
bool GetDiskSpace64(const hstring& path, uint64_t* availableKiB, uint64_t* totalKiB);
