#include "accounting/a4seams.h"

#include "accounting/a4balance.h"
#include "accounting/a4custnr.h"
#include "accounting/a4mailfiles.h"
#include "accounting/a4logaction.h"
#include "accounting/a4openwindow.h"
#include "accounting/a4period.h"
#include "accounting/a4qslrcp.h"
#include "accounting/a4reclist.h"
#include "accounting/a4runs.h"
#include "accounting/a4syncreports.h"
#include "client/m4servermsg.h"
#include "net/s4nethooks.h"
#include "server/s4dispatch.h"
#include "sync/y4syncqueue.h"
#include "users/u4seams.h"
#include "wire/c4kinds.h"

void InitAccountingSeams() {
  // Background reports on the script threads and in the idle pass.
  InstallReportAreaHooks();
  // The line commands' stored records and reports.
  gNetHooks.prepareStoredRecord = OpenTcpSpecRecord;
  gNetHooks.runReport = [](FileDesc2* criteria, void* image) { (void)Do_Report(criteria, image, false); };
  // The server dispatcher's record-list action (request 12).
  gDispatcherOwnHandlers.recListAction = Do_RecListAction;
  // A client's balance posting, read to save under the posting lock (2032).
  gDispatcherOwnHandlers.addBalance = ServeAddBalance;
  // A window the server asks this client to open (server message 30).
  ServerMessageHooks().openWindow = [](mem_reader& body) { (void)ClientOpenWindow(body); };
  // The files of queued mails.
  gMailFileHooks.filesFullyUploaded = FilesFullyUploadedFor;
  gMailFileHooks.downloadFiles = DownloadAndSendFilesFor;
  gUsersHooks.loadReportList = [](bool async) { LoadReportList(async); };
  gUsersHooks.periodDates = In2Period;
  gUsersHooks.logUserAction = [](int kind, const char* sign) { LogAction(kind, -1, -1, "", sign); };
  gUsersHooks.runReport = [](FileDesc2* criteria, void* image) {
    (void)Do_Report(criteria, image, false);
    return true;
  };
  // The server's answers to the record check, printed into the report.
  SetSyncQueueHandler(smCheckPostResult, [](int32_t, mem_reader& in) { ReceiveCheckPostResult(in); });
}
