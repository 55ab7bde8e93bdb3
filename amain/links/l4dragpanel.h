// Records dropped from one record list onto another.
#pragma once

#include <cstdint>
#include <vector>

class hstring;
struct FileDesc2;
struct m4area;
struct record_window_data;

// Reads each id in the source register; the result is the found flag of
// the last id read (false for an empty list). Copying the records of drop
// kind 0 into the target register comes with record-list actions: no
// record is written here yet.
bool Do_WASpecMenu(FileDesc2* source, FileDesc2* target, const std::vector<int32_t>& ids, int32_t dropKind);
