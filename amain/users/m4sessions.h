// Sessions as the record and block locks see them: each session slot has a
// session id, the user's sign and the connection it came over. The calling
// thread works for the session of its slot (GetThreadSlotno).
//
// These are views of the slot table (users/m4session.h); the local program
// without a slot works for session 0 with the current user's sign.
#pragma once

#include <cstdint>

class hstring;

#include "base/m4slot.h"

using socket_ref = int32_t;

// Opens a logged-in (normal) session with the sign (at most 20
// characters) over the socket; its slot id, -1 when the table is full.
m4_slot_id OpenSession(const char* sign, socket_ref socket);
// Ends the session of the slot: its record and block locks are freed
// (log-off).
void CloseSession(m4_slot_id slot);
// The session id of the slot; -1 for a blank or unknown slot.
int32_t SlotSessionId(m4_slot_id slot);
// The slot of the session id; -1 when it is gone.
m4_slot_id FindSlot(int32_t sessionId);
// The sign of the slot's user; empty for a gone slot.
void SlotSign(m4_slot_id slot, char out[21]);
// The connection of the calling thread's slot; -1 none.
socket_ref CurSlotSocket();
// The session id the calling thread works for; -1 without a slot.
int32_t CurSlotSessionId();
// Whether at most one client is connected (the company is not used):
// 1 yes, 0 no; show: a refusal is shown.
int OneClientTest(bool show, int company);
// Closes every session (tests).
void CloseAllSessions();
// How a server message (wire/c4kinds.h) reaches a session's connection:
// installed by the connection layer and the tests; without one nothing is
// sent.
using ServerMessageSender = void (*)(socket_ref socket, int16_t kind, const hstring& body);
void SetServerMessageSender(ServerMessageSender sender);
// Whether a server message would reach anyone (a sender and a session).
bool ServerMessagesWanted();
// Sends the message to every logged-in session with a connection; the number of sessions it went
// to (0 without a sender).
int SendServerMessageToAll(int16_t kind, const hstring& body);
