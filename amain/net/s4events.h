// The dispatch of one main-thread event and of one round of the main
// event list.
//
// Stand-in until message dispatch is built: the least that the start-up
// sequence and the native shell call, under the names and arguments the
// dispatcher will keep.
#pragma once

#include "wire/c4events.h"

struct m4msghdr;

// Treats one main-thread event by its kind and takes over its data;
// returns 1 when the event ends the current round of the event list. Until
// the dispatcher exists, a kind is treated by the handler set for it
// (SetMessageHandler); without one the data is freed.
using MessageHandler = int (*)(kTxMessageType kind, void* data, socket_ref socket, TimingData* timing);
void SetMessageHandler(kTxMessageType kind, MessageHandler handler);
int DoTreatMessage(kTxMessageType kind, void* data, socket_ref socket, TimingData* timing, unsigned char direct,
                   unsigned char* flush);
// One round of the main event list: every event listed when it starts.
// Requests that write records listed together are committed together
// (as TreatEventsCommittedTogether does).
void TreatTxQueue(unsigned char wait);
// Whether the event is a client's request that writes records and is
// answered once its writes are committed: record inserts, updates and
// deletes, waited remote calls (which commit what their routine wrote)
// and the chat requests (which store the chat's log).
bool EventCommitsWrites(const m4msghdr* event);
// Treats the events in order with treat. Where two or more of them write
// records, the database is held around each run of writing requests and
// flushed once after it, and their replies go out only after that flush:
// many clients' writes force the device once, and no reply tells of a
// write before it is durable. Any other event ends the run first.
void TreatEventsCommittedTogether(m4msghdr* const* events, int n, void (*treat)(m4msghdr* event));
// The server's journal commits of delayed flushes are forced to the
// device by the journal's sync thread while the main thread goes on; a
// reply to a write, or any reply sent while such a sync is under way,
// leaves once the sync has ended (nothing acknowledged is lost when the
// machine stops). A commit made with no other request ready is forced on
// the main thread at once; one made while a sync is under way is written,
// for every group that queued, once the sync has ended (the sync's end
// wakes the main thread for it). Called once at the server's start.
void HoldRepliesForJournalSyncs();
// Takes every event off the main event list and drops it (the database
// reset: nothing queued for the old database is treated on the new one).
// A disconnect is still treated, so that its slot is released; the
// number of dropped events is logged.
void ClearTxQueue();
