// The program's own reports, exports and maintenance runs by name, the
// reports scripts start by name, and the checks of criteria records.
#include <cstdio>
#include <cstring>
#include <string>

#include <mutex>
#include <utility>
#include <vector>

#include "accounting/a4runs.h"
#include "accounting/a4syncreports.h"
#include "accounting/a4astreports.h"
#include "accounting/a4builtinruns.h"
#include "accounting/a4chathist.h"
#include "devtools/t4translate.h"
#include "base/hstring.h"
#include "base/m4datetypes.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "defs/d8lang.h"
#include "engine/d4types.h"
#include "output/r4media.h"
#include "output/r4outops.h"
#include "records/m4blocks.h"
#include "records/m4texts.h"
#include "links/l4reccode.h"
#include "records/m4fielderr.h"
#include "records/m4record.h"
#include "sync/y4syncstatus.h"
#include "values/m4date.h"

namespace {

struct NamedRun {
  const char* name;
  CRunProc proc;
};

const NamedRun kReports[] = {
    {"WhosOnRn", WhosOnReport},     {"WhosOn2Rn", WhosOnReport2},       {"WhosOn3Rn", WhosOnReport3},
    {"StatusRn", StatusReport},     {"JobStatusRn", JobStatusReport},   {"QSLProfileRn", QSLProfileReport},
    {"RHistRn", RHist2Report},
    {"SyncCheckRn", SyncCheckReport}, {"SyncStatusRn", SyncStatusReport}, {"SyncClientStatusRn", SyncClientStatusReport},
    {"SkypeImportStatusRn", SkypeImportStatusReport},
    {"ChatRn", ChatReport},         {"ChatWhosOnRn", ChatWhosOnReport},
    {"RunStatRn", RunStatRn},       {"ThreadQueuesRn", ThreadQueuesRn},
};

void QueueStatusReport(record& criteria) { AsteriskQueueStatusRn(criteria); }
void PeersReport(record& criteria) { AsteriskPeersRn(criteria); }
void TranslationCheckReport(record& criteria) { CheckUTRn(criteria); }

const NamedRun kScriptReports[] = {
    {"ChatHistoryRn", ChatHistoryRn},        {"GlobalChatHistoryRn", GlobalChatHistoryRn},
    {"SkypeMessageCountRn", SkypeMessageCountRn},  {"SkypeCallHistoryRn", SkypeCallHistoryRn},
    {"AsteriskQueueStatusRn", QueueStatusReport}, {"AsteriskPeersRn", PeersReport},
    {"CheckUTRn", TranslationCheckReport},
};

const NamedRun kMaintenance[] = {
    {"GenODBCMn", BatchInsertODBC},
    {"UnshareRegsMn", UnshareRegsMn},
    {"RecompileQSLMn", CompileFiles2},
    {"SendAndRecMn", SendAndRecMn},
    {"ClearAndResetSyncMn", ClearAndResetSyncMn},
    {"SysMessMn", SysMessMn},
    {"ClearAndResetPollRegMn", ClearAndResetPollRegMn},
};

template <size_t N>
CRunProc Find(const NamedRun (&table)[N], const char* name) {
  if (!name) return nullptr;
  for (const NamedRun& run : table)
    if (std::strcmp(run.name, name) == 0) return run.proc;
  return nullptr;
}

bool FirstOfMonth(const m4date& d) { return d.year != 0 && d.day == 1; }

// Whether the period runs from a first of a month to a last of a month.
bool WholeMonths(const m4date& from, const m4date& to) {
  if (!FirstOfMonth(from) || to.year == 0) return false;
  m4date next{};
  AddDate(&to, 1, &next);
  return FirstOfMonth(next);
}

int Field(const record& r, const char* name) { return r.field_number(name); }

std::string Text(const record& r, const char* name) {
  if (r.field_offset(name) < 0) return {};
  char text[256];
  r.get_cstring(name, text);
  return text;
}

}  // namespace

CRunProc CReportAddr(const char* name) { return Find(kReports, name); }

