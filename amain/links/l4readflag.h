// Read flags of mails and unread changes of other records.
//
// Mail: the register "MailReadVc" holds dated flags (fields in this order:
// the mail's serial number, the mailbox number, the kind, the date, the
// time; and "Comment"). Key "accode" orders them by serial and kind, key
// "userCode" by serial, mailbox and kind. Whether a mail is unread for a
// mailbox follows from the newest flags of each kind. A client keeps the
// flags of its local mail copies in "LocalMailReadVc" (number, mailbox,
// kind, date, time) until the mail sync hands them to the server.
//
// Other registers: the record history ("RHistVc", key "RecidStr" by
// "SerNr") tells whether another user changed a record after this user
// last read it.
#pragma once

#include <cstdint>
#include <string>

#include "base/hstring.h"
#include "values/m4date.h"

class record;
struct FileDesc2;

// Flag kinds.
enum : int16_t {
  kMailFlagRead = 0,       // read by the mailbox
  kMailFlagNew = 2,        // stored as new by the mailbox it names
  kMailFlagChanged = 3,    // changed by the mailbox it names
  kMailFlagUnreadMark = 4, // marked unread again by the mailbox
  kMailFlagSent = 6,       // sent (dated a second later)
  kMailFlagReadOther = 7,  // read by the mailbox (when no kind 0 flag exists)
};

// Adds a read flag of the kind for the mail in the current slot's mailbox,
// dated now, unless a flag with the same main key exists. Nothing is
// written while the whole database is locked (false, logged once per
// lock), or when the register is not defined. Kind 6 is dated one second
// later (no carry). True when a flag was added.
bool SetReadFlag(int32_t serial, int16_t kind, const std::string& comment);
// The same for the mailbox given (the mail list's actions name it).
bool SetReadFlagIn(int32_t serial, int32_t mailbox, int16_t kind, const std::string& comment);
// Whether the mail has a flag of the kind for the mailbox (by the main
// key, whose first three fields are the mail, the mailbox and the kind).
bool MailFlagExists(int32_t serial, int32_t mailbox, int16_t kind);
// Flag kind 1: the mailbox took the mail out of its list.
inline constexpr int16_t kMailFlagRemoved = 1;
// A local read flag for a local mail copy ("LocalMailVc" image) of a
// server mail (its server sequence above 0). True when one was added.
bool SetLocalReadFlag(const void* localMail, int16_t kind);

// One flag as the unread test sees it: absent flags compare as blank.
struct ReadFlagSeen {
  bool exists = false;
  int32_t mailbox = 0;
  m4date date{};
  M4TimeRec time{-1, -1, -1, -1};
};
// The unread decision from the newest kind-2 (g2) and kind-3 (g3) flags of
// any mailbox and the mailbox's newest read flag (p) and unread mark (p4).
bool ReadFlagSaysUnread(const ReadFlagSeen& g2, const ReadFlagSeen& g3, const ReadFlagSeen& p,
                        const ReadFlagSeen& p4, int32_t mailbox);
// True when the mail is unread for the mailbox.
bool TestReadFlag(int32_t serial, int32_t mailbox);
// The unread decision of a client's local flags: the later of the kind-2
// and kind-3 flags decides (unread when its mailbox is another) where it
// is not older than the read flag; else the unread mark does.
bool LocalReadFlagSaysUnread(const ReadFlagSeen& g2, const ReadFlagSeen& g3, const ReadFlagSeen& p,
                             const ReadFlagSeen& p4, int32_t mailbox);
// True when the local flags ("LocalMailReadVc") say the local mail is
// unread for the mailbox.
bool TestLocalReadFlag(int32_t number, int32_t mailbox);
// True when the mailbox read the mail within the last 24 hours, or has
// no read flag for it.
bool TestRecentFlag(int32_t serial, int32_t mailbox);
// The mail-list filter: other registers and unsent mail pass; a sent mail
// passes when unread or read recently by the current mailbox.
bool RLrFilter(const FileDesc2* reg, const void* image);

// Whether the register keeps record-log settings (the register's change
// log rules): generic read flags are logged only for such registers.
bool RegisterTracksReadFlag(const FileDesc2* reg);
// The history action of a generic read flag kind: 0→7, 1→2, 2→0, 3→1,
// else -1.
int16_t ReadFlagHistoryAction(int kind);
// Logs a generic read flag of the record in the record history, here or at
// the record's server (request 2023). Kind 0 also updates the record's item
// in an open pipeline window.
void SetReadFlagGeneric(const record& rec, int kind);
// True when the record named by the identifier has changes by other users
// after the current user's newest read.
bool TestReadFlagGeneric(const hstring& id);
// "SerNr" of the newest history entry of the record with the action by a
// user other than the one named; -1 when none.
int32_t GetLastActionOfType(const hstring& id, int16_t action, const std::string& user);

// What a read of a pipeline's record does to the planner's pipeline window
// (set by the start-up seams; nothing by default).
struct ReadFlagHooks {
  void (*pipelineRecordRead)(const hstring& id) = [](const hstring&) {};
};
extern ReadFlagHooks gReadFlagHooks;
