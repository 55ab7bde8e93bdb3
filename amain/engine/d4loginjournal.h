// The login journal: one line per login and disconnect.
//
// Stand-in until logins are journalled: nothing is written.
#pragma once

#include "users/m4slot.h"

// Appends a line for the session slot; disconnect marks the end of a
// connection whose login was journalled.
void AddToLoginJournal(m4_slot_id slot, bool disconnect);
