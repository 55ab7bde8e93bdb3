// Who is on line, the running reports and the background jobs, as an
// administrator reads them.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "accounting/a4builtinruns.h"
#include "accounting/a4runs.h"
#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4datetypes.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "defs/d8strings.h"
#include "files/f4log.h"
#include "output/r4outops.h"
#include "phone/p4chat.h"
#include "records/m4companies.h"
#include "net/s4mainqueue.h"
#include "records/m4record.h"
#include "server/s4runstat.h"
#include "sync/y4jobs.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "users/u4userslist.h"
#include "vm/m4repqueue.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

std::string Ui(int n) {
  hstring h;
  MSetStr(h, n);
  return std::string(h.data() ? h.data() : "", size_t(h.length()));
}

void Cell(int16_t column, const std::string& text, const char* action = "", const std::string& arg = "") {
  OutCell cell;
  cell.column = column;
  cell.action = action ? action : "";
  cell.actionArg = arg;
  OutStr(cell, text);
}

void Row() { StartFormat(15); }
void EndRow() { End2Format(); }

void StartStatusJob(int titleText) {
  StartReportTJob(Ui(titleText), true);
  ServerTimeInfo();
  HdEnd();
}

// A slot whose user has no mailbox is listed under the name he chats
// under, so that a double click on it reaches him.
bool MailboxSlot(m4_slot_id slot, std::string* id, std::string* mailbox) {
  *id = GetClientID(slot, mailbox);
  if (mailbox->empty()) *mailbox = ChatMailboxOfSlot(slot);
  return !mailbox->empty();
}

// One row of the who's-on reports for a slot with a mailbox.
void WhosOnRow(m4_slot_id slot, const std::string& id, const std::string& mailbox) {
  Row();
  Cell(0, mailbox, SlotUsage(slot) == kSlotHttp ? "" : "DblInvite", mailbox);
  Cell(3, GetClientLastSeen(slot));
  Cell(4, id);
  EndRow();
}

void WhosOnColumns() {
  SetRepCol(2, 165);
  SetRepCol(3, 270);
  SetRepCol(4, 320);
  SetRepCol(5, 140);
}

}  // namespace

std::string UpTimeText(int days, int hours, int minutes) {
  std::string text = Ui(2091);
  if (days > 0) text += std::to_string(days) + Ui(days == 1 ? 2092 : 2096) + ", ";
  text += std::to_string(hours) + Ui(hours == 1 ? 2093 : 2097) + Ui(2095);
  text += std::to_string(minutes) + Ui(minutes == 1 ? 2094 : 2098);
  return text;
}

void ServerTimeInfo() {
  const int64_t upMs = int64_t(MillisecondsSinceStart());
  const time_t started = time(nullptr) - time_t(upMs / 1000);
  struct tm at {};
  localtime_r(&started, &at);
  char line[64];
  std::snprintf(line, sizeof line, " %02d:%02d %04d-%02d-%02d", at.tm_hour, at.tm_min, at.tm_year + 1900,
                at.tm_mon + 1, at.tm_mday);
  HdRight(1, Ui(2090) + line);
  const int64_t minutes = upMs / 60000;
  HdRight(2, UpTimeText(int(minutes / 1440), int(minutes / 60 % 24), int(minutes % 60)));
}

void WhosOnReport(record&) {
  StartStatusJob(1591);
  WhosOnColumns();
  Row();
  Cell(0, Ui(1160), "DblWhoDetailed");
  Cell(100, Ui(2243), "DblWhoPerCompany");
  EndRow();
  for (m4_slot_id slot : AllSlots()) {
    std::string id, mailbox;
    if (MailboxSlot(slot, &id, &mailbox)) WhosOnRow(slot, id, mailbox);
  }
  End2Job();
}

