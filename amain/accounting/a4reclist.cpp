#include "accounting/a4reclist.h"

#include <cstdlib>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "links/l4readflag.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4hooks.h"
#include "records/m4localdb.h"
#include "records/m4locks.h"
#include "records/m4record.h"

namespace {

// The mail's rows of the mailbox get their removed mark; true when one
// changed. A mail register without the row fields changes nothing.
bool MarkMailboxRows(record& mail, int32_t mailbox) {
  bool changed = false;
  const int rows = mail.count_rows();
  for (int n = 0; n < rows; n++) {
    row line(mail.get_fnr());
    mail.get_row(n, line);
    if (line.field_number(kMailRowMailbox) < 0 || line.field_number(kMailRowRemoved) < 0) return false;
    if (line.get_long(kMailRowMailbox) != mailbox || line.get_integer(kMailRowRemoved) == 1) continue;
    line.set_integer(kMailRowRemoved, 1);
    mail.put_row(n, line);
    changed = true;
  }
  return changed;
}

// Takes one mail out of the mailbox: its rows marked, the mailbox's flag
// added, the mail saved and its update hook run, all in one hold.
void RemoveMailFromBox(FileDesc2* mails, record& mail, int32_t mailbox) {
  record old = mail;
  if (!MarkMailboxRows(mail, mailbox)) return;
  m4_DBHold();
  (void)SetReadFlagIn(mail.get_long("SerNr"), mailbox, kMailFlagRemoved, "");
  if (m4_SavePost(mails, old.get_dpr(), mail.get_dpr(), true))
    CallQslFAFunc(mails, kHookRecordUpdateAfter, mail.get_dpr(), old.get_dpr(), 0, 0, 0);
  m4_DBFlush();
}

}  // namespace

int Do_RecListAction(int16_t action, FileDesc2* reg, const std::vector<int32_t>& ids, const char* text) {
  if (!reg) return 0;
  const bool mailAction = action == kRecListMailAction;
  // "EnabMDEL": the mail action is switched off.
  if (mailAction && gbasep && gbasep->sw.listDeleteMatrixRows) return 0;
  const int32_t mailbox = text ? int32_t(std::strtol(text, nullptr, 10)) : 0;
  const bool mayDelete = mailAction && CanDeleteMailInBox(mailbox);
  // The mail action works on the mail register whatever register is named.
  FileDesc2* mails = mayDelete ? NameToVc(gdefsp, "MailVc") : nullptr;
  int done = 0;
  for (int32_t id : ids) {
    if (id < 0) continue;
    hstring holder;
    if (IsRecLocked(reg, id, holder, true)) break;
    record r(reg);
    if (!m4_ReadPostIDNr(reg, id, r.get_dpr())) break;
    if (mails && mails == reg) RemoveMailFromBox(mails, r, mailbox);
    done++;
  }
  return done;
}

void M4DBCloseAllFiles() {}
