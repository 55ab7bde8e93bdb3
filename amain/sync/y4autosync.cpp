#include "sync/y4autosync.h"

#include <strings.h>

#include <cstring>
#include <limits>
#include <mutex>

#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "engine/d4pack.h"
#include "engine/d4record.h"
#include "engine/d4slots.h"
#include "engine/d4types.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4history.h"
#include "records/m4image.h"
#include "records/m4shared.h"
#include "sync/y4peersecret.h"
#include "sync/y4seqlook.h"
#include "sync/y4synchelp.h"

int32_t g_rec_sent = 0;
int32_t g_rec_received = 0;
int32_t g_rec_updated = 0;
int32_t g_rec_equal = 0;
int32_t g_rec_nul = 0;
int32_t g_rec_ign_del = 0;
std::unordered_map<int32_t, int32_t> gRecidStatuses;

namespace {

std::recursive_mutex g_joinMutex;
LiveSyncSwitches g_switches;  // GUARDED_BY(g_joinMutex)

// Cuts a text into a C buffer of size bytes without splitting a UTF-8
// sequence.
void CopyCut(char* out, size_t size, const std::string& text) {
  hstring h;
  h.copyc(text.c_str());
  h.tocstr(out, int(size - 1));
}

std::string Text(const record& rec, const char* name) {
  if (!SyncHasField(rec.get_fnr(), name, M4Str)) return std::string();
  hstring h;
  rec.get_string(name, h);
  return std::string(h.data() ? h.data() : "", size_t(h.length()));
}

int32_t Long(const record& rec, const char* name) {
  return SyncHasField(rec.get_fnr(), name, M4Long) ? rec.get_long(name) : 0;
}

m4sequence Pos(const record& rec, const char* name) {
  return SyncHasField(rec.get_fnr(), name, M4ULong64) ? m4sequence(rec.get_seqnr(name)) : 0;
}

void SetPos(record& rec, const char* name, m4sequence value) {
  if (SyncHasField(rec.get_fnr(), name, M4ULong64)) rec.set_seqnr(name, uint64_t(value));
}

// The progress record of the name, read by its main key in the thread's
// company; made and stored with zero positions when missing. False when
// the register is not declared.
bool LoadProgress(record& progress, const char* name, bool* found) {
  *found = false;
  FileDesc2* reg = progress.get_fnr();
  if (!reg || !SyncHasField(reg, "Vc", M4Str) || !SyncDatabaseOpen()) return false;
  progress.clear();
  progress.set_cstring("Vc", name);
  if (m4_ReadFirstLPMain(reg, progress.get_dpr(), 0, kIxExact, nullptr, nullptr)) {
    *found = true;
    return true;
  }
  progress.clear();
  progress.set_cstring("Vc", name);
  for (const char* f : {"SyncToServerPos", "SyncFromServerPos", "SyncToServerDelPos", "SyncFromServerDelPos"})
    SetPos(progress, f, 0);
  if (!RecordInsert(reg, progress.get_dpr()))
    SyncLog(std::string("SYNC: the progress record of ") + name + " could not be stored", kVerbSilent);
  return true;
}

void ResetRunState(SyncRegPos* e) {
  e->runState = 0;
  e->initStatus = kSyncInitNone;
  e->fromServer.clear();
  e->toServer.clear();
  e->dels.clear();
  e->doneThisRound = 0;
  e->recordsLeft = 0;
}

}  // namespace

SyncPos& SyncList() {
  static auto* list = new SyncPos();
  return *list;
}

SyncRunState& SyncState() {
  static auto* state = new SyncRunState();
  return *state;
}

SyncRegPos* FindRegEntry(const char* name, int localCompany) {
  for (auto& e : SyncList().regs)
    if (e->localCompany == localCompany && std::strcmp(e->name, name) == 0) return e.get();
  return nullptr;
}

SyncBlockPos* FindBlockEntry(const char* name) {
  for (auto& e : SyncList().blocks)
    if (std::strcmp(e->name, name) == 0) return e.get();
  return nullptr;
}

void AddRegisterToAutoSync(FileDesc2* reg, int company) {
  if (!reg) return;
  std::lock_guard<std::recursive_mutex> lock(g_joinMutex);
  if (FindRegEntry(reg->cname, company)) return;
  SyncCompanyScope scope(company);
  auto entry = std::make_unique<SyncRegPos>();
  SyncRegPos* e = entry.get();
  CopyCut(e->name, sizeof e->name, reg->cname);
  e->linkCompany = company;
  e->localCompany = company;
  if (SyncDatabaseOpen()) {
    record last(reg);
    e->localLast = m4sequence(GetLastSequence(last));
    e->localLastDel = GetLastDelSequence(reg->cname);
  }
  e->progress = record("SyncProgressVc");
  e->remoteLast = e->remoteSent = 0;
  e->remoteLeft = -1;
  SyncList().regs.push_back(std::move(entry));
  ResetSrpFromDB(e, reg);
}

