// Housekeeping around the open database: the register of database events
// ("DBLogVc"), the free disk space and database size (measured here or
// asked from the server, request 54), the empty poll of a client (requests
// 39 and 71), and two settings blocks turned into register flags: the
// change-log rules ("RHistSetBlock") and the limited-access list
// ("LimitedAccessBlock").
//
// Event numbers (frozen: stored in "EventType"): 0 program started, 1
// database opened, 3 export or backup started, 4 ended, 5 import started,
// 6 ended, 7 database closed, 8 program ended.
#pragma once

#include <cstdint>

#include "base/hstring.h"

struct FileDesc2;

enum kDBEvent : int {
  kDBEventStarted = 0,
  kDBEventOpened = 1,
  kDBEventExportStarted = 3,
  kDBEventExportEnded = 4,
  kDBEventImportStarted = 5,
  kDBEventImportEnded = 6,
  kDBEventClosed = 7,
  kDBEventEnded = 8,
};

// The database-events switch: while off, no event is stored.
void SetDBEventsOn(bool on);
bool DBEventsOn();
// Reads the switch from "DBLogBlock" ("DBEvents" 1 turns it on; never in a
// clone).
void ReadDBEventsSwitch();
// Stores one event with the database size and free disk space measured
// now; extraSize -1 and an empty text when there are none. text: a
// length-byte string or null; the hstring form is cut to 255 bytes.
void DoDBEventLog(int type, int32_t extraSize, const unsigned char* text);
void DoDBEventLog(int type, int32_t extraSize, const hstring& text);
// The daily close and reopen of the database file (events 7 and 1); the
// database-open flag follows. The reopen answers false (logged) when the
// file cannot be opened again: the database stays closed.
void TimedCloseDB();
bool TimedOpenDB();

// Kilobytes from bytes, at most 2^31 - 1 (request 54 carries int32).
int32_t KiloBytesSaturated(uint64_t bytes);
// Free space of the database's volume and the database size, both in
// kilobytes, measured into the process-wide values; the database size.
int32_t Do_SetFreeDiskSpace();
// The same locally, or in a client company asked from the server (request
// 54); without a server connection the values stay.
void SetFreeDiskSpace();
int32_t FreeDiskSpace();
int32_t DatabaseSizeKB();
// The empty poll: request 39 when waitForReply, else 71; whether it was
// sent (and answered, when waited for).
bool Send_ClientPoll(bool waitForReply);

// A change-log rule, the form the record history reads.
struct LogRule {
  int32_t conditionField = -1;  // field number; -1 no condition
  int32_t condition = 0;        // the condition code
  hstring conditionValue;
  int32_t fields[10] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  int32_t kind = 0;             // the database action the rule watches
};
// A register's rules as published: once published never changed or freed.
struct LogRuleSet {
  int32_t count = 0;
  LogRule* rules = nullptr;
};
// The register's current rules; null when it has none.
const LogRuleSet* RegisterLogRules(const FileDesc2* reg);
// Rebuilds every register's rules from "RHistSetBlock": each register gets
// a new set, published with one pointer store, so a run never adds rules
// twice and a reader always sees a whole set. The rows are the thread's
// company's, the first company's while the thread has none (at the
// database's open); run at the open, at each login and whenever the block
// is stored.
void SetLogFlags();
// Applies "LimitedAccessBlock": a register named by a row whose "Typ" is
// not 0 counts as having neither a user nor a group field; every other
// register has the fields it was declared with.
void SetLimitedAccessFlags();
