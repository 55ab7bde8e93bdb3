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
// The window class of the n-th (from 1) register of the current module
// (access level 9 counts, 5 does not) as a length-byte string in out (at
// least 64 bytes); empty in a modal dialog, a nested send, with the
// database closed, for a class without a definition (message 1374) or a
// company register while no company is current.
void GetRegisterWName(short n, unsigned char* out);
// The user's own mailbox list "MailLClass" (subset the mailbox code, name
// argument its name); message 20929 for a CRM-limited user and nothing
// opens; message 41921 first when the mailbox is closed.
void OpenOwnMailbox(short wn);
// Switches list window wn between all records (code 37 or kind 0), own or
// group records (38 or 2) and own records (39 or 1), and reloads it; a
// limited user keeps the subset the session forces. The list's subset is
// what its rows are filtered by.
void SetBrowseUser(short wn, short code);
