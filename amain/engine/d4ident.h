// The identity of a database at its place: a 16-byte ID (an MD5 digest of
// the server settings, the machine and the program folder, mixed with a
// random number) kept in the header, renewed when a copy is opened on
// another machine or in another folder; and the during-backup mark.
#pragma once

#include <cstdint>

// Checks the stored ID and renews it (with a new random number, written at
// once) when it no longer matches this place.
void SetupDatabaseID();
// The ID for the random number x.
void MakeDatabaseID(uint32_t x, uint8_t out[16]);
// The ID as 32 upper-case hex digits and a zero byte.
void GetDatabaseID(char out[33]);
// Main thread only: stores the during-backup flag and writes the header.
void SetDuringBackup(int32_t flag);
// The during-backup flag asked for by a backup that runs on another
// thread: written at once on the main thread; from another thread it is
// handed to the main thread, which writes it at its next pass of the run
// loop, or when the database closes before that (a run that quits once its
// worker's backup has ended). The last flag asked for is the one written.
// Nothing while no database is open.
void AskDuringBackup(int32_t flag);
// Writes a flag handed over and not yet written (main thread).
void WriteAskedDuringBackup();
// True when a text backup was running when the program last stopped.
bool BackupFailed();
// The database file's name as given to open or create, zero-terminated.
void GetDatabaseFileName(char out[256]);
inline int OsNumber() { return 2; }