void AddBlockToAutoSync(BlockDesc* block, int company) {
  if (!block) return;
  if (!(block->blockFlags & kBlockSynced)) {
    SyncLog(std::string("WARNING: block ") + block->cname + " not added to autosync as it is not marked for sync",
            kVerbSilent);
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(g_joinMutex);
  if (FindBlockEntry(block->cname)) return;
  SyncCompanyScope scope;
  if (company > 0) scope.Switch(company);
  auto entry = std::make_unique<SyncBlockPos>();
  SyncBlockPos* e = entry.get();
  CopyCut(e->name, sizeof e->name, block->cname);
  e->company = company;
  e->localLast = SyncDatabaseOpen() ? D4BlockGetSequence(block, int16_t(company > 0 ? company : 0)) : 0;
  e->progress = record("SyncProgressVc");
  SyncList().blocks.push_back(std::move(entry));
  ResetBlSrpFromDB(e, block);
}

void AddWhsRegisterToAutoSync(const record& row) {
  const std::string name = Text(row, "VcName"), from = Text(row, "FromCompCode"), server = Text(row, "ServerIP"),
                    user = Text(row, "UserCode");
  if (name.empty() || from.empty() || server.empty() || user.empty()) return;
  FileDesc2* reg = NameToVc(gdefsp, name.c_str());
  if (!reg) return;
  std::lock_guard<std::recursive_mutex> lock(g_joinMutex);
  const int company = GetThreadCompno();
  SyncLog("Adding " + name + " to WHS sync with server " + server + " and user " + user, kVerbDebug);
  SyncRegPos* e = nullptr;
  for (auto& x : SyncList().regs)
    if (std::strcmp(x->name, reg->cname) == 0 && (x->localCompany == company || DBGlobalFile(reg, false))) {
      e = x.get();
      break;
    }
  const int32_t serNr = Long(row, "SerNr");
  if (e) {
    SyncLog("Poll Register With Sync (" + name + ", from company: " + from + ", to: " + std::to_string(company) +
                ") changing settings for SerNr " + std::to_string(serNr) + ", server: " + server + ":" +
                std::to_string(e->serverPort),
            kVerbSilent);
  } else {
    SyncList().regs.push_back(std::make_unique<SyncRegPos>());
    e = SyncList().regs.back().get();
    e->progress = record("SyncProgressVc");
  }
  CopyCut(e->name, sizeof e->name, reg->cname);
  CopyCut(e->fromCompCode, sizeof e->fromCompCode, from);
  CopyCut(e->serverAddress, sizeof e->serverAddress, server);
  e->serNr = serNr;
  e->serverPort = Long(row, "ServerPort");
  CopyCut(e->userCode, sizeof e->userCode, user);
  {
    std::string password = TakePeerPassword(row.get_fnr(), row, company, serNr);
    CopyCut(e->password, sizeof e->password, password);
    explicit_bzero(password.data(), password.size());
  }
  e->localCompany = company;
  e->failures = 0;
  e->failureTime = 0;
  e->linkCompany = -1;
  e->socket = -1;
  const std::string key = Text(row, "EnqKey");
  e->networkKey.assign(key.begin(), key.end());
  ResetSrpFromDB(e, reg);
}

void ResetSrpFromDB(SyncRegPos* e, FileDesc2* reg) {
  if (!e) return;
  SyncLog(std::string("ResetSrpFromDB(...,") + e->name + ")", kVerbDebug);
  (void)reg;
  bool found = false;
  if (LoadProgress(e->progress, e->name, &found) && found) {
    e->sentPos = e->confirmedPos = Pos(e->progress, "SyncToServerPos");
    e->sentDelPos = e->confirmedDelPos = Pos(e->progress, "SyncToServerDelPos");
    SyncLog(std::string("SYNC: load SRP from db for register ") + e->name + " position " +
                std::to_string(Pos(e->progress, "SyncFromServerPos")),
            kVerbDebug);
  } else {
    SyncLog(std::string("SYNC: resetting SRP for register: ") + e->name + " position 0", kVerbDebug);
    e->sentPos = e->confirmedPos = e->sentDelPos = e->confirmedDelPos = 0;
  }
  ResetRunState(e);
}

void ResetBlSrpFromDB(SyncBlockPos* e, BlockDesc*) {
  if (!e) return;
  bool found = false;
  e->sentPos = e->confirmedPos = LoadProgress(e->progress, e->name, &found) && found
                                     ? Pos(e->progress, "SyncToServerPos")
                                     : 0;
  e->runState = 0;
  e->initStatus = kSyncInitNone;
  e->fromServer.clear();
  e->toServer.clear();
  e->doneThisRound = 0;
}

void StopAllSyncing() {
  for (auto& e : SyncList().regs) {
    SyncCompanyScope scope(e->localCompany);
    ResetSrpFromDB(e.get(), NameToVc(gdefsp, e->name));
  }
  for (auto& e : SyncList().blocks) {
    SyncCompanyScope scope;
    if (e->company > 0) scope.Switch(e->company);
    ResetBlSrpFromDB(e.get(), NameToBlock(e->name));
  }
  gRecidStatuses.clear();
}

void SetSyncWantedStatus(int status) {
  if (gbasep && gbasep->cmd.s3Tool) return;
  SyncList().wanted = status;
  if (status == 0) SyncLog("Sync stopped", kVerbSilent);
  else if (status == 1) SyncLog("Sync started", kVerbSilent);
}

int SyncWantedStatus() { return SyncList().wanted; }

m4sequence GetLastDelSequence(const char* name) {
  record hist("UUIDHistoryVc");
  FileDesc2* h = hist.get_fnr();
  if (!h || !SyncHasField(h, "VcName", M4Str) || !SyncHasField(h, "Op", M4Int) ||
      !SyncHasField(h, "HistSeqNo", M4ULong64))
    return 0;
  hist.set_cstring("VcName", name);
  hist.set_integer("Op", 2);
  hist.set_seqnr("HistSeqNo", std::numeric_limits<uint64_t>::max());
  if (!m4_ReadLastCKey(h, "OpSeqNo", hist.get_dpr(), 0, kIxNearest, nullptr, nullptr)) return 0;
  if (Text(hist, "VcName") != name || hist.get_integer("Op") != 2) return 0;
  return m4sequence(hist.get_seqnr("HistSeqNo"));
}

bool GetOldRecord(const record& current, record& out, m4sequence seq) {
  if (SyncJournalReplaying()) return false;
  FileDesc2* reg = current.get_fnr();
  record hist("UUIDHistoryVc");
  FileDesc2* h = hist.get_fnr();
  if (!reg || !h || !SyncHasField(reg, "UUID", M4UUID) || !SyncHasField(h, "ForUUID", M4UUID) ||
      !SyncHasField(h, "HistSeqNo", M4ULong64) || !SyncHasField(h, "OriginalImage", M4Blob))
    return false;
  m4_uuid_t id{};
  current.get_uuid("UUID", &id);
  hist.set_uuid("ForUUID", &id);
  hist.set_seqnr("HistSeqNo", uint64_t(seq));
  if (!m4_ReadFirstCKey(h, "ForUUID", hist.get_dpr(), 0, kIxExact)) return false;
  hist.clear();
  hist.set_uuid("ForUUID", &id);
  hist.set_seqnr("HistSeqNo", uint64_t(seq) + 1);
  if (!m4_ReadFirstCKey(h, "ForUUID", hist.get_dpr(), 0, kIxNearest)) return false;
  // An entry of another record follows when this one changed no more.
  m4_uuid_t got{};
  hist.get_uuid("ForUUID", &got);
  if (std::memcmp(got.bytes, id.bytes, 20) != 0) return false;
  M4Handle image = hist.get_blob("OriginalImage");
  if (!image || out.get_fnr() != reg) return false;
  return UnpackStoredImage(reg, out.get_dpr(), image, HandleSize(image));
}

void UpdateSyncRegStatus(SyncRegPos* e, hstring& text) {
  if (!e) return;
  record row("PollRegWithSyncVc");
  FileDesc2* reg = row.get_fnr();
  if (!reg || !SyncHasField(reg, "SerNr", M4Long) || !SyncHasField(reg, "Status", M4Str)) return;
  SyncCompanyScope scope(e->localCompany);
  row.set_long("SerNr", e->serNr);
  int32_t recid = -1;
  if (!Do_ReadFirstCKey(reg, "SerNr", row.get_dpr(), 0, kIxExact, &recid, nullptr, nullptr,
                        ActualFileCompany(reg, e->localCompany)))
    return;
  record changed = row;
  changed.set_string("Status", text);
  (void)m4_UpdatePost(reg, row.get_dpr(), changed.get_dpr(), e->localCompany);
}

std::vector<AutoSyncEntry> AutoSyncRegisters(int company) {
  std::lock_guard<std::recursive_mutex> lock(g_joinMutex);
  std::vector<AutoSyncEntry> out;
  for (auto& e : SyncList().regs)
    if (e->localCompany == company) out.push_back({e->name, e->localCompany});
  return out;
}

std::vector<AutoSyncEntry> AutoSyncBlocks(int company) {
  std::lock_guard<std::recursive_mutex> lock(g_joinMutex);
  std::vector<AutoSyncEntry> out;
  for (auto& e : SyncList().blocks)
    if (e->company == company) out.push_back({e->name, e->company});
  return out;
}

LiveSyncSwitches GetLiveSyncSwitches() {
  std::lock_guard<std::recursive_mutex> lock(g_joinMutex);
  return g_switches;
}

void SetLiveSyncSwitches(const LiveSyncSwitches& switches) {
  std::lock_guard<std::recursive_mutex> lock(g_joinMutex);
  g_switches = switches;
}

void ClearAutoSync() {
  std::lock_guard<std::recursive_mutex> lock(g_joinMutex);
  SyncList().regs.clear();
  SyncList().blocks.clear();
  SyncList().wanted = 0;
  gRecidStatuses.clear();
  g_rec_sent = g_rec_received = g_rec_updated = g_rec_equal = g_rec_nul = g_rec_ign_del = 0;
  g_switches = LiveSyncSwitches();
  SyncState() = SyncRunState();
}
