// The local forms of the two system-list requests: they record what the
// system list is to show (subject and date in the global record) and let
// the list filler build it. A client sends the same requests to its
// server, which runs these there.
#pragma once

#include <cstdint>

// The list of kind 0 for the record window that the window belongs to:
// its view name and its record's transaction date (today when blank); a
// window without a record window gives a blank date and no view name.
void Do_DispTSerS(int window);
// The list of the kind for the subject, with an empty view name.
void Do_DispBlock(int subject, int kind);
// Fills the list of window wn: here, or in a client of a server from the
// server (links/l4clientreqs.h).
void DispTSerS(int16_t wn);
