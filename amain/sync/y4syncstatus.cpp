#include "sync/y4syncstatus.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "commands/w4shell.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "defs/d8strings.h"
#include "engine/d4fatal.h"
#include "net/s4socket.h"
#include "records/m4companies.h"
#include "records/m4counts.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4rebuild.h"
#include "records/m4record.h"
#include "sync/y4autosync.h"
#include "sync/y4resync.h"
#include "sync/y4synchelp.h"
#include "sync/y4syncsend.h"
#include "users/m4session.h"
#include "winmgr/w4find.h"
#include "winmgr/w4window.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

// The logical position (from 1) in sequence order of the last record at or
// before the sequence; 0 when none lies there (the nearest read gives the
// first record after it then).
int64_t SequenceRank(FileDesc2* reg, uint64_t seq) {
  record last(reg);
  int32_t recid = -1, position = -1;
  uint64_t found = 0;
  if (!m4_ReadLastSequence(reg, last.get_dpr(), 0, kIxNearest, &recid, &position, &found, seq) || position < 0 ||
      found > seq)
    return 0;
  return int64_t(position);
}

}  // namespace

int32_t LeftToSyncToClient(const char* registerName, m4sequence position) {
  FileDesc2* reg = registerName ? NameToVc(gdefsp, registerName) : nullptr;
  if (!reg) return 0;
  const int64_t left = SequenceRank(reg, UINT64_MAX) - SequenceRank(reg, uint64_t(position));
  return int32_t(std::max<int64_t>(0, left));
}

void ClearAndResetSyncMn(record& spec) {
  if (spec.field_number("f1") < 0) return;
  char name[64] = {0};
  hstring h;
  spec.get_string("f1", h);
  std::strncpy(name, h.data() ? h.data() : "", std::min<size_t>(sizeof name - 1, size_t(std::max(0, h.length()))));
  FileDesc2* reg = NameToVc(gdefsp, name);
  if (!reg || reg->syncDirection != kSyncServerToClient || CompanyProgMode(GetThreadCompno(), 1) != 4) return;
  SyncLog(std::string("SYNC: clearing ") + reg->cname + " to fetch it again from the server", kVerbSilent);
  DropAllRecords(reg);
  const int company = GetThreadCompno();
  for (const auto& owned : SyncList().regs) {
    SyncRegPos* e = owned.get();
    if (e->serverAddress[0] || std::strcmp(e->name, reg->cname) != 0) continue;
    e->localLast = e->sentPos = e->confirmedPos = 0;
    e->localLastDel = e->sentDelPos = e->confirmedDelPos = 0;
    if (FileDesc2* progressReg = e->progress.get_fnr()) {
      record old = e->progress;
      for (const char* field : {"SyncToServerPos", "SyncFromServerPos", "SyncToServerDelPos", "SyncFromServerDelPos"})
        if (SyncHasField(progressReg, field, M4ULong64)) e->progress.set_seqnr(field, 0);
      SyncCompanyScope scope;
      if (e->localCompany > 0) scope.Switch(e->localCompany);
      int16_t error = 0;
      if (!m4_UpdatePostID4(progressReg, e->progress.get_dpr(), old.get_dpr(), &error, -1))
        SyncLog(std::string("SYNC: the positions of ") + e->name + " could not be stored (" + std::to_string(error) + ")",
                kVerbSilent);
      NewSendSyncInit(e);
    }
    SetServCompany(company);
  }
  // The sync window shows the run; it is closed afterwards, also one that
  // was open before.
  const int open = WNameFind("SyncClass", 0);
  const int window = open > 0 ? open : WNamedOpen("SyncClass", nullptr);
  (void)DoSyncUntilDone(&SyncList(), false);
  if (window > 0) WClose(window);
}

void GetSkypeSyncStatus(int32_t* total, int32_t* sent) {
  *total = 0;
  *sent = 0;
  FileDesc2* reg = NameToVc(gdefsp, "SMSLocVc");
  if (!reg || reg->recLength <= 0 || !SyncHasField(reg, "Copiedf", M4Int)) return;
  *total = ViewSize(reg);
  record r(reg);
  r.set_integer("Copiedf", 1);
  int32_t position = -1, recid = -1;
  bool more = m4_LoopCKey(reg, "Copiedf", r.get_dpr(), 1, false, &position, &recid);
  while (more && r.get_integer("Copiedf") != 0) {
    (*sent)++;
    more = m4_LoopCKey(reg, "Copiedf", r.get_dpr(), 1, true, &position, &recid);
  }
}

