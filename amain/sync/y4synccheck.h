// The record check between a live-sync client and its server: the client
// sends each local record of its synchronised registers (140), the server
// compares it with its own copy by "UUID" and answers with the check's
// status (27); the client prints the records that differ or are missing
// and can send them again as ordinary sync records.
//
// 140 (client to server): link company (int16), register name, the
// record, a handle (the attachment's file for "Attach2Vc"), the record's
// links. 27 (server to client): status (0 equal, 1 different, 3 missing),
// company and register as received, "UUID", the first field found
// different (-1 none), its matrix row (-1 none), the server record's
// sequence (0 when missing).
//
// The server answers only what it would serve the session: a register
// synchronised toward clients, in the session's company, readable by its
// user, and never a user register (a comparison of password fields would
// tell them). Anything else is logged and left unanswered.
//
// Main thread only.
#pragma once

#include <cstdint>

struct mem_reader;

// The check's statuses (frozen values).
enum kSyncCheckStatus : int16_t {
  kSyncCheckEqual = 0,
  kSyncCheckDifferent = 1,
  kSyncCheckMissing = 3,
};

// The server's handler of 140 (from the sync queue): answers 27 to the
// session that asked. The client's report and its handler of 27 are
// accounting/a4syncreports.h.
void ReceiveCheckPost(mem_reader& reader);
