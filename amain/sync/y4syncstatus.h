// Looking at and repairing the sync state of one database: the sync list
// report, the records a server still owes each client machine, emptying a
// register received from the server and fetching it again, the Skype
// message counts and the server's alive check.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "engine/d4format.h"

class record;

// The report "SyncStatusRn": every entry of the sync list with its
// positions (blocks first, each group in joining order).
void SyncStatusReport(record& spec);
// The maintenance "ClearAndResetSyncMn" ("f1" names the register): a
// live-sync client empties a register it only receives, zeroes the
// positions of every company's entry of it, asks the server for all of it
// again and syncs until done.
void ClearAndResetSyncMn(record& spec);
// The report "SyncClientStatusRn" on a server: per client machine of
// "LocalMachineSetVc", the records still to send and whether it is
// connected.
void SyncClientStatusReport(record& spec);
// The records of the register (thread's company) whose sequence lies above
// the position, from two look-ups in sequence order.
int32_t LeftToSyncToClient(const char* registerName, m4sequence position);
// The stored Skype messages of "SMSLocVc" and those sent to the server.
void GetSkypeSyncStatus(int32_t* total, int32_t* sent);
// The report "SkypeImportStatusRn": the three counts.
void SkypeImportStatusReport(record& spec);
// A plain client asks its server whether it is alive (17) and shows the
// answer.
void CheckServerAlive();
// The sync fields of the record the window shows, as a screen report.
void SyncInfoRn(int window);
