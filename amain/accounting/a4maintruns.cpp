// The program's own maintenance runs and the record history report.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "accounting/a4builtinruns.h"
#include "platform/osdesktop.h"
#include "platform/ospump.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "compiler/q4build.h"
#include "defs/d8strings.h"
#include "files/f4log.h"
#include "mail/n4mailclient.h"
#include "mail/n4mailthreads.h"
#include "net/s4start.h"
#include "output/r4outops.h"
#include "impex/i4textout.h"
#include "phone/p4chat.h"
#include "phone/p4sysmess.h"
#include "users/m4session.h"
#include "records/m4blocks.h"
#include "records/m4companies.h"
#include "records/m4counts.h"
#include "records/m4image.h"
#include "records/m4rows.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4rebuild.h"
#include "records/m4shared.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "records/m4dblog.h"
#include "records/m4record.h"
#include "records/m4recid.h"
#include "users/u4recidtext.h"

namespace {

std::string Ui(int n) {
  hstring h;
  MSetStr(h, n);
  return std::string(h.data() ? h.data() : "", size_t(h.length()));
}

void Note(const std::string& text) { LogCText(text.c_str(), kVerbVerbose, nullptr); }

}  // namespace

void SysMessMn(record& spec) {
  const auto text = [&](const char* field) {
    if (spec.field_number(field) < 0) return std::string();
    hstring h;
    spec.get_as_string(field, h);
    return std::string(h.data() ? h.data() : "", size_t(h.length() > 0 ? h.length() : 0)).substr(0, 255);
  };
  const auto flag = [&](const char* field) { return std::atoi(text(field).c_str()) != 0; };
  const int minutes = std::atoi(text("long1").c_str());
  SendSystemMessage(text("f1"), text("f2"), minutes, flag("flags[1]"), flag("flags[2]"), [](m4_slot_id slot) {
    // Who is told: the mailbox name, else the client machine's address.
    std::string who = ChatMailboxOfSlot(slot);
    if (who.empty()) who = SlotMachineIP(slot);
    hstring line;
    line.copyc(who.c_str());
    TraceMaint(&line, M4Str);
  });
}

void ClearAndResetPollRegMn(record& spec) {
  if (spec.field_number("long1") < 0) return;
  hstring serial;
  spec.get_as_string("long1", serial);
  const long serNr = std::atol(std::string(serial.data() ? serial.data() : "", size_t(std::max(0, serial.length()))).c_str());
  FileDesc2* polls = NameToVc(gdefsp, "PollRegWithSyncVc");
  if (serNr < 0 || !polls || polls->recLength <= 0) return;
  record poll(polls);
  poll.set_long("SerNr", int32_t(serNr));
  if (!m4_ReadFirstLPMain(polls, poll.get_dpr(), 1, kIxExact, nullptr, nullptr) || poll.get_long("SerNr") != serNr)
    return;
  hstring value;
  poll.get_as_string("VcName", value);
  const std::string name = std::string(value.data() ? value.data() : "", size_t(std::max(0, value.length()))).substr(0, 255);
  FileDesc2* reg = NameToVc(gdefsp, name.c_str());
  if (name.empty() || !reg) return;
  // The followed register starts empty, and its next poll from the start.
  DropAllRecordsOfRegisterInCompany(reg, ActualFileCompany(reg, GetThreadCompno()));
  Note("ClearAndResetPollRegMn: " + name + " emptied");
  FileDesc2* progress = NameToVc(gdefsp, "SyncProgressVc");
  if (!progress || progress->recLength <= 0) return;
  // Its sync progress goes too: read by its main key, the register name.
  record p(progress);
  if (p.field_offset("Vc") < 0) return;
  p.set_cstring("Vc", name.c_str());
  if (!m4_ReadFirstLPMain(progress, p.get_dpr(), 0, kIxExact, nullptr, nullptr)) return;
  hstring vc;
  p.get_as_string("Vc", vc);
  if (std::string(vc.data() ? vc.data() : "", size_t(std::max(0, vc.length()))) == name)
    (void)Do_DeletePost(progress, p.get_dpr());
}

