// The sync reports of a client and a server: the record check a live-sync
// client runs against its server (the server's side and the resending
// are sync/y4synccheck.h), the sync list, the records a server still owes
// each client machine, the Skype message counts, and the sync fields of a
// window's record.
#include "accounting/a4syncreports.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "client/m4client.h"
#include "client/m4outstanding.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "defs/d8strings.h"
#include "engine/d4desc.h"
#include "engine/d4fatal.h"
#include "impex/i4attach.h"
#include "net/s4message.h"
#include "net/s4socket.h"
#include "net/s4syncwin.h"
#include "output/r4media.h"
#include "platform/ospump.h"
#include "platform/osrunloop.h"
#include "output/r4outops.h"
#include "records/m4companies.h"
#include "records/m4dbread.h"
#include "records/m4record.h"
#include "records/m4settext.h"
#include "records/m4shared.h"
#include "sync/y4autosync.h"
#include "sync/y4conflict.h"
#include "sync/y4synccheck.h"
#include "sync/y4syncconn.h"
#include "sync/y4synchelp.h"
#include "sync/y4syncmsg.h"
#include "sync/y4resync.h"
#include "sync/y4syncqueue.h"
#include "sync/y4syncreq.h"
#include "sync/y4syncsend.h"
#include "sync/y4syncstatus.h"
#include "users/m4session.h"
#include "users/u4clientlogin.h"
#include "values/m4date.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

std::string g_check_prev_register;
int32_t g_check_reg_count = 0;
int32_t g_check_tot_count = 0;
uint8_t g_resend_missing = 0;
uint8_t g_resend_different = 0;
int32_t g_check_prev_sernr = -1;

namespace {

// The user-interface string set of the check statuses.
constexpr int kCheckStatusSet = 499;
constexpr int kCheckPassMs = 500;

std::string CheckText(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(std::max(0, h.length()))); }

std::string CheckUi(int n) {
  hstring h;
  MSetStr(h, n);
  return CheckText(h);
}

void CheckCell(int16_t position, const std::string& text, const char* action = "", const std::string& arg = "") {
  OutCell cell;
  cell.column = position;
  cell.action = action;
  cell.actionArg = arg;
  OutStr(cell, text);
}

// A criteria field as a number, whatever its type; 0 when missing.
int CheckSpecInt(const record& spec, const char* name) {
  if (spec.field_number(name) < 0) return 0;
  hstring h;
  spec.get_as_string(name, h);
  return std::atoi(CheckText(h).c_str());
}


// Polling the connection, working the queue and the user's break, at
// most every 500 ms (*last: when it last ran); true when the user broke.
bool CheckReportPass(int64_t* last, bool force) {
  const int64_t now = int64_t(MillisecondsSinceStart());
  if (!force && now - *last < kCheckPassMs) return false;
  *last = now;
  OnEventPPCpolling2(false);
  (void)PollSyncQueue(int(now), 1000, true, nullptr);
  SendSyncOutbox();
  return GetThreadRepCancel();
}

void CheckSendRecord(int company, record& rec) {
  FileDesc2* reg = rec.get_fnr();
  m4area* body = NewM4Area();
  ROSendInt(body, int16_t(company));
  ROSendCStr(body, reg->cname);
  ROSendPost(body, reg, rec.get_dpr());
  handle_dummy_struct* file = nullptr;
  if (std::strcmp(reg->cname, "Attach2Vc") == 0) file = LocalAttachToHandle(rec, 0);
  ROSendHandle(body, file);
  if (file) m4free(file);
  SendRLinks(body, rec, company);
  SyncSendRequest(mpCheckSyncPost, body);
  LogActionToUUID(rec, "sent mpCheckSyncPost");
  UpdateSyncWn();
}

