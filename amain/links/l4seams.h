// What the links layer lends to the layers below it: registered once at
// start-up (and by the test set-up) before any other thread runs.
#pragma once

#include "accounting/a4runs.h"
#include "engine/d4hooks.h"
#include "forms/g4bisums.h"
#include "links/l4archive.h"
#include "links/l4clientreqs.h"
#include "links/l4chatreqs.h"
#include "base/m4alloc.h"
#include "commands/w4shell.h"
#include "controls/w4control.h"
#include "controls/w4ctlstate.h"
#include "controls/w4repaint.h"
#include "links/l4mailbox.h"
#include "links/l4panelrows.h"
#include "links/l4readflag.h"
#include "links/l4windowdata.h"
#include "lists/u4fielderr.h"
#include "planner/p4pipeline.h"
#include "planner/p4planner.h"
#include "server/s4dispatch.h"
#include "server/s4services.h"
#include "winmgr/w4find.h"
#include "winmgr/w4window.h"
#include "wire/c4writers.h"
#include "links/l4recid.h"
#include "links/l4recordcheck.h"
#include "links/l4reports.h"
#include "client/m4servermsg.h"
#include "records/m4rechooks.h"
#include "mail/n4mailnotify.h"
#include "net/s4events.h"
#include "winmgr/w4wait.h"
#include "users/u4seams.h"

// The engine's record identifiers (built and read back).
inline void InitLinksSeams() {
  // A client's business-intelligence sums come from its server.
  gBIClientCalls.sums = Send_GetBISums;
  gBIClientCalls.rangeSums = Send_GetBIDateRangeSums;
  // A record's window data and read flags for the database reads.
  gRecordsHooks.getRecordWindowData = GetRecordWindowData;
  gRecordsHooks.clearRWD = ClearRWD;
  gRecordsHooks.readRWD = ReadRWD;
  gRecordsHooks.registerTracksReadFlag = RegisterTracksReadFlag;
  gRecordsHooks.setReadFlagGeneric = SetReadFlagGeneric;
  // The server dispatcher's request 168 chooses the record-check register.
  gDispatcherOwnHandlers.setRecordCheckVc = Do_SetRecordCheckVc;
  gEngineHooks.buildRecordId = [](const FileDesc2* desc, int company, const void* image, unsigned char* out,
                                  bool soft, int maxlen) {
    return BuildRecordIdStr(desc, company, image, out, soft, maxlen);
  };
  gEngineHooks.unpackRecordId = UnpackRecordIdStr;
  // Mail addresses typed as mailbox names.
  gFindMailBoxNameHook = [](std::string& name) {
    hstring text;
    text.copyc(name.c_str());
    if (!Do_FindMailBoxName(text)) return false;
    name.assign(text.data(), size_t(text.length()));
    return true;
  };
  // The user's mailbox and the mailbox events of a login.
  gUsersHooks.findUserMailboxName = FindUserMailboxName;
  gUsersHooks.storeUserEvent = StoreUserEvent;
  // Read flags of delivered mails.
  gSetMailReadFlagHook = [](int32_t serial, int16_t kind) { return SetReadFlag(serial, kind, ""); };
  // Report progress from other threads reaches the running reports on the
  // main thread.
  SetMessageHandler(kTxMessageType(kReportProgressEvent),
                    [](kTxMessageType kind, void* data, socket_ref socket, TimingData* timing) {
                      return TreatReportProgressEvent(int(kind), data, socket, timing);
                    });
  // The report a server asks a client to run.
  ServerMessageHooks().runReport = TreatRunReportFromServer;
  // A read record's pipeline item.
  gReadFlagHooks.pipelineRecordRead = [](const hstring& id) {
    const int window = WNameFind("PipelineWClass", 0);
    if (window <= 0) return;
    PunchPipelineItem(window, 0, id);
    SetUpdate(short(window));
  };
  // The server's mailbox list (67) and read flags (85).
  gViewDataServiceHooks.mailboxList = DoGetServerMailboxList;
  gViewDataServiceHooks.setReadFlag = SetReadFlag;
  gViewDataServiceHooks.recordOfId = [](const hstring& id, FileDesc2** reg, int32_t* company) {
    return GetRLinkFields(id, reg, company);
  };
  gViewDataServiceHooks.panelRows = [](const hstring& id, m4area* out) {
    record_window_data rwd;
    handle_dummy_struct* rows = nullptr;
    Do_FillRMRows(id, &rows, false, &rwd, true);
    ROSendRWD(out, &rwd);
    SendRMRows(out, rows);
    if (rows) m4free(rows);
  };
  // A record window's activity panel keeps its rows in its control's
  // first buffer.
  gPanelHooks.controlBuffer = [](int wn, int cn) -> handle_dummy_struct** {
    acdesc* control = WindowAcd(wn, cn);
    return control ? reinterpret_cast<handle_dummy_struct**>(&control->buf1) : nullptr;
  };
  // The mail sync's window and the mail lists it refreshes.
  gMailSyncHooks.openWindow = [] { return int(WNamedOpen("SyncClass", nullptr)); };
  gMailSyncHooks.closeWindow = [](int window) {
    if (window > 0) WClose(window);
  };
  gMailSyncHooks.updateBrowses = [](const FileDesc2* reg) { UpdateBrowses(reg); };
}
