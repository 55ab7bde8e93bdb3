// The dispatch of one main-thread event and of one round of the main
// event list.
//
// Stand-in until message dispatch is built: the least that the start-up
// sequence and the native shell call, under the names and arguments the
// dispatcher will keep.
#pragma once

#include "wire/c4events.h"

// Treats one main-thread event by its kind and takes over its data;
// returns 1 when the event ends the current round of the event list. Until
// the dispatcher exists, a kind is treated by the handler set for it
// (SetMessageHandler); without one the data is freed.
using MessageHandler = int (*)(kTxMessageType kind, void* data, socket_ref socket, TimingData* timing);
void SetMessageHandler(kTxMessageType kind, MessageHandler handler);
int DoTreatMessage(kTxMessageType kind, void* data, socket_ref socket, TimingData* timing, unsigned char direct,
                   unsigned char* flush);
// One round of the main event list: every event listed when it starts.
void TreatTxQueue(unsigned char wait);
// Takes every event off the main event list and drops it (the database
// reset: nothing queued for the old database is treated on the new one).
// A disconnect is still treated, so that its slot is released; the
// number of dropped events is logged.
void ClearTxQueue();