// One register entry's records, in the order the report asks.
bool CheckReportRegister(SyncRegPos* e, const m4date& from, const m4date& to, int64_t* lastPass) {
  FileDesc2* reg = NameToVc(gdefsp, e->name);
  const int company = GetThreadCompno();
  if (!reg || !ConnectedToServer(company)) return false;
  if (e->localCompany != 0 && !UserIsActive(e->localCompany)) return false;
  if (reg->syncDirection == kSyncServerToClient) return false;
  const bool ranged = from.year != 0 || to.year != 0;
  const char* dateKey = nullptr;
  if (ranged && std::strcmp(reg->cname, "IVCashVc") == 0) dateKey = "InvDate";
  if (ranged && std::strcmp(reg->cname, "RestAccVc") == 0) dateKey = "TransDate";
  record rec(reg);
  const std::string key = dateKey ? dateKey : MainKeyName(reg);
  if (dateKey) rec.set_date(dateKey, from);
  int32_t recid = -1, position = -1;
  uint64_t seq = 0;
  bool more = m4_LoopCKeyID(reg, key.c_str(), rec.get_dpr(), 0, true, &recid, &position, &seq);
  while (more) {
    if (dateKey) {
      m4date d{};
      rec.get_date(dateKey, d);
      if (d.year == 0 ? from.year != 0 : !DateInRange(&d, &from, &to)) break;
    }
    CheckSendRecord(e->linkCompany > 0 ? e->linkCompany : company, rec);
    if (CheckReportPass(lastPass, false)) return true;
    more = m4_LoopCKeyID(reg, key.c_str(), rec.get_dpr(), 0, true, &recid, &position, &seq);
  }
  return false;
}

const char* CheckRegisterNote(const std::string& name) {
  if (name == "IVCashVc") return " (POS Invoices)";
  if (name == "CashVc") return " (Cash Events)";
  if (name == "GCVc") return " (Issued Gift Vouchers)";
  if (name == "RestAccVc") return " (Bar Tabs)";
  return "";
}

const char* CheckOpenAction(const std::string& name) {
  if (name == "IVCashVc") return "DblIVCash";
  if (name == "CashVc") return "DblCash";
  if (name == "RestAccVc") return "DblRestAcc";
  return "";
}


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

}  // namespace

void CheckReportEndRegister() {
  if (g_check_prev_register.empty()) return;
  Black_Divider(0, 1);
  StartFormat(15);
  CheckCell(0, std::to_string(g_check_reg_count));
  End2Format();
  NewLin2(1);
}

