// The sync rules the database operations and windows ask: whether a write
// to a synchronised register is allowed in the current mode, the
// mixed-mode switch, and the server's test that sync is configured.
//
// Where a register's records live (ActualFileCompany) follows the company
// maps of shared registers (records/m4shared.h); new record identifiers
// (MakeUUID) are the records layer's (records/m4syncrules.h: 20 bytes from
// the cryptographic random source), which asks the rules below through its
// hook table (records/m4rechooks.h), filled by InitSyncSeams. The block
// rule (IsReadOnlyBlock) is the records layer's own (records/m4dbseams.h).
//
// Write rule of a record action (kDbAction; 3 asks whether a window may
// edit), in this order: the archived state allows all; a register not
// marked synchronised allows all; the sync machinery (the syncing flag)
// may write; a register synchronised from the server only (direction 1)
// is read-only in a live-sync company (mode 4); in mixed mode on a local
// company, "MailVc" may be inserted, updated or edited only while its
// "ServerSequence" is 0 and never deleted or imported, and "ConfAccVc",
// "ConfVc", "GlobalUserVc", "AccessVc" and "UserVc" are read-only. A
// refusal shown (show) is message 1758.
#pragma once

#include "records/m4history.h"
#include "records/m4shared.h"
#include "records/m4syncrules.h"

struct FileDesc2;

// The field of "ModuleBlock" that switches the export of sequence numbers.
constexpr const char* kExportSequenceField = "ExportSeqNr";

// Whether the synchronisation rules allow the action on the record (stored:
// the stored image, image: the one to be written; either may be null).
bool DbActionPossible(const FileDesc2* reg, int action, const void* stored, const void* image, bool show);
// Whether mixed-mode synchronisation is on (background mail or order sync);
// with flag, only while the current company is local (mode 0).
bool MixedModeSync(bool flag);
// Whether sync is configured on this server: the export of sequence numbers
// of "ModuleBlock" is on and "Activate" of "SyncOptionBlock" is not 0. With
// log, each failing condition logs its line ("Export of sequence numbers
// is off", "Sync is not activated").
bool CheckSyncProperlyConfiguredOnServer(bool log);
