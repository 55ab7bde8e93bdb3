// Telling logged-on users that mail arrived for them, who may delete mail
// in a mailbox, the current session's mailbox, replacing a mail's address
// rows from a typed list.
//
// Threads: the main thread (the slot table and the database writes).
#pragma once

#include <cstdint>
#include <string>

class record;

// After a mail record ("MailVc") was inserted or updated: for every
// address row but type 2, when the mail was delivered ("SendFlag" not 0)
// or the row is the From row, the first client slot whose mailbox name is
// the row's address gets one more new-mail count (unless it is the
// inserting thread's own slot), urgent when "Priority" is 1.
void OnInsertMail(const void* mailImage);
// Idle step: sends each slot with new mail (a desktop client: type 5 or 8)
// the notice smMailBeep and clears the counts. True when notices were
// pending.
bool PPCIdle();
// The hook of a read flag being set: nothing to do.
void OnReadMail();
// Whether the current session may delete mail in the mailbox: its own, or
// any for the mail administrator ("Admin" of "MailSettingsBlock"). The
// record-list mail action asks it (accounting/a4reclist.h).
bool CanDeleteMailInBox(int32_t mailbox);
// Replaces the rows of rowType from a comma-separated list: addresses with
// "@" as they stand, other names completed as mailbox names (dropped when
// none matches). A list ending with "." changes nothing.
void ReplaceAddrRow(int16_t rowType, record* mail, const std::string& addresses);
// Notices waiting to be sent (tests).
int32_t PendingMailNotices();

// Completes a mailbox name in place (set by the links layer at start-up;
// the default finds none).
extern bool (*gFindMailBoxNameHook)(std::string& name);
// Records a read flag of the kind for the mail in the current mailbox
// (set by the links layer at start-up; the default records nothing).
extern bool (*gSetMailReadFlagHook)(int32_t serial, int16_t kind);
