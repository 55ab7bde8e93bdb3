// Register hooks and field actions: the script routines a register binds
// by name (its name followed by the hook name) and its native field-action
// and client-check functions, called at fixed points of every write.
//
// Binding (CheckThatFideIsOpen) happens once per register, on the first
// operation that needs it, under the register's own mutex; `opened` is set
// last (release), so a thread that sees it set sees every slot filled.
// SetAllFideToClosed makes the next use bind again.
//
// A hook slot holds either a native routine registered under the routine's
// name (RegisterNativeHook: tests and built-in stand-ins) or the loaded
// objects' routine of that name. An empty slot returns the caller's
// default without running anything.
//
// The record-check context, the client-hook flag and the last check error
// belong to the calling thread: checks on other threads never see them.
#pragma once

#include <cstdint>

#include "defs/d8dict.h"

// Hook numbers: the index of each hook name in the table (frozen order).
enum kRegisterHook : int {
  kHookRecordCheck = 0,
  kHookRecordDefaults,
  kHookRecordDuplicate,
  kHookRecordInIndex,
  kHookRecordImport,
  kHookRecordImportTest,
  kHookRecordImportAfter,
  kHookRecordRemove,
  kHookRecordRemoveAfter,
  kHookRecordRemoveTest,
  kHookRecordReset,
  kHookRecordSave,
  kHookRecordSaveAfter,
  kHookRecordSaveClient,
  kHookRecordUpdate,
  kHookRecordUpdateAfter,
  kHookRecordUpdateClient,
  kHookRecordInvalidateTest,
  kHookRecordProtectFields,
  kHookRecordShouldBeSynchronised,
  kHookRecordSync,
  kHookRecordSyncAfter,
  kHookRecordDefaultsClient,
  kHookRecordDuplicateClient,
  kHookRecordCheckClient,
  kHookRecordRemoveClient,
  kHookRecordSyncClient,
  kHookRecordSyncClientAfter,
  kHookRecordSyncServer,
  kHookRecordSyncServerAfter,
  kHookRecordAutoresolveConflict,
  kHookRecordSyncProtectFields,
  kHookRecordShouldBeSynchronisedInitially,
  kHookCount
};
// The hook's name ("RecordCheck", ...).
const char* HookName(int hook);

// A native routine standing in for a script hook: the two records (null for
// "none"), the integers a and b, and the extra integer (the window number
// of the client-side hooks; -1 otherwise). Returns the routine's result.
// "RecordInIndex" gets the record copy as first and the index name (a C
// string) as second.
using NativeHookFn = int (*)(FileDesc2* reg, void* first, void* second, int a, int b, int extra);
// Registers (or with null removes) a native routine under the routine name
// (register name and hook name, any case). Takes effect at the next bind.
void RegisterNativeHook(const char* routineName, NativeHookFn fn);
void ClearNativeHooks();

// A field-action function: the register, the code and five arguments
// (unused ones null); window is the window number of the client check.
using FAFunction = void (*)(FileDesc2* reg, int code, void* a1, void* a2, void* a3, void* a4, void* a5,
                            int window);

// Field-action codes.
enum kFieldAction : int {
  kFANew = 0,
  kFADuplicate = 1,
  kFASave = 2,
  kFASaveClient = 4,
  kFAImport = 5,
  kFAStore2 = 6,
  kFAUpdate = 7,
  kFAUpdateClient = 9,
  kFARemove = 10,
  kFAWCheck = 11,
  kFARemoveTest = 12,
  kFAProtectFields = 13,
  kFAReset = 14,
  kFARemoveAfter = 16,
  kFAImportTest = 17,
  kFAInvalidateTest = 18,
  kFARemoveClient = 19,
  kFAWCheckClient = 21,
};

// Binds the register's hooks once.
void CheckThatFideIsOpen(FileDesc2* reg);
// Marks every register unbound.
void SetAllFideToClosed();

// Runs one hook (the register must be bound): the default when the slot
// is empty.
int32_t CallQslFAFunc(FileDesc2* reg, int hook, void* first, void* second, int a, int b, int def, int extra,
                      bool passExtra);
int32_t CallQslFAFunc(FileDesc2* reg, int hook, void* first, void* second, int a, int b, int def);
// Whether the bound register has the hook (a native or a script routine).
bool RegisterHasHook(FileDesc2* reg, int hook);
// "RecordInIndex": the record (stored order) copied and turned to host
// order, with the index name.
int32_t CallQslFASpecFunc(FileDesc2* reg, int hook, const void* record, const char* text, int def);
// Calls the field-action function (the register must be bound); always 1.
int CallFAFunc(FileDesc2* reg, int code, void* a1, void* a2, void* a3, void* a4, void* a5);

int32_t FnOnNew(FileDesc2* reg, void* record);
void FnOnSave(FileDesc2* reg, void* record);
void FnOnSave2(FileDesc2* reg, void* record, int32_t recid);
void FnOnImport(FileDesc2* reg, void* record);
bool FnOnImportTest(FileDesc2* reg, void* record);
void FnOnStore2(FileDesc2* reg, void* record, int32_t recid);
bool FnOnRemovTest(FileDesc2* reg, void* record, unsigned char flag);
void FnOnInvalidateTest(FileDesc2* reg, void* record, unsigned char* verdict);
void FnResetOK(FileDesc2* reg, void* record);
void CopyProtectedFields(FileDesc2* reg, void* first, void* second);
void SyncCopyProtectedFields(FileDesc2* reg, void* first, void* second);
// The window check (state 1 new, 2 changed); 0 accepts.
int16_t FnOnWCheck(FileDesc2* reg, void* newRec, void* oldRec, int16_t state, unsigned char check);
// The client check of a window write; 0 accepts.
int16_t FnOnWCheckClient(int window, FileDesc2* reg, void* newRec, void* oldRec, int16_t state,
                         unsigned char check);
int32_t FnTransDateoff(FileDesc2* reg);
// Whether the record (stored order) belongs in the subset index: the
// register's "RecordInIndex" hook (yes when it has none). The storage
// engine asks through AppRecordInIndex (records/m4subset.h).
bool RecordInIndexHook(FileDesc2* reg, const char* indexName, const void* record);

// ---- The calling thread's check state ----

struct RecordCheckContext {
  FileDesc2* reg = nullptr;    // the register being checked
  void* record = nullptr;      // the record being checked
  int32_t errorNumber = -1;    // first field error reported, -1 none
};
RecordCheckContext& ThreadCheckContext();
// The check error number of the last refused check (-1 none).
int32_t& ThreadLastCheckError();
// The row number the first error of that check named (-1 none or no row).
int32_t& ThreadLastCheckErrorRow();
// 1 while the client check and the user-side hooks after a window write run.
int& ThreadClientHookFlag();
