// Fuzz target of the sync starts: the first input byte picks the message,
// the rest is its body. Sync-inits from a client (99) and a peer server
// (166) and the initial-file requests (179, 180) reach the server's
// dispatcher as a logged-in session sends them; then one visit of the
// session's slot runs. (The answers a requester gets, 21 and 162, go
// through the sync receivers' target, fuzz/sync_fuzz.cpp.) Every input
// must be refused, answered or applied without a crash, a leak, a read
// outside the input or an allocation the input's length does not bound,
// leaving no hold of the database and no slot or company switched.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "base/m4area.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "engine/d4open.h"
#include "engine/d4record.h"
#include "engine/d4segtree.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "fuzz_db.h"
#include "fuzz_init.h"
#include "records/m4blocks.h"
#include "records/m4companies.h"
#include "server/s4services.h"
#include "records/m4recordsenv.h"
#include "startup/m4idlestate.h"
#include "sync/y4autosync.h"
#include "sync/y4syncmsg.h"
#include "sync/y4syncqueue.h"
#include "sync/y4syncreq.h"
#include "sync/y4syncserve.h"
#include "tests/data/sync/syncdecl.h"
#include "users/m4session.h"
#include "wire/c4kinds.h"
#include "wire/c4memreader.h"

namespace {

void must(bool ok) {
  if (!ok) std::abort();
}

const int16_t kStarts[] = {mpSyncInit, vi_mpSyncInit, vi_mpSyncInitWithFile, vi_mpPollRegTextfile};


m4_slot_id g_fuzzSlot = -1;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  syncdata::DeclareSyncDictionary(true, true);
  static char dir[] = "/tmp/tarno-syncinitfuzz-XXXXXX";
  FuzzOpenTempDatabase(dir);
  M4BlockSetInt(1, "ModuleBlock", "ExportSeqNr", 1);
  M4BlockSetInt(1, "SyncOptionBlock", "Activate", 1);
  g_fuzzSlot = FreeClientSlot();
  must(g_fuzzSlot >= 0);
  SetSlotSessionId(g_fuzzSlot, 4712, "fuzz");
  must(SetSlotUsage(g_fuzzSlot, kSlotNormal));
  SetSlotCompany(g_fuzzSlot, 1);
  // A peer server's session: 166, 179 and 180 are served, and a file
  // granted by one input is polled by the next (in the temporary folder).
  SetSlotClientType(g_fuzzSlot, kSyncPeerClientType);
  auto access = std::make_shared<SlotAccessRec>();
  access->rows.push_back(SlotAccessRow{9, kServerSyncAction, 1});
  SetSlotAccess(g_fuzzSlot, access);
  AddRegisterToAutoSync(NameToVc(ggp, "TstSyncVc"), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int16_t tag = kStarts[data[0] % (sizeof kStarts / sizeof kStarts[0])];
  const m4_slot_id slot = GetThreadSlotno();
  const int company = GetThreadCompno();
  grecordsp->currentModule.copyc("modServ");
  SetThreadSlotno(g_fuzzSlot);
  mem_reader in;
  in.set(data + 1, int32_t(size - 1), 0);
  m4area* out = NewM4Area();
  (void)DoSyncRequest(tag, in, out);
  FreeM4Area(out);
  SetThreadSlotno(slot);
  (void)PollSyncServerSlot(g_fuzzSlot, int(MillisecondsSinceStart()), 1 << 30);
  must(D4Thread().dv->holdCnt == 0);
  must(GetThreadSlotno() == slot);
  must(GetThreadCompno() == company);
  ClearSyncOutbox();
  // A request list grows by one per distinct name: start each input afresh.
  ClearSlotSyncRequests();
  return 0;
}
