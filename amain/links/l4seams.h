// What the links layer lends to the layers below it: registered once at
// start-up (and by the test set-up) before any other thread runs.
#pragma once

#include "accounting/a4runs.h"
#include "builtins/b4bodies.h"
#include "builtins/b4filehooks.h"
#include "engine/d4hooks.h"
#include "links/l4archive.h"
#include "links/l4readflag.h"
#include "links/l4recid.h"
#include "links/l4reports.h"
#include "client/m4servermsg.h"
#include "mail/n4mailnotify.h"
#include "net/s4events.h"
#include "winmgr/w4wait.h"

// The engine's record identifiers (built and read back).
inline void InitLinksSeams() {
  gEngineHooks.buildRecordId = [](const FileDesc2* desc, int company, const void* image, unsigned char* out,
                                  bool soft, int maxlen) {
    return BuildRecordIdStr(desc, company, image, out, soft, maxlen);
  };
  gEngineHooks.unpackRecordId = UnpackRecordIdStr;
  // The attachment download of the script built-in.
  gDownloadAttachedFileHook = Download2File;
  // Mail addresses typed as mailbox names.
  gFindMailBoxNameHook = [](std::string& name) {
    hstring text;
    text.copyc(name.c_str());
    if (!Do_FindMailBoxName(text)) return false;
    name.assign(text.data(), size_t(text.length()));
    return true;
  };
  // Read flags of delivered mails.
  gSetMailReadFlagHook = [](int32_t serial, int16_t kind) { return SetReadFlag(serial, kind, ""); };
  // Report progress from other threads reaches the running reports on the
  // main thread.
  SetMessageHandler(kTxMessageType(kReportProgressEvent),
                    [](kTxMessageType kind, void* data, socket_ref socket, TimingData* timing) {
                      return TreatReportProgressEvent(int(kind), data, socket, timing);
                    });
  // The report list's script members, and the report a server asks a
  // client to run.
  gReportListHooks.testModule = TestModule;
  gReportListHooks.reloadReportList = [] { LoadReportList(true); };
  gReportListHooks.runReportFromClient = RunReportFromClientImage;
  ServerMessageHooks().runReport = TreatRunReportFromServer;
  gReportProgressHook = [](int32_t total, int32_t position, const char* text, int32_t length) {
    UpdateUiRunningReportProgress(CurrentReportKey(), total, position, std::string(text, size_t(length)));
  };
}
