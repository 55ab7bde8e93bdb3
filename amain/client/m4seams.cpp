#include "client/m4seams.h"

#include <cstring>

#include "client/m4client.h"
#include "client/m4companies.h"
#include "client/m4server2server.h"
#include "client/m4treatin.h"
#include "engine/d4hooks.h"
#include "files/f4log.h"
#include "net/s4printsvr.h"
#include "startup/m4global.h"
#include "vm/m4queuedcall.h"

namespace {

// A byte-order overflow is logged while the program serves clients in
// normal mode, else reported to the user.
void ReportOverflow(const char* text) {
  if (CompanyProgMode(0, 0) == 0 && ServingClient()) {
    LogCText(text, kVerbSilent, nullptr);
    return;
  }
  unsigned char p[64];
  const size_t n = std::strlen(text);
  p[0] = uint8_t(n);
  std::memcpy(p + 1, text, n);
  SysErrorStr(p);
}

}  // namespace

void InitClientSeams() {
  InstallClientReception();
  SetPrintServerAnnounce(SendSocketInfo, SendSocketInfo2);
  gEngineHooks.companyProgMode = [](int company) { return CompanyProgMode(company, 1); };
  gEngineHooks.reportOverflow = ReportOverflow;
  SetQueuedCallsHeldFn([] { return ggp->autoUpdateInstalling != 0 || ClientReconnecting(); });
}
