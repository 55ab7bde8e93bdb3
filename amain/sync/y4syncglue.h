// The sync glue the database operations call: where a register's records
// live, whether the synchronisation rules allow a write, the mixed-mode
// switch and new record identifiers.
//
// Where a register's records live (ActualFileCompany) follows the company
// maps of shared registers (records/m4shared.h); new record identifiers
// (MakeUUID) are the records layer's (records/m4syncrules.h), which asks
// the two rules below through its hook table (records/m4rechooks.h),
// filled by InitSyncSeams. Stand-in
// until record synchronisation is built: every action is allowed.
// Mixed-mode synchronisation is on while background mail or order sync is
// (sync/y4autosync.h).
#pragma once

// The actions DbActionPossible is asked about are the write path's
// (kDbAction).
#include "records/m4history.h"
#include "records/m4shared.h"
#include "records/m4syncrules.h"

struct FileDesc2;
// Whether the synchronisation rules allow the action; show: a refusal shows
// message 1758.
bool DbActionPossible(const FileDesc2* reg, int action, const void* stored, const void* image, bool show);
// Whether mixed-mode synchronisation is on (with flag: only when the
// current company is local).
bool MixedModeSync(bool flag);
