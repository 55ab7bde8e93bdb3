// The sync glue the database operations call: where a register's records
// live, whether the synchronisation rules allow a write, the mixed-mode
// switch and new record identifiers.
//
// Where a register's records live follows the company maps of shared
// registers (records/m4shared.h). Stand-in until record synchronisation is
// built: every action is allowed. Mixed-mode synchronisation is on while
// background mail or order sync is (sync/y4autosync.h).
#pragma once

// The actions DbActionPossible is asked about are the write path's
// (kDbAction).
#include "records/m4history.h"

struct FileDesc2;
struct DataBaseVersionType;
struct m4_uuid_t;

// The company whose database holds the register's records for company:
// company itself for an ordinary register, the entry of the register's
// company map for a shared one, 0 for a register kept for all companies
// that has no map.
int ActualFileCompany(const FileDesc2* reg, int company);
// Whether the synchronisation rules allow the action; show: a refusal shows
// message 1758.
bool DbActionPossible(const FileDesc2* reg, int action, const void* stored, const void* image, bool show);
// Whether mixed-mode synchronisation is on (with flag: only when the
// current company is local).
bool MixedModeSync(bool flag);
// A new record identifier from the cryptographic random source.
void MakeUUID(DataBaseVersionType* v, m4_uuid_t* id);
