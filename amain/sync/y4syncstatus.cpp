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
#include "output/r4outops.h"
#include "records/m4companies.h"
#include "records/m4counts.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4rebuild.h"
#include "records/m4record.h"
#include "sync/y4autosync.h"
#include "sync/y4resync.h"
#include "sync/y4synchelp.h"
#include "sync/y4syncreq.h"
#include "sync/y4syncsend.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "winmgr/w4find.h"
#include "winmgr/w4window.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

std::string StatusUi(int n) {
  hstring h;
  MSetStr(h, n);
  return std::string(h.data() ? h.data() : "", size_t(std::max(0, h.length())));
}

void StatusCell(int16_t position, const std::string& text) {
  OutCell cell;
  cell.column = position;
  OutStr(cell, text);
}

// The sync list report's columns 2 to 11.
constexpr int16_t kStatusColumns[] = {20, 80, 140, 200, 260, 320, 380, 440, 500, 560};

template <class Entry>
void StatusRow(const char* name, int32_t company, const Entry& e, size_t fromCount, size_t toCount) {
  StartFormat(15);
  StatusCell(2, name);
  StatusCell(3, std::to_string(company));
  StatusCell(4, std::to_string(e.runState));
  StatusCell(5, std::to_string(e.initStatus));
  StatusCell(6, std::to_string(uint64_t(e.localLast)));
  StatusCell(7, std::to_string(uint64_t(e.sentPos)));
  StatusCell(8, std::to_string(uint64_t(e.confirmedPos)));
  StatusCell(9, std::to_string(int32_t(fromCount)));
  StatusCell(10, std::to_string(int32_t(toCount)));
  StatusCell(11, std::to_string(e.doneThisRound ? 1 : 0));
  End2Format();
}

// The logical position in sequence order of the last record at or before
// the sequence; 0 when none lies there.
int64_t SequenceRank(FileDesc2* reg, uint64_t seq) {
  record last(reg);
  int32_t recid = -1, position = -1;
  uint64_t found = 0;
  if (!m4_ReadLastSequence(reg, last.get_dpr(), 0, kIxNearest, &recid, &position, &found, seq) || position < 0)
    return 0;
  return int64_t(position) + 1;
}

}  // namespace

void SyncStatusReport(record&) {
  StartReportTJob("Sync Status", true);
  HdEnd();
  for (int i = 0; i < 10; i++) SetRepCol(int16_t(i + 2), kStatusColumns[i]);
  StartFormat(15);
  for (int i = 0; i < 10; i++) StatusCell(int16_t(i + 2), StatusUi(23220 + i));
  End2Format();
  Black_Divider(0, 1);
  for (const auto& b : SyncList().blocks)
    StatusRow(b->name, b->company, *b, b->fromServer.size(), b->toServer.size());
  for (const auto& e : SyncList().regs)
    StatusRow(e->name, e->linkCompany, *e, e->fromServer.size(), e->toServer.size());
  End2Job();
}

int32_t LeftToSyncToClient(const char* registerName, m4sequence position) {
  FileDesc2* reg = registerName ? NameToVc(gdefsp, registerName) : nullptr;
  if (!reg) return 0;
  const int64_t left = SequenceRank(reg, UINT64_MAX) - SequenceRank(reg, uint64_t(position));
  return int32_t(std::max<int64_t>(0, left));
}

void SyncClientStatusReport(record&) {
  StartReportTJob(StatusUi(18560), true);
  HdEnd();
  StartFormat(15);
  StatusCell(0, StatusUi(18561));
  StatusCell(150, StatusUi(18562));
  End2Format();
  Gray_Divider(0, 1);
  FileDesc2* machines = NameToVc(gdefsp, "LocalMachineSetVc");
  FileDesc2* progressReg = NameToVc(gdefsp, "ClientSyncProgressVc");
  if (machines && machines->recLength > 0) {
    record m(machines);
    int32_t position = -1, recid = -1;
    while (m4_LoopMain(machines, m.get_dpr(), 0, true, &position, &recid)) {
      hstring code;
      m.get_string("LocalMachine", code);
      const std::string machine(code.data() ? code.data() : "", size_t(std::max(0, code.length())));
      StartFormat(15);
      StatusCell(0, machine);
      const m4_slot_id slot = FirstSlotWithMachineCode(machine);
      SyncRequest* requests = slot >= 0 ? SlotSyncRequests(slot) : nullptr;
      if (requests) {
        int64_t sum = 0;
        for (SyncRequest* r = requests; r; r = r->next) {
          FileDesc2* reg = NameToVc(gdefsp, r->name);
          if (reg && reg->syncDirection != kSyncClientToServer) sum += LeftToSyncToClient(r->name, r->confirmed_pos);
        }
        StatusCell(180, std::to_string(int32_t(sum)));
        StatusCell(300, "online");
      } else {
        record progress(progressReg);
        bool found = false;
        if (progressReg && progressReg->recLength > 0) {
          progress.set_cstring("MachineCode", machine.c_str());
          found = m4_ReadFirstLPMain(progressReg, progress.get_dpr(), 0, kIxExact, nullptr, nullptr);
        }
        if (found) {
          int64_t sum = 0;
          row line(progressReg);
          for (int i = 0; i < progress.count_rows(); i++) {
            progress.get_row(i, line);
            char name[64] = {0};
            line.get_cstring("vcname", name);
            if (NameToVc(gdefsp, name)) sum += LeftToSyncToClient(name, m4sequence(line.get_sequence("LastAckSeq")));
          }
          StatusCell(180, std::to_string(int32_t(sum)));
        } else {
          StatusCell(150, StatusUi(18563));
        }
        StatusCell(300, StatusUi(18564));
      }
      End2Format();
    }
  }
  End2Job();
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

void SkypeImportStatusReport(record&) {
  int32_t total = 0, sent = 0;
  GetSkypeSyncStatus(&total, &sent);
  StartReportTJob(StatusUi(0), true);
  HdEnd();
  const std::pair<const char*, int32_t> lines[] = {{"Skype messages in client database", total},
                                                   {"Skype messages sent to the server", sent},
                                                   {"Skype messages left to sync", total - sent}};
  for (const auto& [text, value] : lines) {
    StartFormat(15);
    StatusCell(0, text);
    StatusCell(150, std::to_string(value));
    End2Format();
  }
  End2Job();
}

void CheckServerAlive() {
  if (CompanyProgMode(GetThreadCompno(), 1) != 3) return;
  m4area* body = NewM4Area();
  ROSendLong(body, 1);
  handle_dummy_struct* reply = nullptr;
  mem_reader in;
  int32_t value = 0;
  if (SendM4Message(mpServerIsAlive, body, &reply, &in)) {
    // Bytes a short reply lacks read as 0.
    uint8_t bytes[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4 && in.pos < in.length; i++) bytes[i] = uint8_t(in.data[in.pos++]);
    value = int32_t(uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3]);
  }
  FreeM4Area(body);
  if (reply) m4free(reply);
  M4Trace(StatusUi((value & 0xFFFF) == 1 ? 27223 : 27224).c_str(), nullptr, M4NoType);
}
