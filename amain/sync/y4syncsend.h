// Building and sending the sync messages (bodies: sync/y4syncmsg.h): a
// record with what travels behind it, a delete, a settings block, the
// result of a received record and the sync-init; and three small services
// of the senders.
//
// Side: the program running the server module sends server messages to the
// session of the thread's current slot (to a peer server, a slot of client
// type 15, the text-backup forms 160 and 161); a client sends requests to
// its sync server and waits for their empty reply. Results wait until the
// stores they report are committed (sync/y4syncmsg.h). Images of the user
// registers leave a server with their password fields blank.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "base/m4thread.h"
#include "engine/d4format.h"
#include "sync/y4syncmsg.h"

class hstring;
class record;
class block;
struct m4area;
struct m4_uuid_t;
struct SyncRegPos;
struct SyncRequest;

// Sends one record (98 from a client; 20, or 160 to a peer server). seq:
// the record's sequence here (98 only). withFollowers: a mail's read marks
// and, on a server, the attachments it links.
void DoNewSendSyncPost(int company, record& rec, m4sequence seq, kSyncType type, bool withFollowers,
                       bool versionIndependent, int16_t requesterCompany);
// The server's send of one record for a sync request of the current slot.
void NewSendSyncPost2(SyncRequest* request, record& rec, m4sequence seq, bool withFollowers);
// Appends the record's links: their count, then the links from the record
// ("MainKey" order), then those to it ("ToRecKey" order).
void SendRLinks(m4area* body, record& rec, int company);
// Sends one delete (102, 23, or 161 to a peer server) from a history
// record of "UUIDHistoryVc". False, nothing sent, when the text-backup form
// is asked and the image is missing or does not unpack (logged): the
// caller's delete position moves past it all the same.
bool DoNewSendSyncDelPost(int company, record& history, bool versionIndependent, int requesterCompany);
// Sends one settings block (136, or 26 from a server) with its sequence.
void NewSendSyncBlock(int company, block& blk, m4sequence seq);
// Sends the result of a received record: 18 from a server, 139 from a
// client, 167 (entry's link) between servers; rec follows for result 1.
void DoNewSendSyncResult(int32_t result, int16_t company, hstring& reg, m4_uuid_t* uuid, m4sequence seq,
                         m4sequence clientSeq, record& rec, bool versionIndependent, SyncRegPos* entry);
// Sends the sync-init of a register entry (its link company, name and
// from-server positions).
void NewSendSyncInit(SyncRegPos* entry);
// Sends a sync-init (99, or 166 between servers from a server); the status
// becomes 0 (sent) and the count of outstanding sync-inits rises.
void NewSendSyncInit2(int16_t company, const char* name, m4sequence fromPos, m4sequence fromDelPos,
                      int32_t& status, bool serverToServer, socket_ref socket, int16_t ownCompany);
// Walks the register's deletes in "UUIDHistoryVc" after the position, in
// "HistSeqNo" order: each gets the history entry and whether the delete is
// to be sent (the record now carrying its identifier is gone, or has not
// changed since) and answers whether to go on. Returns the last
// "HistSeqNo" read (0 when none was); *complete tells whether the walk
// reached the register's last delete.
m4sequence WalkSyncDeletes(const char* name, m4sequence after, const std::function<bool(record&, bool)>& each,
                           bool* complete);
// The sequence of the register's record with the identifier; 0 when none.
m4sequence ActualRecordSeqno(const hstring& reg, const m4_uuid_t& uuid);

