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
#include "fuzz_init.h"
#include "records/m4companies.h"
#include "startup/m4idlestate.h"
#include "sync/y4autosync.h"
#include "sync/y4syncmsg.h"
#include "sync/y4syncqueue.h"
#include "users/m4session.h"
#include "wire/c4kinds.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The numbers the sync queue treats; the first seven are a client's
// requests to a server, the rest a server's messages to a client.
constexpr size_t kServerSide = 7;
const int16_t kTags[] = {mpNewSyncPost,       mpNewSyncDelPost,       mpNewSyncBlock,   mpNewSyncPostResult,
                         vi_mpNewSyncPostResult, mpSyncSync,          mpCheckSyncPost,  smNewSyncPostResult,
                         smNewSyncDelPostResult, smNewSyncPost,       smServerFinishedWithSync, smNewSyncDelPost,
                         smNewSyncBlockResult, smNewSyncBlock,        smSyncSyncReply,  vi_smNewSyncPost,
                         vi_smNewSyncDelPost, vi_smSyncProgress,      smCheckPostResult};

// The registers and blocks of sync: a synchronised register with a second
// key, one kept from the server only, attachments, links, positions, the
// history and the conflict record; a synchronised block of each kind.
void Declare() {
  StRc(ggp, nullptr, "TstSyncVc", 0, "tstsyncvc", "", 1);
  Rec2Field(ggp, "SerNr", M4Long, 0, "", 0);
  Rec2Field(ggp, "Code", M4Str, 20, "", 0);
  Rec2Field(ggp, "Note", M4TextField, 0, "", 0);
  Rec2Field(ggp, "Math", M4Matrix, 0, "", 0);
  StAr("Math", 1);
  Ar2Field(ggp, "Art", M4Str, 20, "");
  EndAr();
  NewAutosyncHeader(0, 1);
  Key2Begin("SerNr", 1, 0, 1, 0, -1);
  Key2Seg("SerNr");
  Key2Begin("Code", 0, 0, 0, 0, -1);
  Key2Seg("Code");
  Key2Seg("SerNr");
  EndRc(ggp);
  StRc(ggp, nullptr, "TstOneWayVc", 0, "", "", 1);
  Rec2Field(ggp, "SerNr", M4Long, 0, "", 0);
  NewAutosyncHeader(1, 0);
  Key2Begin("SerNr", 1, 0, 1, 0, -1);
  Key2Seg("SerNr");
  EndRc(ggp);
  StRc(ggp, nullptr, "Attach2Vc", 0, "", "", 1);
  Rec2Field(ggp, "SerNr", M4Long, 0, "", 0);
  Rec2Field(ggp, "FileName", M4Str, 200, "", 0);
  NewAutosyncHeader(0, 0);
  Key2Begin("SerNr", 1, 0, 1, 0, -1);
  Key2Seg("SerNr");
  EndRc(ggp);
  StRc(ggp, nullptr, "RLinkVc", 0, "", "", 1);
  Rec2Field(ggp, "FromRecidStr", M4RLink, 120, "", 0);
  Rec2Field(ggp, "ToRecidStr", M4RLink, 120, "", 0);
  Rec2Field(ggp, "Comment", M4Str, 60, "", 0);
  Key2Begin("MainKey", 1, 0, 1, 0, -1);
  Key2Seg("FromRecidStr");
  Key2Seg("ToRecidStr");
  Key2Begin("ToRecKey", 0, 0, 0, 0, -1);
  Key2Seg("ToRecidStr");
  Key2Seg("FromRecidStr");
  EndRc(ggp);
  StRc(ggp, nullptr, "SyncProgressVc", 0, "", "", 1);
  Rec2Field(ggp, "Vc", M4Str, 60, "", 0);
  for (const char* f : {"SyncToServerPos", "SyncFromServerPos", "SyncToServerDelPos", "SyncFromServerDelPos"})
    Rec2Field(ggp, f, M4ULong64, 0, "", 0);
  Key2Begin("Vc", 1, 0, 1, 0, -1);
  Key2Seg("Vc");
  EndRc(ggp);
  StRc(ggp, nullptr, "UUIDHistoryVc", 0, "", "", 1);
  Rec2Field(ggp, "ForUUID", M4UUID, 0, "", 0);
  Rec2Field(ggp, "VcName", M4Str, 60, "", 0);
  Rec2Field(ggp, "HistSeqNo", M4ULong64, 0, "", 0);
  Rec2Field(ggp, "Op", M4Int, 0, "", 0);
  Rec2Field(ggp, "OriginalImage", M4Blob, 0, "", 0);
  Key2Begin("ForUUID", 1, 0, 1, 0, -1);
  Key2Seg("ForUUID");
  Key2Seg("HistSeqNo");
  Key2Begin("OpSeqNo", 0, 0, 0, 0, -1);
  Key2Seg("VcName");
  Key2Seg("Op");
  Key2Seg("HistSeqNo");
  EndRc(ggp);
  StRc(ggp, nullptr, "ResolveConflictVc", 0, "", "", 1);
  Rec2Field(ggp, "Vc", M4Str, 60, "", 0);
  Rec2Field(ggp, "Math", M4Matrix, 0, "", 0);
  StAr("Math", 1);
  Ar2Field(ggp, "Row", M4Int, 0, "");
  Ar2Field(ggp, "FieldName", M4Str, 60, "");
  Ar2Field(ggp, "LocalValue", M4Str, 250, "");
  Ar2Field(ggp, "RemoteValue", M4Str, 250, "");
  EndAr();
  EndRc(ggp);
  StBl("TstSyncBlock", "tstsyncblock", "");
  Rec2Field(ggp, "Text", M4Str, 60, "", 0);
  NewAutosyncBlockHeader(0, 1);
  EndBl();
  StBl("TstRowsBlock", "tstrowsblock", "");
  StAr("Rows", 1);
  Ar2Field(ggp, "Code", M4Str, 10, "");
  EndAr();
  NewAutosyncBlockHeader(0, 0);
  EndBl();
}

