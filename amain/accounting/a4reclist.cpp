#include "accounting/a4reclist.h"

#include <cstdlib>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "records/m4dbread.h"
#include "records/m4record.h"
#include "records/m4locks.h"

int Do_RecListAction(int16_t action, FileDesc2* reg, const std::vector<int32_t>& ids, const char* text) {
  if (!reg) return 0;
  const bool mailAction = action == kRecListMailAction;
  // "EnabMDEL": the mail action is switched off.
  if (mailAction && gbasep && gbasep->sw.listDeleteMatrixRows) return 0;
  const int32_t mailbox = text ? int32_t(std::strtol(text, nullptr, 10)) : 0;
  const bool mayDelete = mailAction && CanDeleteMailInBox(mailbox);
  int done = 0;
  for (int32_t id : ids) {
    if (id < 0) continue;
    hstring holder;
    if (IsRecLocked(reg, id, holder, true)) break;
    record r(reg);
    if (!m4_ReadPostIDNr(reg, id, r.get_dpr())) break;
    // Taking a mail out of its mailbox marks its rows of that mailbox;
    // the marking is not built yet, so the mails are only read.
    (void)mayDelete;
    done++;
  }
  return done;
}

void M4DBCloseAllFiles() {}
