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
// True when a text backup was running when the program last stopped.
bool BackupFailed();
// The database file's name as given to open or create, zero-terminated.
void GetDatabaseFileName(char out[256]);
inline int OsNumber() { return 2; }
