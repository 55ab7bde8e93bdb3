// The open steps of the local database shared by m4localdb.cpp and
// m4localdb_runs.cpp.
#pragma once

class hstring;
struct m4cmdline;

// Ends the run (exit status 1, the reason logged) when a one-shot run names
// a register or key that is not defined; called before the file is opened,
// so the file stays as it was.
void CheckOneShotNames(const m4cmdline& cmd);
// Rebuilds a newly created database from the newest text backup and the
// journal. A failed rebuild keeps the backup's name, moves the half-built
// file aside and ends the run with exit status 1.
void RebuildFromBackupAndJournal(const hstring& dbName);
// The steps after a successful open: the thread's block cache, the shared
// registers and blocks, the index rebuild, the version check, the one-shot
// runs (each ends the program) and the machine's blocks.
void StepsAfterOpen(const m4cmdline& cmd);
