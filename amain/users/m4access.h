// The access seam: what a session's user may do with a register or a
// settings block. Levels run from 0 (full access) to kAccessNone (5, no
// access at all); the server refuses a request at kAccessNone and lets
// every other level through (6 to 9 come from stored access rows: 9 opens
// a register the lists do not show, 6 a one-function user's supporting
// register).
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
// The same levels as the access rows give them: levels above 5 are not
// made 5, so that a caller can tell 7 and 9 (which may add records) from
// none.
int SlotRegisterLevel(m4_slot_id slot, const char* registerName);
int SlotBlockLevel(m4_slot_id slot, const char* blockName);

// What a register's level lets its user write: at 2 he only reads; at 3
// he adds records but changes and removes none; 4 and every other level
// below 5 leave both. The windows ask it before a change, the server
// before a session's write.
bool AccessLevelAllowsInsert(int level);
bool AccessLevelAllowsChange(int level);

// Whether the slot's access refuses it a use of the register (0 read,
// 1 add records, 2 change or remove them): reads only at "no access", as
// the server's requests; writes as AccessLevelAllowsInsert and
// AccessLevelAllowsChange say. A refusal is logged with the slot, the use
// and the register.
bool SlotRefusesRegister(m4_slot_id slot, const char* registerName, int use);

// Whether the slot's access refuses it a use of the settings block (0
// read, anything else change it): a read only at "no access", a change
// also at the levels that only read (2 and 3), as the server's block
// requests. A refusal is logged with the slot, the use and the block.
bool SlotRefusesBlock(m4_slot_id slot, const char* blockName, int use);
