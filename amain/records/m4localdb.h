// The local database file as the database API sees it: where it lies,
// opening or creating it at start-up (rebuilding it from the newest text
// backup and the journal when asked), the one-shot maintenance runs of the
// command line, the set-up after the open, holds and flushes, and closing.
//
// States: closed --OpenLocalDB (found)--> open; closed --OpenLocalDB
// (missing, created)--> open and fresh (defaults pending, or rebuilt from a
// backup); closed --(incompatible version)--> closed (PostOpenLocalDB then
// quits); closed --(in use, not writable, any other status)--> program
// ends with the reason. open --M4CloseDB / ShutDownAndCloseDB--> closed.
// Invariant: gdefsp->localDBOpen is set exactly while the file is open and
// genginep->dbFileName names it.
//
// Every way out of a run that opened the file goes through M4CloseDB (or
// closes the engine itself), so the file's open flag is cleared and no
// committed change waits in the cache: a database left open is taken for
// an unclean shutdown at the next open. The one-shot runs check their
// register and key names before the file is opened: an unknown name ends
// the run with exit status 1 and the file as it was.
#pragma once

#include <cstdint>
#include <vector>

#include "base/hstring.h"

// The folder prefix from the first line of "DBPATH.TXT" in the working
// folder; out is left unchanged when the file cannot be read.
void GetDBPath(hstring& out);
// The database file name of the program type, after the folder prefix;
// the environment variable "DBNAME", when set and not empty, replaces it.
// While the sample database is in use: "SAMPLE.QDB" after the prefix.
void GetDBFileName(hstring& out);
// Prepares the database layer: the storage engine with its cache, the lock
// tables, the main thread's block-copy event. True.
bool InitM4DB();
// Opens the local database, creating it when it is missing (above).
void OpenLocalDB();
// The work after the open; quits the application when the database did
// not open (outside tool runs).
// At its end, once the local database is open, runs
// gRecordsHooks.afterLocalDBOpen (the window shell loads its opened-windows
// history).
void PostOpenLocalDB();
// Closes the local database when it is open: commits, clears the file's
// open flag and closes it; the thread's block cache is emptied.
void M4CloseDB();
// Stops background work, writes pending index heads and closes.
void ShutDownAndCloseDB();
// Deletes the database file (the one kept in the global record, else the
// one GetDBFileName names).
void DeleteLocalDB();
// Creates an empty database file; true (open and fresh) on success.
bool CreateDatabase(const hstring& name);
// A hold on the database and its release (the outermost release writes);
// nothing in a client company.
void m4_DBHold();
int m4_DBFlush();

// Result of the version check of an opened file.
enum class DBVersionCheck { kCurrent, kUpgraded, kNewer };
// Version 8532 is current; lower versions have their indexes rebuilt (the
// "KPIDefVc" indexes first up to 6013) and the header set to 8532; higher
// versions are newer than the program: the fatal stop (unless
// fatalOnNewer is false, which only reports it).
[[nodiscard]] DBVersionCheck CheckDatabaseVersion(int32_t version, bool fatalOnNewer = true);

// Sorts a[lo..hi] in place by compare (negative, 0, positive); the pivot is
// drawn at random.
void hqsort(std::vector<hstring>& a, int lo, int hi, int (*compare)(const hstring&, const hstring&));
int compare_element(const hstring& a, const hstring& b);

// Whether this run rebuilt the database from a text backup.
bool DatabaseRecreatedFromBackup();
// The text import of a named file under the import name "AutIn", the
// thread's report-cancel flag cleared first; false when it was not
// imported (records/m4defaults.cpp).
bool ReadNamedFile(const hstring& path, bool showWindow);