void SyncCheckReport(record& spec) {
  g_check_prev_register.clear();
  g_check_reg_count = 0;
  g_check_tot_count = 0;
  g_check_prev_sernr = -1;
  g_resend_missing = CheckSpecInt(spec, "flags[0]") != 0 ? 1 : 0;
  g_resend_different = CheckSpecInt(spec, "flags[1]") != 0 ? 1 : 0;
  m4date from{}, to{};
  if (spec.field_number("sStartDate") >= 0) spec.get_date("sStartDate", from);
  if (spec.field_number("sEndDate") >= 0) spec.get_date("sEndDate", to);
  SyncLog("SyncCheckReport", kVerbDebug);
  StartReportTJob(CheckUi(23016), true);
  HdEnd();
  SyncRunState& st = SyncState();
  if (CheckForDeadServer()) {
    ShutDownSyncSocket();
    StopAllSyncing();
  }
  if (!OpenAutoSyncServerConnection(0)) {
    End2Job();
    return;
  }
  if (!st.loggedIn) {
    st.loggedIn = LogInToServer();
    if (!st.loggedIn) {
      ShutDownSyncSocket();
      StopAllSyncing();
      End2Job();
      return;
    }
  }
  const int company = GetThreadCompno();
  int64_t lastPass = int64_t(MillisecondsSinceStart());
  bool broke = false;
  for (size_t i = 0; i < SyncList().regs.size() && !broke; i++) {
    SyncRegPos* e = SyncList().regs[i].get();
    if (e->serverAddress[0]) continue;  // another server's register, not this client's
    {
      SyncingScope syncing;
      SyncCompanyScope scope;
      if (e->localCompany > 0) scope.Switch(e->localCompany);
      broke = CheckReportRegister(e, from, to, &lastPass);
    }
    broke = CheckReportPass(&lastPass, true) || broke;
  }
  // The barrier: its reply follows the answers to everything sent before.
  if (!broke && CompanyProgMode(company, 1) == 4 && st.socket >= 0) {
    st.outstandingBarriers++;
    SyncSendRequest(mpSyncSync, NewM4Area());
    int idle = 0;
    // The barrier's reply is taken even while an alert shows: the wait
    // may run inside the alert's own event loop, where a held reply would
    // keep it from ever ending.
    MainThreadAwaitsReply awaiting;
    while (st.outstandingBarriers > 0 && !SocketDead(st.socket)) {
      bool didWork = false;
      (void)PollSyncQueue(int(MillisecondsSinceStart()), 1000, true, &didWork);
      OnEventPPCpolling2(false);
      if (CheckReportPass(&lastPass, false)) break;
      idle = didWork ? 0 : idle + 1;
      if (UsingQueuedMessages()) {
        if (idle >= 5) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      } else {
        // What the network threads hand the main thread comes as calls of
        // its run loop: the calls posted are made, then one pass sleeps
        // until the next arrives (the reply's wakes it) or 50 ms pass.
        OSPollEvents(OSNowMs(), nullptr);
        (void)OSRunLoopRunOnce(kOSModeDefault, OSNowMs() + (idle >= 5 ? 50 : 0));
      }
    }
  }
  CheckReportEndRegister();
  SetServCompany(company);
  End2Job();
}

void ReceiveCheckPostResult(mem_reader& in) {
  const int16_t status = in.get_int();
  const int16_t company = in.get_int();
  hstring name;
  in.get_string(name);
  m4_uuid_t id{};
  in.read(id.bytes, sizeof id.bytes);
  const int32_t field = in.get_long();
  const int32_t row = in.get_long();
  const m4sequence serverSeq = m4sequence(in.get_seqnr());
  if (!in.complete()) {
    SyncLog("SYNC: a damaged record check answer dropped", kVerbSilent);
    return;
  }
  if (status != kSyncCheckDifferent && status != kSyncCheckMissing) return;
  const std::string regName = CheckText(name).substr(0, 63);
  FileDesc2* reg = NameToVc(gdefsp, regName.c_str());
  if (regName != g_check_prev_register) {
    CheckReportEndRegister();
    g_check_reg_count = 0;
    g_check_prev_sernr = -1;
    g_check_prev_register = regName;
    StartFormat(15);
    CheckCell(0, regName + CheckRegisterNote(regName));
    End2Format();
    Black_Divider(0, 1);
  }
  g_check_reg_count++;
  g_check_tot_count++;
  record local(reg);
  int32_t recid = -1;
  m4sequence localSeq = 0;
  const bool found = reg && ReadByUUID(reg, id, local, &recid, &localSeq, ActualFileCompany(reg, GetThreadCompno()));
  int32_t serNr = -1;
  const bool numbered = regName == "IVCashVc" || regName == "CashVc" || regName == "GCVc" || regName == "RestAccVc";
  if (numbered && found && local.field_number("SerNr") >= 0) serNr = local.get_long("SerNr");
  if (numbered && serNr != -1) {
    if (g_check_prev_sernr >= 0 && serNr != g_check_prev_sernr + 1) NewLin2(1);
    g_check_prev_sernr = serNr;
  }
  StartFormat(15);
  hstring statusText;
  M4SetValueText(kCheckStatusSet, status, statusText);
  CheckCell(0, statusText.length() > 0 ? CheckText(statusText) : std::to_string(status));
  if (serNr != -1) {
    const std::string action = CheckOpenAction(regName);
    CheckCell(90, std::to_string(serNr), action.c_str(), action.empty() ? "" : std::to_string(serNr));
  } else {
    CheckCell(0, UUIDText(id));
  }
  // Blank sync fields (a record stored before sync stamped it) print as
  // no marks and position 0, not as every mark and the largest number.
  int32_t flags = found && local.field_number("SyncFlags") >= 0 ? local.get_long("SyncFlags") : 0;
  if (flags == -1) flags = 0;
  if (flags & kSyncFlagChanged) CheckCell(100, "Changed");
  if (flags & kSyncFlagSent) CheckCell(140, "Sent");
  if (flags & kSyncFlagConflict) CheckCell(180, "Conflict");
  if (field >= 0 && reg) {
    std::string fieldName;
    if (row >= 0) {
      const ArDesc* matrix = FileMatrix(reg);
      if (matrix && field < matrix->rowFieldCount) fieldName.assign(
          reinterpret_cast<const char*>(RowFields(matrix)[field].name + 1), RowFields(matrix)[field].name[0]);
      CheckCell(225, std::to_string(row));
    } else if (field < reg->fieldCount) {
      const FieldDesc* fields = FileFields(reg);
      fieldName.assign(reinterpret_cast<const char*>(fields[field].name + 1), fields[field].name[0]);
    }
    CheckCell(230, fieldName);
  }
  uint64_t localServerSeq = found && local.field_number("ServerSequence") >= 0 ? local.get_seqnr("ServerSequence") : 0;
  if (localServerSeq == ~uint64_t(0)) localServerSeq = 0;
  CheckCell(260, std::to_string(localServerSeq));
  CheckCell(320, std::to_string(uint64_t(serverSeq)));
  End2Format();
  if (found && ((status == kSyncCheckMissing && g_resend_missing) || (status == kSyncCheckDifferent && g_resend_different)))
    DoNewSendSyncPost(company, local, 0, kSyncTypeNormal, false, false, -1);
}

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

