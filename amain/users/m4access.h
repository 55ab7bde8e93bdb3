// The access seam: what a session's user may do with a register or a
// settings block. Levels run from 0 (full access) to kAccessNone (5, no
// access at all); the server refuses a request at kAccessNone.
//
// Until user logins and access rights are built every session has full
// access.
#pragma once

#include "base/m4slot.h"

constexpr int kAccessFull = 0;
constexpr int kAccessNone = 5;

// The slot's level for the register (its name).
int SlotRegisterAccess(m4_slot_id slot, const char* registerName);
// The slot's level for the settings block (its name).
int SlotBlockAccess(m4_slot_id slot, const char* blockName);