void WhosOnReport3(record&) {
  StartStatusJob(1591);
  WhosOnColumns();
  const int companies = ActiveCompanyCount();
  for (int company = 1; company <= companies; company++) {
    bool first = true;
    for (m4_slot_id slot : AllSlots()) {
      std::string id, mailbox;
      if (SlotCompany(slot) != company || !MailboxSlot(slot, &id, &mailbox)) continue;
      if (first) {
        Row();
        std::string name, shortName;
        GetCompanyName(company, &name, &shortName);
        Cell(0, GetCompanyCode(company));
        Cell(100, name);
        Cell(3, shortName);
        EndRow();
        Gray_Divider(0, 1);
        first = false;
      }
      WhosOnRow(slot, id, mailbox);
    }
    if (!first) {
      Gray_Divider(0, 1);
      NewLin2(1);
    }
  }
  End2Job();
}

void WhosOnReport2(record&) {
  StartStatusJob(1591);
  Row();
  Cell(0, Ui(38051));
  EndRow();
  Row();
  const int16_t columns[] = {0, 40, 80, 120, 160};
  for (int i = 0; i < 5; i++) Cell(columns[i], Ui(38052 + i));
  Cell(250, Ui(38057));
  Cell(290, Ui(38063));
  Cell(350, Ui(38064));
  Cell(420, Ui(38065));
  EndRow();
  const m4_slot_id own = GetThreadSlotno();
  for (m4_slot_id slot : AllSlots()) {
    const int32_t usage = SlotUsage(slot);
    if (usage != kSlotNormal && usage != kSlotHttp) continue;
    std::string mailbox;
    const std::string id = GetClientID2(slot, &mailbox);
    Row();
    Cell(0, std::to_string(slot));
    Cell(40, std::to_string(SlotSessionId(slot)));
    Cell(80, std::to_string(SlotSocket(slot)));
    Cell(120, SlotUser(slot) + (slot == own ? "+" : ""));
    Cell(160, mailbox, "DblInvite", mailbox);
    Cell(250, GetClientLastSeen(slot));
    Cell(290, id);
    EndRow();
  }
  NewLin2(1);
  for (m4_slot_id slot : AllSlots()) {
    const int32_t usage = SlotUsage(slot);
    if (usage == kSlotSingle) {
      Row();
      Cell(0, std::to_string(slot));
      Cell(50, std::to_string(SlotSessionId(slot)));
      Cell(100, SlotUser(slot));
      Cell(300, GetClientID2(slot, nullptr));
      EndRow();
    } else if (usage == kSlotDuringLogin) {
      Row();
      Cell(0, std::to_string(slot));
      Cell(300, GetClientID(slot, nullptr));
      EndRow();
    }
  }
  NewLin2(1);
  for (const UsersListRow& r : BuildUsersListAndUnregisterMip("", GetThreadCompno(), -1)) {
    Row();
    Cell(0, r.userCode);
    Cell(100, r.machineIP);
    Cell(200, Ui(r.noMailbox ? 0 : 1));
    EndRow();
  }
  End2Job();
}

void GenerateReportID(int areaIndex, hstring& out) {
  out = hstring();
  for (const ReportEntryInfo& e : ReportEntries())
    if (e.index == areaIndex) {
      const std::string id = std::to_string(e.index) + ":" + SlotUser(e.slot) + ":" + e.repname;
      out.copy_data(id.data(), int(id.size()));
    }
}

