// A user's mailbox ("ConfVc": "SerNr", "AddrName", "AddrCode" the owning
// user, "UserType", "Closed") as the login's session set-up reads it, and
// the user-event hook.
#pragma once

#include <cstdint>
#include <string>

#include "base/m4slot.h"

// The mailbox whose "AddrCode" is the code: its "SerNr" as decimal text,
// its "AddrName", its "UserType" and whether it is closed. An empty code
// or no such mailbox: empty texts and not closed, userType untouched;
// false.
bool FindUserMailboxName(const std::string& code, std::string* number, std::string* name, int16_t* userType,
                         bool* closed);
// The user-event hook of a login (event 1); it has no effect.
void StoreUserEvent(int32_t mailboxNo, m4_slot_id slot, int16_t event);
