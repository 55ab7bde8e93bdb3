// The report generator's criteria window. The generator's window
// builder is not here yet: an opening is noted by the definition's code
// (one at a time, as the window itself allows) and the variable pool
// handed in is released. Main thread only.
#pragma once

#include <string>
#include <vector>

struct FileDesc2;

// Opens the criteria window of the "RepGenVc" definition image;
// pool (owned by the call, released on every path; null: a new empty
// pool) holds the report's variables, set up from the definition when
// setupVariables is true.
void OpenRepGenSpecWindow(FileDesc2* reg, const void* definition, void* pool, bool setupVariables);
// The codes of the definitions whose window was opened, oldest first; and
// forgetting them.
const std::vector<std::string>& RepGenSpecWindowsOpened();
void ClearRepGenSpecWindowsOpened();
