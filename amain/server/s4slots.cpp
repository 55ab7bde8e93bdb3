#include "server/s4slots.h"

#include "base/m4baseenv.h"
#include "client/m4clientenv.h"
#include "client/m4langstate.h"
#include "files/f4areafile.h"
#include "files/f4filesenv.h"
#include "net/s4events.h"
#include "net/s4send.h"
#include "server/s4clientreq.h"

#include <string>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4time.h"
#include "client/m4client.h"
#include "client/m4updatecheck.h"
#include "files/f4file.h"
#include "files/f4lines.h"
#include "net/s4socket.h"
#include "server/s4clientreq.h"
#include "server/s4cloud.h"
#include "server/s4reception.h"
#include "server/s4transfer_vi.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "users/m4slotsocket.h"
#include "users/u4access.h"
#include "users/u4userslist.h"
#include "wire/c4events.h"
#include "wire/c4kinds.h"
#include "wire/c4reqheader.h"

namespace {

// A server message to one connection: the server frame in front of the
// body, packed as the connection's messages are.
void SendServerMessage(socket_ref socket, int16_t kind, const hstring& body) {
  m4area* area = NewM4Area();
  if (body.length() > 0) AddToM4Area(area, body.data(), body.length());
  if (kind == smUpdateProgress) {
    // The output of a writing request is held until it ends; its progress
    // tells nothing it wrote and leaves at once, so that the client's bar
    // moves while the request runs.
    if (handle_dummy_struct* frame = FrameDataSV(socket, area, kind, 0, 0, nullptr))
      (void)SendProgressPastHold(frame, socket);
  } else {
    (void)SendDataSV(socket, area, kind, 0, 0, nullptr);
  }
  FreeM4Area(area);
}

// The socket layer closed a socket bound to the slot (event data: the
// slot number).
int TreatCloseSlot(kTxMessageType, void* data, socket_ref, TimingData*) {
  if (data) {
    // A session that was re-attached on a new connection before this
    // notice was treated keeps it.
    const m4_slot_id slot = *static_cast<int32_t*>(data);
    if (SlotSocket(slot) < 0) SlotConnectionClosed(slot);
    m4free(data);
  }
  return 0;
}

}  // namespace

void TimeoutSlotsAt(int64_t now) {
  for (m4_slot_id slot : SlotsPastDeadline(now)) {
    log_slot(slot, (std::string("timed out in usage ") + SlotUsageName(SlotUsage(slot))).c_str());
    const socket_ref socket = SlotSocket(slot);
    SetSlotSocket(slot, -1);
    if (socket >= 0) CloseSocketNowFn(socket, "TimeoutSlots");
    (void)SetSlotUsage(slot, kSlotFree);
  }
  ExpireFileTransferSessions(now);
  DropLanguageStatesOfEndedSlots();
}

void TimeoutSlots() { TimeoutSlotsAt(int64_t(MillisecondsSinceStart())); }

void InstallServerRequestHandling() {
  if (gbasep && SlotUsage(gclientp->systemSlot) != kSlotSystem) gclientp->systemSlot = SystemSlot();
  SetMessageHandler(msg_close_slot, TreatCloseSlot);
  SetServerMessageSender(SendServerMessage);
  SetActionRightCheck(LoggedInSlotCanAction);
  HoldRepliesForJournalSyncs();
  ReadSeveralSessionsPerMachine();
  TakeCloudControllersFromSettings();
}

void SetShutdownTimer(int minutes) {
  if (minutes <= 0) return;
  // The marker goes to the data folder even when the process's working
  // folder is another one.
  std::string path = gbasep && gfilesp->workFolder[0] ? gfilesp->workFolder : "";
  if (!path.empty() && path.back() != '/') path += '/';
  path += "tmp/next_stop_intentional.dat";
  hstring empty;
  WriteStringToFile(path.c_str(), empty, F4FILE_TRUNCATE);
  ArmShutdownTimer(minutes);
}

