// The record-level hooks of the write path: the change log (record
// history), the UUID history and the field trace, called after every
// insert, update and delete of a record.
//
// The change log follows each register's rules (records/m4dblog.h, from
// "RHistSetBlock"): kinds 2, 4 and 6 keep the record image, 5 and 6 log an
// update only when a watched field changed, 3 to 6 only with a user
// logged in, 0 turns the plain rules of the register off. A condition
// compares numbers, dates and times by value and other fields by their
// display text. Entries go to "RHistVc", UUIDs of deleted records of
// synchronised registers to "UUIDHistoryVc" (kept 30 days); a register or
// field that is not declared is skipped. Nothing is logged while the
// journal is applied. A history record that cannot be stored is logged.
#pragma once

#include <cstdint>
#include <string>

#include "engine/d4format.h"
#include "engine/d4hooks.h"

struct FileDesc2;
class record;

// The write path's actions (kDbAction): engine/d4hooks.h.

// The change-log hook: images in stored byte order; old is null for inserts
// and deletes.
void LogDBAction(int16_t company, FileDesc2* fd, void* oldImage, void* newImage, kDbAction action);
// The UUID-history hook (old equals new for inserts and deletes).
void LogUUIDAction(record& oldRec, record& newRec, m4sequence seq, int op);
// The field trace, only for registers with the trace flag.
void TraceRecord(int company, record& oldRec, record& newRec, m4sequence seq, int op);

// Writes one "RHistVc" entry for the record: date, time, user, action,
// the record's identifier in the company and, with withImage, its packed
// image; a register keyed by "SerNr" numbers its entries, each the one
// after the last. False (logged) when it could not be stored.
bool Do_LogRecordHistory(const record& rec, int company, const std::string& user, int action, bool withImage);
// One slice of the UUID-history clean-up (1 s while a client is logged
// in, else 4 s): removes records dated 30 days ago or earlier, oldest
// first. The records removed.
int CleanUUIDHistory();

// A seam for tests: sees every hook call of the write path by its name
// ("LogDBAction", "LogUUIDAction", "TraceRecord", "RunDataObservers"), with
// the register and the action.
using D4WriteHookSpy = void (*)(const char* hook, FileDesc2* fd, int action);
void D4SetWriteHookSpy(D4WriteHookSpy spy);
// Calls the spy when one is set.
void D4WriteHookCalled(const char* hook, FileDesc2* fd, int action);