void RHist2Report(record& criteria) {
  StartReportTJob(Ui(9060), true);
  HdEnd();
  hstring id;
  if (criteria.field_offset("f1") >= 0) criteria.get_string("f1", id);
  FileDesc2* reg = nullptr;
  M4Handle key = nullptr;
  int32_t company = 0;
  if (id.length() > 0) (void)UnpackRecordIdStrH(id, &reg, &key, &company);
  // A register kept once for several companies keeps its history under the
  // company whose data it is.
  if (reg && key) {
    const int actual = ActualFileCompanyInServer(reg, company);
    hstring rebuilt;
    if (actual != company && BuildRecordIdStrH(reg, actual, key, rebuilt)) id = rebuilt;
  }
  if (key) DisposePost(reg, &key);
  record hist("RHistVc");
  const LogRuleSet* rules = RegisterLogRules(reg);
  if (!reg || !rules || rules->count <= 0 || !hist.get_fnr()) {
    for (int text : {9065, 9066}) {
      StartFormat(15);
      OutCell cell;
      cell.column = 20;
      OutStr(cell, Ui(text));
      End2Format();
    }
  }
  if (reg && hist.get_fnr() && id.length() > 0) {
    const std::string wanted(id.data(), size_t(id.length()));
    hist.set_string("RecidStr", id);
    KeyLoop entries(hist.get_fnr(), "RecidStr");
    int32_t previous = -1;
    while (!GetThreadRepCancel() && entries.next(hist.get_dpr(), 1)) {
      hstring at;
      hist.get_string("RecidStr", at);
      if (std::string(at.data() ? at.data() : "", size_t(at.length())) != wanted) break;
      const int32_t serial = hist.field_number("SerNr") >= 0 ? hist.get_long("SerNr") : 0;
      m4date date{};
      M4TimeRec time{};
      if (hist.field_number("TransDate") >= 0) hist.get_date("TransDate", date);
      if (hist.field_number("TransTime") >= 0) hist.get_time("TransTime", time);
      hstring user;
      if (hist.field_number("User") >= 0) hist.get_string("User", user);
      const int16_t action = hist.field_number("accode") >= 0 ? hist.get_integer("accode") : 0;
      StartFormat(15);
      OpM46o(0, "DblRHist", &date, M4Date, false, false, false, std::to_string(serial));
      OpM42(120, nullptr, &time, M4Time, false);
      OpM42m(180, nullptr, user, false);
      switch (action) {
        case 0: OpM42i(250, nullptr, 9061, false); break;
        case 1: OpM42i(250, nullptr, 9062, false); break;
        case 2: OpM42i(250, nullptr, 9063, false); break;
        case 7: OpM42i(250, nullptr, 9067, false); break;
        default: OpM42(250, nullptr, &action, M4Int, false); break;
      }
      if (action != 7) {
        const std::string compare = Ui(9064);
        hstring text;
        text.cat_data(compare.data(), int(compare.size()));
        OpM46o(350, "DblRHistCompare", &text, M4String, false, false, false,
               std::to_string(serial) + "," + std::to_string(previous));
      }
      End2Format();
      previous = serial;
    }
  }
  End2Job();
}

void BatchInsertODBC(record&) {
  BlockDesc* block = NameToBlock("ODBCLinkBlock");
  if (!block) return;
  handle_dummy_struct* rows = nullptr;
  (void)HBlockNGet(&rows, block);
  const int count = IsLoadedHandle(rows) ? BlockRowCnt(block, rows) : 0;
  for (int16_t i = 0; i < count && !GetThreadRepCancel(); i++) {
    row link(block);
    BlockRowGet(block, rows, i, link.get_dpr());
    char registerName[256] = {0}, event[256] = {0};
    if (link.field_offset("VcCode") >= 0) link.get_cstring("VcCode", registerName);
    if (link.field_offset("Event") >= 0) link.get_cstring("Event", event);
    FileDesc2* reg = registerName[0] ? NameToVc(gdefsp, registerName) : nullptr;
    const int32_t records = reg ? ViewSize(reg) : 0;
    if (records > 0) {
      record r(reg);
      for (int32_t logical = 1; logical <= records; logical++) {
        RepBreak();
        if (GetThreadRepCancel()) break;
        r.clear();
        if (!m4_ReadLogicalMain(reg, logical, r.get_dpr())) continue;
        SendODBCMessage(reg, r.get_dpr(), event, 0);
      }
    }
    TraceMaint(&i, M4Int);
  }
  DisposeBlock(block, &rows);
}

void UnshareRegsMn(record& criteria) {
  char name[256] = {0};
  if (criteria.field_offset("f1") >= 0) criteria.get_cstring("f1", name);
  if (!name[0]) return;
  // Registers shared between companies are not kept in this build: a
  // name is never one of them, and nothing is done.
  Note(std::string("UnshareRegsMn: ") + name + " is not a shared register");
}

void CompileFiles2(record&) {
  if (CompanyProgMode(GetThreadCompno(), 0) == 3) {
    Note("Not allowed to recompile client files in client-server, please restart client to recompile");
    return;
  }
  (void)MakeAllQslFiles(false);
}

// Sends the outgoing queue and fetches every POP3 account now, on this
// thread: what a single-user program without the mail threads of a server
// has for its mail. The queue's records are handed to the sender first
// (without that a round finds nothing to send), the results of the round
// are stored before the fetch.
void SendAndRecMn(record&) {
  if (!TcpRunning()) InitTCP(false);
  int prepared = 1;
  while (SendEMail3()) {
    prepared++;
    Note("Preparing to send mail " + std::to_string(prepared));
  }
  for (int sent = 1; ManualSendTheEmail(); sent++)
    Note("Sending mail " + std::to_string(sent) + " (" + std::to_string(prepared) + ")");
  DequeueSMTPrc();
  Note("Downloading mail");
  Do_GetEmail();
}
