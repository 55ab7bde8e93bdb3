// The record-level hooks of the write path: the change log (record
// history), the UUID history and the field trace, called after every
// insert, update and delete of a record.
//
// Stand-in until record history is built: the hooks log nothing; a test
// hook sees each call.
#pragma once

#include <cstdint>

#include "engine/d4format.h"

struct FileDesc2;
class record;

// Actions of the write path, also what the synchronisation rules are asked
// about (sync/y4syncglue.h: kDbImport, an import's write).
enum kDbAction : int { kDbInsert = 0, kDbUpdate = 1, kDbDelete = 2, kDbImport = 4 };

// The change-log hook: images in stored byte order; old is null for inserts
// and deletes.
void LogDBAction(int16_t company, FileDesc2* fd, void* oldImage, void* newImage, kDbAction action);
// The UUID-history hook (old equals new for inserts and deletes).
void LogUUIDAction(record& oldRec, record& newRec, m4sequence seq, int op);
// The field trace, only for registers with the trace flag.
void TraceRecord(int company, record& oldRec, record& newRec, m4sequence seq, int op);

// A seam for tests: sees every hook call of the write path by its name
// ("LogDBAction", "LogUUIDAction", "TraceRecord", "RunDataObservers"), with
// the register and the action.
using D4WriteHookSpy = void (*)(const char* hook, FileDesc2* fd, int action);
void D4SetWriteHookSpy(D4WriteHookSpy spy);
// Calls the spy when one is set.
void D4WriteHookCalled(const char* hook, FileDesc2* fd, int action);
