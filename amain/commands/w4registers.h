// Register windows: a choice in the Registers list of the navigation
// window (or its numbered shortcuts) opened as a list window or a record
// window on a new record, with the browse subset of a limited user.
// Main thread only.
#pragma once

#include <cstdint>

struct FileDesc2;
struct RegisterEntry;

// The subset a limited user's browse of the register is forced to: the
// user's sign when the session is limited and the register has a per-user
// subset; with mode other than 1, a session limited to its sales group
// and a register with a per-group subset, the sales group. Otherwise (and
// without a session) subset stays as given. subset holds at least 61
// bytes.
void SetBrowseSubset1(FileDesc2* reg, char* subset, short mode);
// Opens the register of the entry from window wn: how 2 a record window
// on a new record (access levels 1, 3 and 7 only), any other how its list
// window. A class without a definition gives message 1374.
void OpenRegister(short wn, const RegisterEntry* entry, int how);
// Opens the n-th (from 1) register of the current module's Registers
// list, with the select string of window wn as filter when useFilter is
// set; nothing in a modal dialog, a nested send, without a login or with
// the database closed.
void DoWindMenu(short wn, short n, bool useFilter);
