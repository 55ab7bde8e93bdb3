// The login journal "known_sessions.dat" in the working folder: a plain
// text line per program start, client connection and disconnection, and
// user login and logout, kept by servers and bookkeeping editions.
//
// Line format (tab-separated, every line ending in a tab and LF):
//   who    the user's sign (logins, logouts), "AUTOUPDATE" (connections of
//          the automatic update) or "SYSTEM"
//   date   yyyy-mm-dd
//   time   hh:mm:ss
//   event  "startup", "connect", "disconnect", "login" or "logout"
//   slot   connect and disconnect only: the other session slot's number
// The file is created anew by the start-up line and appended to after.
// Tabs and line ends in a user's sign become blanks, so a sign cannot
// forge a line. Any thread may write; one mutex orders the appends.
#pragma once

#include "base/m4slot.h"

// Writes one line: in for connections and logins; other is blank (-1) for
// user events. Nothing unless the program serves clients or is a
// bookkeeping edition; a user event of a user without a sign writes
// nothing. A file that cannot be written loses the line silently.
void AddToLoginJournal(const m4_slot_id& slot, bool in, bool startup, bool autoupdate, const m4_slot_id& other);
// The user event of the slot: a logout when disconnect is set, else a
// login.
void AddToLoginJournal(m4_slot_id slot, bool disconnect);

// What the journal needs of the layers above: whether this program keeps
// it (servers and bookkeeping editions) and the sign of the current
// thread's user (into 64 bytes). The server layer sets them at start-up;
// unset, the journal is not kept.
struct LoginJournalHooks {
  bool (*kept)() = nullptr;
  void (*userSign)(char* sign) = nullptr;
};
void SetLoginJournalHooks(const LoginJournalHooks& hooks);

// Takes a database hold when *held is 0 and sets it to 1; nothing when it
// is set already. The caller releases the hold when the flag is set.
void HoldIfNotHeld(unsigned char* held);
