// The "QSL Errors" report: the compile errors of a normal compilation as a
// screen report (medium 6, style 15 rows, second items at position 70).
// The first message of a unit starts the job with "Compiling failed 1" and
// "File:" with the source name; every error on a new line adds an empty
// line, "Error in line:" with the number and the source line; every
// message adds its text; the end of the unit ends the job, which shows
// the window.
//
// Where it runs: on the desktop's main thread the job writes into a report
// window; a compilation serving a client's request keeps it in the log (the
// request's answer says the compilation failed). A listing no
// window took (while the objects are rebuilt the report window's
// definition is not loaded), or one made on another thread of the desktop,
// is shown once more from the main thread's run loop. Without a display
// (a server, an unattended role) no job starts, and neither does one while
// a report of the same thread runs: the log keeps the listing in every run.
#pragma once

// Registers the report as the compiler's error listing (compiler/q4diag).
void InstallCompileErrorReport();
