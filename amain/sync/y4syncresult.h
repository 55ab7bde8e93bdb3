// Results of sent records, deletes and blocks, and the positions they move.
//
// Each register entry keeps three result lists (from the server, to the
// server, deletes) and each block entry two; an item is a sequence and its
// result, at most one per sequence, ascending (compared unsigned). A
// position moves only to the last item of the leading run of accepted
// items (result 0), which then leave the list: a conflict holds it back
// until the same sequence is accepted. Positions are stored in the entry's
// "SyncProgressVc" record at each advance.
//
// Direction 1: from the server (the from-server list, "SyncFromServerPos");
// any other value: to the server (the to-server list, "SyncToServerPos"
// and the entry's confirmed position). An entry matches a register by name
// and, server-to-server, by its local company, otherwise by its link
// company; a block entry by name (and company).
//
// Main thread only.
#pragma once

#include <cstdint>

#include "engine/d4format.h"

struct FileDesc2;
struct BlockDesc;
struct mem_reader;

void MarkSequence(FileDesc2* reg, m4sequence seq, int32_t result, int direction, int company,
                  unsigned char serverToServer);
void MarkSequenceOK(FileDesc2* reg, m4sequence seq, int direction, int company, unsigned char serverToServer);
void MarkDelSequence(FileDesc2* reg, m4sequence seq, int32_t result, unsigned char serverToServer);
void MarkDelSequenceOK(FileDesc2* reg, m4sequence seq, unsigned char serverToServer);
void MarkSequenceBlock(BlockDesc* block, m4sequence seq, int32_t result, int direction, int company);
void MarkSequenceOKBlock(BlockDesc* block, m4sequence seq, int direction, int company);

// 18 on a client: the result of a record it sent. Accepted: the record's
// "SyncFlags" bit 2 cleared and its "ServerSequence" set (stored keeping
// its own sequence), the to-server position advanced, open record windows
// of it updated; conflict: the server's copy opens the conflict window.
void NewReceiveSyncResultClient(mem_reader& in);
// 139 and 167 on a server: an accepted result moves the current slot's
// request's confirmed position forward.
void NewReceiveSyncResultServer(mem_reader& in);
// 19 on a client: an accepted delete moves the delete position.
void NewReceiveSyncDelResult(mem_reader& in);
// 25 on a client: the block's flags cleared and its from-server position
// advanced; a conflict is not supported (reported, the block kept).
void NewReceiveSyncResultBlock(mem_reader& in);
