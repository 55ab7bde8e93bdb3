// The requesting half of sync between servers: an entry made from a row of
// "PollRegWithSyncVc" follows a register of another server over a
// connection of its own (socket kind 35, its own session id), on which the
// peer treats it as a client of type 15.
//
// Connection: connect (10 s), give the socket the row's network key,
// register for the row's from company (164; the peer's company number of
// that code becomes the link company) and log in with the row's user and
// password (165). Each outcome is written into the row's "Status" and the
// log. Four failed connections or registrations wait 3,601,000 ms after the
// last one, a refused login 21,600,999 ms.
//
// An entry holding nothing yet (its "SyncFromServerPos" is 0) first asks
// the peer for an initial data file of the register (179), fetches it in
// chunks (180) into "syncinit.txt", each chunk checked against its MD5
// text (a damaged chunk is cut off and asked again; three at one position
// stop the entry with a status text), imports it limited to the register
// and stores the file's sequence as its from-server positions in the same
// hold and flush as the import; then it sends its sync-init from there.
// One entry fetches at a time; the others wait to start theirs.
//
// Main thread only.
#pragma once

#include <cstdint>

struct SyncRegPos;

// Chunk MD5 mismatches at one position that stop an entry's fetch.
constexpr int kSyncFileMismatches = 3;
// The local file the initial data file is fetched into.
constexpr const char* kSyncInitFile = "syncinit.txt";

// Makes sure of the entry's connection: back-off, connect, key, register,
// log in. False when the poll ends here (waiting, or a step failed).
bool SyncPeerConnect(SyncRegPos* e);
// Initialisation of an entry holding nothing: asks for the initial data
// file (init status 3 with a name, 2 without). False when another entry
// fetches now (the entry waits at init status 1).
bool SyncPeerAskInitialFile(SyncRegPos* e);
// Fetches chunks until the end, the round's time or a stop; the complete
// file is imported and the sync-init sent.
void SyncPeerFetchInitialFile(SyncRegPos* e, int roundStart, int roundBudget);
// The end of each poll of a server-to-server entry: the socket kept only
// while usable.
void SyncPeerWindUp(SyncRegPos* e);
// Forgets which entry fetches (sync stopped, tests).
void ResetSyncPeerFetch();
