// Field-editing rules of an access group: the records of
// "EditFieldAccessVc" whose "AccessGroup" is the group, read here or, in
// a client of a server, asked of the server (request 2021: the group code;
// the reply a 4-byte count, then per record its register name and the
// record).
#pragma once

#include <string>
#include <vector>

#include "base/m4slot.h"

class record;
class m4area;
class mem_reader;

// The group's rules: from the server for a client company (a failed
// request leaves out unchanged; false), else Do_GetEditFieldAccessForAccessGroup.
bool GetEditFieldAccessForAccessGroup(const std::string& group, std::vector<record>& out);
// This program's own rules of the group: out emptied, then a copy of every
// record whose "AccessGroup" equals the group byte for byte. An empty
// group or no register gives none.
void Do_GetEditFieldAccessForAccessGroup(const std::string& group, std::vector<record>& out);
// Replaces the program's loaded rules by those of the records (copies).
void SetEditFieldAccessRules(const std::vector<record>& rules);
// Loads the current user's field-editing group's rules as the program's
// rules (windows drawn later follow them).
void UpdateEditFieldAccess();
// The server side of request 2021 for the slot: the reply body written;
// msgNotAllowed (logged) for a slot not logged in or a body that does not
// read.
int16_t ServeEditFieldAccess(m4_slot_id slot, mem_reader& in, m4area* out);
