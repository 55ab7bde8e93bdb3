// Repairing and counting the sync state of one database: emptying a
// register received from the server and fetching it again, the records a
// server still owes a client and the Skype message counts (the reports
// that show them: accounting/a4syncreports.h).
//
// Main thread only.
#pragma once

#include <cstdint>

#include "engine/d4format.h"

class record;

// The maintenance "ClearAndResetSyncMn" ("f1" names the register): a
// live-sync client empties a register it only receives, zeroes the
// positions of every company's entry of it, asks the server for all of it
// again and syncs until done.
void ClearAndResetSyncMn(record& spec);
// The records of the register (thread's company) whose sequence lies above
// the position, from two look-ups in sequence order.
int32_t LeftToSyncToClient(const char* registerName, m4sequence position);
// The stored Skype messages of "SMSLocVc" and those sent to the server.
void GetSkypeSyncStatus(int32_t* total, int32_t* sent);
