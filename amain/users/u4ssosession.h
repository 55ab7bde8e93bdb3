// The single-sign-on session of a session slot: the text form of the
// identity service's session UUID (at most 63 bytes), kept for the slot
// under the server mutex because web threads read it, and handed to the
// slot's own client (request 182: no body; reply: a 16-bit true, the
// identifier as a string).
#pragma once

#include <string>

#include "base/m4slot.h"

constexpr size_t kSsoSessionCap = 63;

// Stores the identifier (cut to 63 bytes) for the calling thread's slot;
// nothing without a slot.
void SetKorvelheimID(const std::string& session_id);
// The identifier of the calling thread's session: from its server for a
// client company, else the thread's slot's (empty without a slot).
std::string GetKorvelheimID();
// The slot's identifier; empty when none was set.
std::string SlotKorvelheimID(m4_slot_id slot);