void OpenDatabase() {
  D4Engine& e = D4E();
  e.rawExportDone = 1;  // damage is counted and logged, never the stop
  e.disableFreeSpaceCheck = true;
  e.crashOnDamage = false;
  static char dir[] = "/tmp/tarno-syncfuzz-XXXXXX";
  if (!mkdtemp(dir)) abort();
  // The temporary database and the attachment files go with the run.
  std::atexit([] { std::filesystem::remove_all(dir); });
  if (chdir(dir) != 0) abort();
  std::string path = std::string(dir) + "/FUZZ.QDB";
  unsigned char p[256];
  p[0] = uint8_t(path.size());
  path.copy(reinterpret_cast<char*>(p + 1), path.size());
  D4DBInit(4'000'000);
  if (D4SegmentCreate(p, e.MasterDVp) != 1) abort();
  SetCompanyProgMode(1, 0);
  SetThreadCompno(1);
}

m4_slot_id g_slot = -1;
int32_t g_session = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  Declare();
  OpenDatabase();
  // A logged-in session of company 1 whose requests the queue takes; no
  // connection, so its answers go nowhere.
  g_slot = FreeClientSlot();
  check(g_slot >= 0);
  g_session = 4711;
  SetSlotSessionId(g_slot, g_session, "fuzz");
  check(SetSlotUsage(g_slot, kSlotNormal));
  SetSlotCompany(g_slot, 1);
  // The client's side syncs the registers and blocks above.
  for (const char* name : {"TstSyncVc", "TstOneWayVc", "Attach2Vc"}) AddRegisterToAutoSync(NameToVc(ggp, name), 1);
  AddBlockToAutoSync(NameToBlock("TstSyncBlock"), 1);
  AddBlockToAutoSync(NameToBlock("TstRowsBlock"), 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t pick = data[0] % (sizeof kTags / sizeof kTags[0]);
  const int16_t tag = kTags[pick];
  const bool toServer = pick < kServerSide;
  IdleState().currentModule.copyc(toServer ? "modServ" : "");
  const m4_slot_id slot = GetThreadSlotno();
  const int company = GetThreadCompno();
  mem_reader in;
  in.set(data + 1, int32_t(size - 1), 0);
  if (toServer) {
    QueueSyncRequest(tag, g_slot, g_session, in);
  } else {
    std::string frame(reinterpret_cast<const char*>(data), size);
    mem_reader body;
    body.set(frame.data(), int32_t(frame.size()), 1);
    bool flag = true;
    (void)TreatServerPush(-1, tag, body, frame.data(), int(frame.size()), &flag);
  }
  bool worked = false;
  (void)PollSyncQueue(int(MillisecondsSinceStart()), 1 << 30, true, &worked);
  check(worked);
  check(D4Thread().dv->holdCnt == 0);
  check(GetThreadSlotno() == slot);
  check(GetThreadCompno() == company);
  check(SyncQueueItems().empty() && QueuedSyncMessageCount() == 0);
  ClearSyncOutbox();
  return 0;
}
