// The "QSL Errors" report: the compile errors of a normal compilation as a
// screen report (medium 6) of the thread that compiles. The first message
// of a unit starts the job ("Compiling failed 1", "File:" and the source
// name), every error on a new line adds an empty line, "Error in line:"
// with the number and the source line, every message its text; the end of
// the unit ends the job, which shows the window on the desktop. Where no
// window can open (a thread other than the main one, a run without a
// display) the job writes to no window and ends as any screen report
// does there; the log keeps the listing in every run.
#pragma once

// Registers the report as the compiler's error listing (compiler/q4diag).
void InstallCompileErrorReport();