// The text backups are written by the export file's own dispatcher
// (ExpSpec); the other native exports are those the layers above
// registered at start-up.
namespace {
std::mutex g_exportsMutex;
std::vector<std::pair<std::string, CRunProc>> g_exportProcs;
}  // namespace

void RegisterCExport(const char* name, CRunProc proc) {
  std::lock_guard<std::mutex> lock(g_exportsMutex);
  for (auto& [n, p] : g_exportProcs)
    if (n == name) {
      p = proc;
      return;
    }
  g_exportProcs.emplace_back(name, proc);
}

CRunProc CExportAddr(const char* name) {
  if (!name) return nullptr;
  std::lock_guard<std::mutex> lock(g_exportsMutex);
  for (const auto& [n, p] : g_exportProcs)
    if (n == name) return p;
  return nullptr;
}

CRunProc CMaintenanceAddr(const char* name) { return Find(kMaintenance, name); }

bool RunCReport(record& criteria, const char* name) {
  const CRunProc proc = Find(kScriptReports, name);
  if (!proc) return false;
  proc(criteria);
  return true;
}

void QSLProfileReport(record&) {}

void VantorelHeader(const std::string& repname, const std::string& title) {
  // Two reports write a header of their own.
  if (repname == "Trans2Rn" || repname == "Sim2Rn") return;
  HdLeft(0, title);
  // Text 1413, today as a typed date (each medium shows it in its own
  // date format), a blank and the time as hours:minutes.
  hstring printed;
  HSetStr(printed, 1413);
  std::string right(printed.data() ? printed.data() : "", size_t(printed.length()));
  m4date today{};
  GetCurDate(&today);
  unsigned char packed[256] = {0};
  M4ToPackStr(&today, M4Date, packed);
  right.append(reinterpret_cast<const char*>(packed + 1), packed[0]);
  short hour = 0, minute = 0;
  GetCurTime(&hour, &minute, nullptr, nullptr);
  char clock[16];
  std::snprintf(clock, sizeof clock, " %02d:%02d", int(hour), int(minute));
  right += clock;
  HdRight(0, right);
  hstring company;
  (void)M4BlockGetText(GetThreadCompno(), "CYBlock", "CompName", company);
  HdLeft(1, std::string(company.data() ? company.data() : "", size_t(company.length())));
}

int16_t OldFormMatField(const std::string&, int16_t) { return -1; }

bool WCheckReport(record& criteria) {
  if (criteria.field_offset("sStartDate") < 0 || criteria.field_offset("sEndDate") < 0) return true;
  m4date from{}, to{};
  criteria.get_date("sStartDate", from);
  criteria.get_date("sEndDate", to);
  if (to.year != 0 && DateComp(&from, &to) > 0) {
    SetEFErr(1142, "", Field(criteria, "sEndDate"));
    return false;
  }
  if (criteria.field_offset("wholemonthf") >= 0) criteria.set_integer("wholemonthf", WholeMonths(from, to) ? 1 : 0);
  return true;
}

bool WCheckExport(record& criteria) {
  m4date from{}, to{};
  if (criteria.field_offset("sStartDate") >= 0) criteria.get_date("sStartDate", from);
  if (criteria.field_offset("sEndDate") >= 0) criteria.get_date("sEndDate", to);
  if (criteria.field_offset("sm1") >= 0) criteria.set_integer("sm1", DateGetIntMonth(&from));
  if (criteria.field_offset("em1") >= 0) criteria.set_integer("em1", DateGetIntMonth(&to));
  if (to.year != 0 && DateComp(&from, &to) > 0) {
    SetEFErr(1142, "", Field(criteria, "Period2Str"));
    return false;
  }
  const std::string name = Text(criteria, "repname");
  if (name == "SieEn" && !WholeMonths(from, to)) {
    SetEFErr(1163, "", Field(criteria, "sEndDate"));
    return false;
  }
  if (name == "InvFactEn" && Text(criteria, "f3").empty()) {
    SetEFErr(1058, "", Field(criteria, "f3"));
    return false;
  }
  return true;
}