void SyncInfoRn(int wn) {
  if (!WindowDesc(wn)) return;
  auto text = [](int n) {
    hstring h;
    MSetStr(h, n);
    return std::string(h.data() ? h.data() : "", size_t(std::max(0, h.length())));
  };
  if (WindowState(wn) != 0) {
    M4Trace(text(41050).c_str(), nullptr, M4NoType);
    return;
  }
  FileDesc2* reg = WindowFile(wn);
  if (!reg || !GetRa(wn) || !(reg->flags & kRegSynced) || !SyncHasField(reg, "UUID", M4UUID)) return;
  record shown(reg);
  shown.copy(GetRa(wn));
  m4_uuid_t id{};
  shown.get_uuid("UUID", &id);
  auto line = [](const std::string& label, const std::string& value) {
    StartFormat(15);
    OutCell cell;
    cell.column = 0;
    OutStr(cell, label);
    cell.column = 200;
    OutStr(cell, value);
    End2Format();
  };
  SetMedia(6);
  StartReportTJob(text(23015), false);
  HdEnd();
  line("UUID", UUIDText(id));
  line(text(41051), std::to_string(SyncHasField(reg, "ServerSequence", M4ULong64) ? shown.get_seqnr("ServerSequence") : 0));
  record stored(reg);
  int32_t recid = -1;
  m4sequence seq = 0;
  if (!UUIDIsZero(id) && ReadByUUID(reg, id, stored, &recid, &seq, GetThreadCompno()))
    line(text(41052), std::to_string(uint64_t(seq)));
  const int32_t flags = SyncHasField(reg, "SyncFlags", M4Long) ? shown.get_long("SyncFlags") : 0;
  if (flags & kSyncFlagChanged) {
    line(text(41056), text(41053));
    if (flags & kSyncFlagSent) line("", text(41054));
  } else if (flags & kSyncFlagSent) {
    line(text(41056), text(41054));
  } else {
    line(text(41056), "");
  }
  if (flags & kSyncFlagSent) line("", text(41055));
  End2Job();
}
