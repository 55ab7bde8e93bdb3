// System messages to a session: a line with its sender that the client
// shows in its message line (server message 6).
#pragma once

#include "base/m4slot.h"

// Sends the session of the slot a system message: the sender, then the
// text (each cut to 255 bytes). Nothing for a slot without a connection.
void SendSysMess(m4_slot_id slot, const char* text, const char* sender);
// The same for the thread's current slot.
void SendSysMess(const char* sender, const char* text);