void StatusReport(record& criteria) {
  StartStatusJob(30090);
  // "flags[0]": everybody's reports, not only the current user's.
  bool everybody = false;
  if (criteria.field_offset("flags") >= 0) everybody = criteria.get_integer("flags") != 0;
  const std::string user = SlotUser(GetThreadSlotno());
  bool first = true;
  for (const ReportEntryInfo& e : ReportEntries()) {
    if (!everybody && SlotUser(e.slot) != user) continue;
    if (first) {
      Row();
      Cell(20, Ui(30091));
      Cell(110, Ui(30092));
      Cell(170, Ui(30093));
      EndRow();
      Gray_Divider(0, 1);
      first = false;
    }
    hstring id;
    GenerateReportID(e.index, id);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%lld.%02lld", (long long)(e.ageMs / 1000),
                  (long long)(e.ageMs / 10 % 100));
    Row();
    Cell(20, e.repname);
    Cell(110, SlotUser(e.slot));
    Cell(170, seconds);
    Cell(260, Ui(30094), "DblCancelRep", std::string(id.data() ? id.data() : "", size_t(id.length())));
    EndRow();
  }
  End2Job();
}

void JobStatusReport(record&) {
  StartStatusJob(23209);
  const int16_t positions[] = {20, 100, 200, 300, 400, 500};
  for (int i = 0; i < 6; i++) SetRepCol(int16_t(2 + i), positions[i]);
  Row();
  for (int i = 0; i < 6; i++) Cell(int16_t(2 + i), Ui(23210 + i));
  EndRow();
  Black_Divider(0, 1);
  for (const JobStatusRow& r : DoCreateStatusRows()) {
    Row();
    Cell(2, std::to_string(r.serial));
    Cell(3, GetJobTypeName(r.type));
    Cell(4, r.fileName);
    Cell(5, r.statusText);
    Cell(6, std::to_string(r.percent));
    if (r.status == 3) Cell(7, Ui(23216), "DblRestartJob", std::to_string(r.serial));
    EndRow();
  }
  End2Job();
}

namespace {

// A number with two decimals; a blank cell when the value is missing.
std::string Decimal2(double value) {
  char text[48];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

}  // namespace

void RunStatRn(record&) {
  StartReportTJob(Ui(30110), true);
  HdEnd();
  const int16_t columns[kRunStatPeriods] = {140, 190, 240, 290, 340};
  Row();
  Cell(140, Ui(30112));
  EndRow();
  Row();
  Cell(0, Ui(30111));
  for (int p = 0; p < kRunStatPeriods; p++) Cell(columns[p], std::to_string(p));
  EndRow();
  Gray_Divider(0, 1);
  const std::string net = "client-net:" + SlotUser(GetThreadSlotno());
  Row();
  Cell(0, Ui(30113));
  for (int p = 0; p < kRunStatPeriods; p++) Cell(columns[p], Decimal2(GetRunStatistic(p, "server-cpu").total * 100));
  EndRow();
  Row();
  Cell(0, Ui(30114));
  for (int p = 0; p < kRunStatPeriods; p++) {
    const double rest = GetRunStatistic(p, "total-cpu").total - GetRunStatistic(p, "server-cpu").total;
    Cell(columns[p], Decimal2(rest * 100));
  }
  EndRow();
  Row();
  Cell(0, Ui(30115));
  for (int p = 0; p < kRunStatPeriods; p++) {
    const run_statistic s = GetRunStatistic(p, net);
    Cell(columns[p], s.count < 1 ? std::string() : Decimal2(s.total / s.count));
  }
  EndRow();
  Row();
  Cell(0, Ui(30116));
  for (int p = 0; p < kRunStatPeriods; p++) Cell(columns[p], std::to_string(GetRunStatistic(p, net).count));
  EndRow();
  End2Job();
}

void ThreadQueuesRn(record&) {
  StartReportTJob(Ui(30120), true);
  HdEnd();
  Row();
  Cell(15, Ui(30121));
  Cell(80, Ui(30122));
  Cell(150, Ui(30123));
  EndRow();
  Gray_Divider(0, 1);
  const int32_t now = int32_t(MillisecondsSinceStart());
  for (const QueuedEventInfo& e : ListQueuedEvents()) {
    Row();
    Cell(15, std::to_string(e.serial));
    Cell(80, std::to_string(now - e.time));
    Cell(150, Ui(30130 + int(e.kind)));
    EndRow();
  }
  End2Job();
}
