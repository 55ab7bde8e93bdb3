// Conflicts of records changed on both sides: the automatic rule (the
// register's hook "RecordAutoresolveConflict", or the mail rule), the
// conflict window, and the decision lines of the sync receivers.
//
// The rule for any register but "MailVc": the hook is asked with (local,
// remote, from_client, op) and the default 1; a nonzero answer is the
// result and leaves the action as the caller set it; 0 accepts the remote
// side's operation (op 0 insert, 1 update, 2 delete) with result 0. For
// "MailVc" on a server: the version the client started from (the history's
// image at the client's "ServerSeqno") decides: when the client only
// appended to "Math", the server's mail with the client's addition is
// stored (update, 0), else ignore and 1; on a client: ignore, and 1 unless
// the local mail has unsent changes (0 then).
//
// Main thread only.
#pragma once

#include <cstdint>

#include "sync/y4syncmsg.h"

class hstring;
class record;
struct m4_uuid_t;

int32_t AutoResolveConflict(record& local, record& remote, kSyncOp op, kSyncResultAction* action,
                            unsigned char from_client);
// Builds a "ResolveConflictVc" record of every field of the two versions
// (rows "Row" -1 for the record's fields, the row number for matrix cells;
// "FieldName", "LocalValue", "RemoteValue") and opens
// "ResolveConflictDClass" on it. The conflict is logged; a program that
// runs unattended opens no window (no one is there to answer it).
void ResolveConflict(record& local, record& remote);
// With "--debug-autosync": one line at verbosity 0, at most 255 bytes
// (trailing pieces left out): register, " server sequence: ", its
// "ServerSequence", " main key: " and the main key in double quotes, then
// " --- " UUID " --- " text " --- " and the bytes waiting to be sent to the
// current slot's socket.
void LogActionToUUID(record& rec, const char* text);
// The same line for an identifier of the register without its record.
void LogActionToUUID(m4_uuid_t* uuid, hstring& reg, const char* text);
