// Sync requests: what the dispatcher applies at once (75, 99, 166, 179,
// 180) and what it puts on the sync queue for the sync idle task (98,
// 102, 136, 139, 140, 141, 167, each with its own value as the tag). None
// is answered here but 179 and 180; the bodies are read by the sync
// operations (sync/y4syncqueue.h).
//
// 99 starts a register's sync toward the sender: it needs a logged-in
// session (refused, logged, otherwise: it names no session of its own).
// 179 and 180 are a peer server's initial data file: the export of a
// register and its chunks (sync/y4syncfile.h).
#include "base/hstring.h"
#include "base/m4thread.h"
#include "files/f4log.h"
#include "records/m4livesync.h"
#include "server/s4reception.h"
#include "server/s4services.h"
#include "sync/y4syncqueue.h"
#include "users/m4sessions.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

bool IsSyncRequest(int16_t type) {
  switch (type) {
    case mpSyncPost: case mpNewSyncPost: case mpNewSyncDelPost: case mpNewSyncBlock: case mpNewSyncPostResult:
    case mpCheckSyncPost: case mpSyncSync: case vi_mpNewSyncPostResult: case mpSyncInit: case vi_mpSyncInit:
    case vi_mpSyncInitWithFile: case vi_mpPollRegTextfile:
      return true;
  }
  return false;
}

int16_t DoSyncRequest(int16_t type, mem_reader& in, m4area* out) {
  switch (type) {
    case mpSyncPost: ReceiveSyncPost(in); return kStatusOK;
    case mpSyncInit:
      if (!RequestLoggedIn()) return ServiceRefuse(type, "no logged-in session");
      ReceiveSyncInit(in);
      return kStatusOK;
    case vi_mpSyncInit: DoReceiveSyncInit(in, true); return kStatusOK;
    case vi_mpSyncInitWithFile: DoReceiveSyncInitWithFile(in, 1, out); return kStatusOK;
    case vi_mpPollRegTextfile: DoReceivePollTextFile(in, out); return kStatusOK;
  }
  const m4_slot_id slot = GetThreadSlotno();
  QueueSyncRequest(type, slot, slot >= 0 ? SlotSessionId(slot) : 0, in);
  return kStatusOK;
}
