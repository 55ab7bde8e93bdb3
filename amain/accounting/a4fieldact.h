// The field-action functions of registers, the serial-number check and
// the duplicate tests of inserts and updates.
//
// Stand-in until the accounting helpers are built: only the user-defined
// register definitions and applications have field-action functions of
// their own (records/m4regdefs.h; FAFunc gives null for others), faAutosync keeps
// the identifier and sync fields of synchronised registers, the
// serial-number check passes and the duplicate tests look for a record
// with the same main key.
#pragma once

#include <cstdint>

#include "records/m4hooks.h"

// The field-action function of a register name; null when it has none.
FAFunction FAFunc(const char* registerName);
// What the style records' field action ("StyleVc", an update) runs to
// empty the report windows' style cache; registered by the cache's owner.
void SetStyleCacheClearer(void (*clear)());
// The field actions of synchronised registers: codes 0 and 1 blank "UUID",
// "SyncFlags" and "ServerSequence"; 2 and 7 give a record without one a
// "UUID" and set bit 0 of "SyncFlags"; 5, 11 and 17 give it a "UUID"; 13
// copies "SyncFlags" and "ServerSequence" from the first record to the
// second. Codes 0 and 1 set the auto-numbered fields to -1; 2, 5, 7, 11
// and 17 number those still at -1.
void faAutosync(FileDesc2* reg, int code, void* a1, void* a2, void* a3, void* a4, void* a5, int window);
// Does nothing.
void faOnWCheck(FileDesc2* reg, int code, void* a1, void* a2, void* a3, void* a4, void* a5, int window);
// The client check of a window write: accepts.
void faOnWCheckClient(FileDesc2* reg, int code, void* a1, void* a2, void* a3, void* a4, void* a5, int window);
// *duplicate: a record with the image's main key exists.
void FnOnDupTest(FileDesc2* reg, void* image, bool* duplicate);
// *duplicate set when a record with the image's main key exists under
// another record id; left as it was otherwise.
void FnOnDupTest2(FileDesc2* reg, void* image, int32_t recid, bool* duplicate);
