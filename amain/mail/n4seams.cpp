#include "mail/n4seams.h"

#include "links/l4rlinks.h"
#include "mail/n4attachfile.h"
#include "mail/n4mailnotify.h"
#include "mail/n4mailrecord.h"
#include "mail/n4pop3.h"
#include "mail/n4webreq.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4rechooks.h"
#include "web/h4mailroutes.h"


void InitMailSeams() {
  gAttachNamedFileHook = AttachNamedFile;
  gRecordsHooks.mailInserted = OnInsertMail;
  gReplaceAddrRowHook = ReplaceAddrRow;
  gRecordsHooks.cancelAllWebRequests = CancelAllWebRequests;
}
