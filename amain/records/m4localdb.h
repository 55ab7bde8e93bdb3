// The local database file as the database API sees it: where it lies,
// opening or creating it at start-up and closing it.
//
// States: closed --OpenLocalDB (found)--> open; closed --OpenLocalDB
// (missing, created)--> open and fresh; closed --(incompatible
// version)--> closed (PostOpenLocalDB then quits); closed --(in use or not
// writable)--> program ends. open --M4CloseDB--> closed.
// Invariant: ggp->localDBOpen is set exactly while the file is open and
// ggp->dbFileName names it.
//
// Every way out of a run that opened the file goes through M4CloseDB, so
// the file's open flag is cleared and no committed change waits in the
// cache: a database left open is taken for an unclean shutdown at the next
// open.
#pragma once

class hstring;

// The folder prefix from the first line of "DBPATH.TXT" in the working
// folder; out is left unchanged when the file cannot be read.
void GetDBPath(hstring& out);
// The database file name of the program type, after the folder prefix;
// the environment variable "DBNAME", when set and not empty, replaces it.
void GetDBFileName(hstring& out);
// Prepares the database layer: the storage engine with its cache. True.
bool InitM4DB();
// Opens the local database, creating it when it is missing (above).
void OpenLocalDB();
// The work after the open; quits the application when the database did
// not open (outside tool runs).
void PostOpenLocalDB();
// Closes the local database when it is open: commits, clears the file's
// open flag and closes it.
void M4CloseDB();
