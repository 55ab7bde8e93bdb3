#include "client/m4seams.h"

#include <cstring>
#include <functional>
#include <string>

#include "base/m4exit.h"
#include "client/m4client.h"
#include "client/m4companystart.h"
#include "records/m4companies.h"
#include "client/m4server2server.h"
#include "client/m4servermsg.h"
#include "client/m4switch.h"
#include "client/m4treatin.h"
#include "engine/d4hooks.h"
#include "files/f4log.h"
#include "client/m4clientenv.h"
#include "net/s4nethooks.h"
#include "net/s4printsvr.h"
#include "net/s4received.h"
#include "net/s4send.h"
#include "records/m4companies.h"
#include "records/m4livesync.h"
#include "records/m4rechooks.h"
#include "users/m4sessions.h"
#include "wire/c4writers.h"
#include "users/m4session.h"
#include "vm/m4queuedcall.h"
#include "vm/m4vmhooks.h"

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

namespace {

// The sessions in use with their user sign and socket (the reverse-channel
// check and FindSocketFromSign walk them).
void WalkSessionSigns(const std::function<bool(const std::string& sign, socket_ref socket)>& visit) {
  hash_iterator it;
  m4_slot_id slot = FirstSlotId(&it);
  while (slot >= 0) {
    std::string sign;
    bool inUse = false;
    {
      SlotArr record = AppSlotArrForSlotId(slot);
      if (record) {
        inUse = record->usage == kSlotNormal;
        sign = record->sign;
      }
    }
    if (inUse && !visit(sign, SlotSocket(slot))) return;
    (void)NextSlotId(slot, &it);
  }
}

}  // namespace

void InstallLiveSyncClientHooks() {
  ClientMessageHooks& h = ServerMessageHooks();
  h.syncPost = [](mem_reader& in) { ReceiveSyncPost(in); };
  h.syncBeginEnd = [](bool begin) { begin ? ReceiveSyncBegin() : ReceiveSyncEnd(); };
  h.connectionClosed = [](socket_ref) { SyncServerConnectionLost(); };
}

void InitClientSeams() {
  InstallClientReception();
  // The network layer's quit and its test of a synchronisation that runs
  // before the server was first contacted.
  gNetHooks.quitApplication = QuitApplication;
  gNetHooks.syncBeforeServerContact = [] { return gclientp->syncCounter > 0 && !gclientp->contactedServer; };
  SetPrintServerAnnounce(SendSocketInfo, SendSocketInfo2);
  SetSessionSignWalk(WalkSessionSigns);
  SetSessionSocketFn(CurSlotSocket);
  SetROSendSink(SendROData);
  gEngineHooks.companyProgMode = [](int company) { return CompanyProgMode(company, 1); };
  gEngineHooks.reportOverflow = ReportOverflow;
  // The records layer's quit, reconnect test, company start and live-sync
  // receiving side.
  gRecordsHooks.quitApplication = QuitApplication;
  gRecordsHooks.clientReconnecting = ClientReconnecting;
  gRecordsHooks.closeClientConnections = Client_CloseDB;
  gRecordsHooks.initCompany = InitCompany;
  gRecordsHooks.startupCompany = StartupCompany;
  gRecordsHooks.installLiveSyncClientHooks = InstallLiveSyncClientHooks;
  gVmHooks.queuedCallsHeld = [] { return gclientp->autoUpdateInstalling != 0 || ClientReconnecting(); };
}
