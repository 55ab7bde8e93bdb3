// Index maintenance: emptying one index, dropping every index or every
// record of a register in a company, and rebuilding indexes from the
// records. Main thread, master version, each operation under one hold.
//
// Emptied indexes keep their heads and their names in the index of
// indexes: an emptied index is empty, not removed.
//
// A rebuild first gathers every record of the register and company, then
// empties the indexes and enters each record again:
//   - a register that keeps its records in segments: every record segment
//     of the segment tree with the register's name and the company, so no
//     index (a subset key, a filtered key, a damaged index) decides what
//     survives;
//   - a simple register (records live only in their index entries): the
//     record images read from every ordinary index of the register, kept
//     in memory while the indexes are emptied.
#pragma once

#include <cstdint>

struct DataBaseVersionType;
struct FileDesc2;
struct KeyDesc;

// Empties one index (full index name, length-byte): gives back all its
// nodes and gives it a new empty root. Nothing when the head does not
// exist, or when no new root can be stored (the index is left as it was).
void D4DeleteIndex(DataBaseVersionType* v, const unsigned char* fullName, KeyDesc* kd, int company);
// The drops and rebuilds below write the database and so run on the main
// thread only: on any other they do nothing but log the refusal
// (MayWriteLocalDB, records/m4dbwrite.h).
//
// Empties every index of the register in the company (names beginning
// with "company:REGISTER:").
void DropAllIndices(FileDesc2* fd, int company);
// Gives back the register's record segments of the company and empties its
// indexes there.
void DropAllRecordsOfRegisterInCompany(FileDesc2* fd, int company);
// The same for every company of the register's scope.
void DropAllRecords(FileDesc2* fd);
// The same for every register whose data for the company is kept in it,
// with the thread switched to that company meanwhile.
void DropAllRecordsInCompany(int company);
// Rebuilds every index of the register in the company. keyName (C text)
// is accepted for callers that name the key to walk; the records are
// gathered as above whatever it names.
void RebuildAllIndicesInCompany(FileDesc2* fd, int company, const char* keyName);
// The same for every company of the register's scope.
void RebuildAllIndices(FileDesc2* fd, const char* keyName);
// Adds the entries of every record of the register and company to the
// key's index (kind 0 and 1 keys; the others get nothing).
void D4BuildIndex(int32_t version, DataBaseVersionType* v, FileDesc2* fd, KeyDesc* kd, int company);
// Rebuilds, for every register and company, the indexes of the keys
// defined after the given program version (and at most the current one).
void RebuildIndices(int32_t fromVersion);

// The companies of a register's scope: 1..NumberOfCompanies() for a
// register kept per company, else only company 0.
int D4ScopeFirstCompany(const FileDesc2* fd);
int D4ScopeLastCompany(const FileDesc2* fd);
