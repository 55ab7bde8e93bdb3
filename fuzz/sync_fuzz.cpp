// Fuzz target of the sync receivers: the first input byte picks a message
// number of the sync exchange (a client's request to a server or a
// server's message to a client), the rest is its body. Requests reach the
// sync queue as the server's dispatcher queues them, from a logged-in
// session; server messages as the client's connection hands them over;
// then one pass of the queue runs them through their receivers with the
// database held and committed. Every input must be refused, dropped or
// applied without a crash, a leak, a read outside the input or an
// allocation the input's length does not bound, and leave no hold of the
// database and no slot or company switched.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/m4thread.h"
#include "base/m4time.h"
#include "client/m4servermsg.h"
#include "defs/d8build.h"
#include "defs/d8dict.h"
#include "defs/d8keys.h"
#include "engine/d4open.h"
#include "engine/d4record.h"
#include "engine/d4segtree.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "fuzz_db.h"
#include "fuzz_init.h"
#include "tests/data/sync/syncdecl.h"
#include "records/m4companies.h"
#include "records/m4recordsenv.h"
#include "startup/m4idlestate.h"
#include "sync/y4autosync.h"
#include "sync/y4syncmsg.h"
#include "sync/y4syncqueue.h"
#include "users/m4session.h"
#include "wire/c4kinds.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"

namespace {

void sync_check(bool ok) {
  if (!ok) std::abort();
}

// The numbers the sync queue treats; the first seven are a client's
// requests to a server, the rest a server's messages to a client.
constexpr size_t kServerSide = 7;
const int16_t kSyncTags[] = {mpNewSyncPost,       mpNewSyncDelPost,       mpNewSyncBlock,   mpNewSyncPostResult,
                         vi_mpNewSyncPostResult, mpSyncSync,          mpCheckSyncPost,  smNewSyncPostResult,
                         smNewSyncDelPostResult, smNewSyncPost,       smServerFinishedWithSync, smNewSyncDelPost,
                         smNewSyncBlockResult, smNewSyncBlock,        smSyncSyncReply,  vi_smNewSyncPost,
                         vi_smNewSyncDelPost, vi_smSyncProgress,      smCheckPostResult};

void OpenSyncDatabase() {
  static char dir[] = "/tmp/tarno-syncfuzz-XXXXXX";
  FuzzOpenTempDatabase(dir);
}

m4_slot_id g_slot = -1;
int32_t g_sync_session = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  syncdata::DeclareSyncDictionary(true, true);
  OpenSyncDatabase();
  // A logged-in session of company 1 whose requests the queue takes; no
  // connection, so its answers go nowhere.
  g_slot = FreeClientSlot();
  sync_check(g_slot >= 0);
  g_sync_session = 4711;
  SetSlotSessionId(g_slot, g_sync_session, "fuzz");
  sync_check(SetSlotUsage(g_slot, kSlotNormal));
  SetSlotCompany(g_slot, 1);
  // The client's side syncs the registers and blocks of tests/data/sync.
  for (const char* name : {"TstSyncVc", "TstMatVc", "TstOneWayVc", "Attach2Vc", "UserVc"})
    AddRegisterToAutoSync(NameToVc(ggp, name), 1);
  AddBlockToAutoSync(NameToBlock("TstSyncBlock"), 1);
  AddBlockToAutoSync(NameToBlock("TstRowsBlock"), 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t pick = data[0] % (sizeof kSyncTags / sizeof kSyncTags[0]);
  const int16_t tag = kSyncTags[pick];
  const bool toServer = pick < kServerSide;
  grecordsp->currentModule.copyc(toServer ? "modServ" : "");
  const m4_slot_id slot = GetThreadSlotno();
  const int company = GetThreadCompno();
  mem_reader in;
  in.set(data + 1, int32_t(size - 1), 0);
  if (toServer) {
    QueueSyncRequest(tag, g_slot, g_sync_session, in);
  } else {
    std::string frame(reinterpret_cast<const char*>(data), size);
    mem_reader body;
    body.set(frame.data(), int32_t(frame.size()), 1);
    bool flag = true;
    (void)TreatServerPush(-1, tag, body, frame.data(), int(frame.size()), &flag);
  }
  bool worked = false;
  (void)PollSyncQueue(int(MillisecondsSinceStart()), 1 << 30, true, &worked);
  sync_check(worked);
  sync_check(D4Thread().dv->holdCnt == 0);
  sync_check(GetThreadSlotno() == slot);
  sync_check(GetThreadCompno() == company);
  sync_check(SyncQueueItems().empty() && QueuedSyncMessageCount() == 0);
  ClearSyncOutbox();
  return 0;
}
