// Checking a report-generator definition: the problems of the definition
// shown in a window, listed in a "Check Report" window when asked.
#pragma once

// Checks the definition window wn shows; list opens the list of problems;
// shift lists every row, failing or not. False when there was nothing to
// check.
bool CheckReport(int wn, bool list, bool shift);
