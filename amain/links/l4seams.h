// What the links layer lends to the layers below it: registered once at
// start-up (and by the test set-up) before any other thread runs.
#pragma once

#include "accounting/a4runs.h"
#include "builtins/b4bodies.h"
#include "builtins/b4filehooks.h"
#include "engine/d4hooks.h"
#include "links/l4recid.h"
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
  // Report progress from other threads reaches the running reports on the
  // main thread.
  SetMessageHandler(kTxMessageType(kReportProgressEvent),
                    [](kTxMessageType kind, void* data, socket_ref socket, TimingData* timing) {
                      return TreatReportProgressEvent(int(kind), data, socket, timing);
                    });
  gReportProgressHook = [](int32_t total, int32_t position, const char* text, int32_t length) {
    UpdateUiRunningReportProgress(CurrentReportKey(), total, position, std::string(text, size_t(length)));
  };
}
