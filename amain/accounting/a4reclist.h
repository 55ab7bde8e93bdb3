// Record-list actions: an action run over records picked in a list.
//
// Action 0 takes the picked mails out of a mailbox (the delete command of a
// mailbox list): when the session may delete mail in that mailbox, the
// mail's rows of the mailbox are marked removed, the mailbox's flag kind 1
// is added to "MailReadVc" and the mail is saved with its update hook run;
// every other action only reads the records. The records
// are taken in list order: a negative id is skipped, a record locked by a
// session stops the whole action, and so does a record that cannot be
// read; the records before it keep what was done to them.
#pragma once

#include <cstdint>
#include <vector>

#include "defs/d8dict.h"

constexpr int16_t kRecListMailAction = 0;
// A mail's rows: the mailbox a row belongs to, and the 16-bit mark the
// mail action sets when that mailbox takes the mail out of its list.
inline constexpr char kMailRowMailbox[] = "Mailbox";
inline constexpr char kMailRowRemoved[] = "Removed";

// Runs the action; text is the action's argument (for action 0 the
// mailbox number as text). Returns the number of records acted on.
int Do_RecListAction(int16_t action, FileDesc2* reg, const std::vector<int32_t>& ids, const char* text);

// Closes nothing: the database's files stay open as the engine keeps
// them (kept for the scripts and callers that ask for it).
void M4DBCloseAllFiles();

// Whether the calling session may take mail out of the mailbox: its own
// mailbox, or any for the mail administrator ("Admin" of
// "MailSettingsBlock"). Defined by the mail client (mail/n4mailnotify).
bool CanDeleteMailInBox(int32_t mailbox);
