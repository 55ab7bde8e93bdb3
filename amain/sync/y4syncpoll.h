// The register poll of the requesting side: once per register entry and
// round while sync is started, an entry is brought through its sync-init
// and then, on a live-sync client, sends the register's local changes:
// records whose "SyncFlags" say changed or sent-and-unanswered, in
// sequence order from the sent position, then the deletes recorded in
// "UUIDHistoryVc" since the sent delete position. A record without a local
// change moves the position without being sent.
//
// Entries of a server following another server's register (rows of
// "PollRegWithSyncVc") connect, fetch and initialise as sync/y4syncpeer.h
// says, and send nothing of their own.
//
// Main thread only.
#pragma once

struct SyncRegPos;

void PollSyncReg(SyncRegPos* entry, int wanted, int roundStart, int roundBudget);
