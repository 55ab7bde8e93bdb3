// A user's mailbox ("ConfVc": "SerNr", "AddrName", "AddrCode" the owning
// user, "UserType", "Closed") as the login's session set-up reads it, and
// the user-event hook.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/m4slot.h"

// The mailbox whose "AddrCode" is the code: its "SerNr" as decimal text,
// its "AddrName", its "UserType" and whether it is closed. An empty code
// or no such mailbox: empty texts and not closed, userType untouched;
// false.
bool FindUserMailboxName(const std::string& code, std::string* number, std::string* name, int16_t* userType,
                         bool* closed);
// The user-event hook of a login (event 1); it has no effect.
void StoreUserEvent(int32_t mailboxNo, m4_slot_id slot, int16_t event);

struct FileDesc2;
struct handle_dummy_struct;
class hstring;
class record;

// The "AddrName" of mailbox number; empty when there is none.
void FindMailboxName(int32_t number, std::string* name);
// The mailbox whose "AddrName" is exactly the name: its number as text
// and as int (either may be null). False when there is none.
bool FindUserInMailbox(const std::string& name, std::string* numberText, int32_t* number);
// Whether the text contains an at sign.
bool InterNetAddrTest(const hstring& text);
// The number of the mail's first To row (rows 1 on, "RowTyp" 0) with row
// holding it; none: row 0 and 0; no rows: -1.
int FirstToRow(const record& mail, void* row);
// Clears the attachment flag of a "MailVc" image.
void SetAttFlags(record& mail);

// Mailbox list entries (frozen wire form, big-endian, back to back).
constexpr int kMailboxEntrySize = 16;
struct MailboxEntry {
  int32_t serial = 0;
  uint64_t sequence = 0;
  int32_t unread = 0;
};
// The entries of a mailbox list handle (a handle cut short: the whole
// entries only).
std::vector<MailboxEntry> MailboxEntries(const handle_dummy_struct* list);
// Builds the mailbox list of the current session's mailbox: its mail in
// ascending serial number with each record's sequence and unread state.
// An old list in *list is freed; an empty mailbox gives null.
void DoGetServerMailboxList(handle_dummy_struct** list);
// The current mailbox's list, here or from the server (client mode 3,
// request 67). False when the request failed or its reply did not read:
// the caller must then not take the list as empty.
bool GetServerMailboxList(handle_dummy_struct** list);

// Local mail ("LocalMailVc") as the mail sync keeps it: field 0 is the
// server mail's number; its last three fields are the server sequence
// (low 32 bits as the list last gave it; -1 written on the client), the
// read state and the copy flag (snapshots not 0). "Header", "TransDate",
// "TransTime", the address rows "Math2", the text "Math" and the 16-bit
// flag fields are shared by name with "MailVc".
struct LocalMailLayout {
  FileDesc2* reg = nullptr;
  int number = -1, sequence = -1, readState = -1, copy = -1;
};
bool GetLocalMailLayout(LocalMailLayout* out);
// Copies a server mail into a local mail image (fields shared by name).
void CopyMailToLocalMail(const record& mail, record& local);
// The save check of a local mail (0 accepts): a mail whose read state
// holds kSkipLocalMailCheck passes once (the state becomes 0); a mail
// without address rows fails (1352 on "Math2" row 0, "AddrCode"); on an
// update (mode 2) of a server mail its text must begin with the text the
// server gave (its snapshot's, else oldMail's), else 1621 on "Math". The
// failure is the field error's result.
constexpr int16_t kSkipLocalMailCheck = -1000;
int WCheckLocalMail(record& mail, const record* oldMail, int mode);
// The mail sync of a client company (mode 3): new local mail to the
// server, extended server mail, local read flags, then the local copies
// brought in step with the mailbox list. A list request that fails ends
// the sync with a log line and deletes nothing; a server mail that cannot
// be read keeps its local copy. False when the sync did not run whole.
bool SyncMail();
// What the mail sync asks of the window layers (set by the start-up
// seams): its "SyncClass" window and the refresh of the mail lists.
struct MailSyncHooks {
  int (*openWindow)() = [] { return 0; };
  void (*closeWindow)(int) = [](int) {};
  void (*updateBrowses)(const FileDesc2*) = [](const FileDesc2*) {};
};
extern MailSyncHooks gMailSyncHooks;
