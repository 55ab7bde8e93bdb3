// The storage engine's part of a thread: its own descriptor of the
// database file, its sector cache and the database version it reads
// (D4Thread()), made and released through the thread hooks of
// base/m4thread.h that InstallEngineThreadHooks registers.
#pragma once

struct DataBaseVersionType;
struct DiskCache;

// Registers the engine's per-thread items with base/m4thread.h: made in
// InitThisThread (an invalid descriptor, no version, a disk-cache record
// on a database thread), released in UnInitThisThread. At start-up, before
// InitThreads.
void InstallEngineThreadHooks();

// Makes the calling thread a working database thread: its own descriptor
// of the database file and a thread cache of 200,000 bytes.
void SetupDBThread();
// Gives a thread other than the main one its own view of the open database
// the first time it reads one (a settings block, a record): its own
// descriptor and cache as SetupDBThread gives them and, unless a job has
// set one, a version copied from the committed one and kept current with
// it at each read; the sectors that version reaches stay out of reuse
// until it moves on or the thread ends. Every thread that reads may so
// read, whatever it was started as. False when no database is open.
bool OpenThreadDatabaseView();
// The thread waits for its next work: its own view lets go of the state it
// read, so that a thread idle for long keeps no freed sectors from reuse.
// Its next read takes up the last committed state (the same one, uncopied,
// when nothing was committed meanwhile). Nothing on the main thread.
void D4ThreadLeaveView();
// On a thread other than the main one: when the database file was opened
// again since the thread opened its descriptor (another file, or the file
// put back by a restore), reopens the descriptor and empties the thread's
// cache, so that its reads are of the file in use.
void D4ThreadFollowFile();

// Whether the thread's version and the main one agree on the header field
// that changes with every committed write: then the thread's copy is
// still current.
bool D4VersionIsCurrent(const DataBaseVersionType* dv, const DataBaseVersionType* main);

// The thread's database version, descriptor and sector cache.
void SetThreadDV(DataBaseVersionType* dv);
DataBaseVersionType* GetThreadDV();
void SetThreadDBFD(int fd);
int GetThreadDBFD();
DiskCache* GetThreadDiskCache();
