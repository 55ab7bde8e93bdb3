#include "accounting/a4dbtextbackup.h"

#include "accounting/a4inlinefile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/hstring.h"
#include "base/m4lang.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "client/m4client.h"
#include "base/m4langstate.h"
#include "records/m4companies.h"
#include "defs/d8defsenv.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "engine/d4ident.h"
#include "engine/d4record.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "files/f4log.h"
#include "impex/i4fixedformat.h"
#include "impex/i4regexport.h"
#include "impex/i4textout.h"
#include "records/m4blocks.h"
#include "records/m4counts.h"
#include "records/m4dbread.h"
#include "records/m4record.h"
#include "records/m4shared.h"
#include "startup/m4backup.h"
#include "sync/y4syncglue.h"

namespace a4dbtextbackup {

std::atomic<bool> g_readFailed{false};
thread_local std::unique_ptr<std::unordered_set<std::string>> t_exported;

// The installation's registers in the order the client part writes them.
constexpr const char* kInstallationRegisters[] = {
    "RegisterDefinitionVc", "VelmoraVc", "WindowDefinitionVc", "ConfVc", "ArchiveVc", "MailReadVc",
    "LocalMailReadVc", "UserEventVc", "MailVc", "LocalMailVc", "Attach2Vc", "TodoAccessVc", "HtmlTemplateVc",
    "RLinkVc",
    "NotepadVc", "DBLogVc", "Pop3ServVc", "EmailAliasVc", "ConfAccVc", "ConfPresVc", "EMailQueVc", "WRVc",
    "ConfSignVc", "ConfAutoReplyVc", "NavLinkVc", "GlobalUserVc", "AutoReplyListVc", "UserLoginVc",
    "GlobalUserPasswdVc", "WebParamConvVc", "UserLogVc", "QSLRulesVc", "FunctionUsageVc", "NormPhoneNumVc",
    "AvailableAppsVc", "ServiceCacheVc", "ETasksQueueVc", "WebNGStructVc", "WebNGPageVc", "WebNGElementVc",
    "WebNGContentVc", "WebNGTranslateVc", "WebNGMenuVc", "WebNGCountryVc", "WebNGCountryRegionVc",
    "WebNGLanguageVc", "WebNGHostCountryVc", "WebNGContentStyleVc", "WebNGContentCatVc", "WebNGCompCountryVc",
    "WebNGShopBasketVc", "WebNGStatVc", "HttpHostRedirectVc", "HttpPathRedirectVc", "SMSVc",
    "PlanMessageQueueVc", "PlanMessageTextVc", "MobileDeviceVc", "LocalITVc", "WebNavLinkVc", "PBXConnectionVc",
    "CURegFieldVc"};

void Log3(const std::string& text) { LogCText(text.c_str(), kVerbSilent, nullptr); }

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The header rows: the format line of the fixed export format and the
// version line.
void HeaderRows() { DoExpFormat(0); }

// "tbseqnr" and the database's sequence number, then two line ends.
// "commentstring", the criteria's comment, an empty line.
void CommentSection(record& criteria) {
  hstring comment;
  if (criteria.get_fnr() && FieldNameDescC(criteria.get_fnr(), "f3")) criteria.get_string("f3", comment);
  ExpField("commentstring");
  ExpLineEnd();
  ExpField(std::string(comment.data() ? comment.data() : "", size_t(comment.length())));
  ExpLineEnd();
  ExpLineEnd();
}

bool Cancelled() { return GetThreadRepCancel(); }

// Registers whose lines have layouts of their own not written here (the
// record history); the record links have theirs in the register export.
bool OwnLayout(const FileDesc2* reg) { return std::strcmp(reg->cname, "RHistVc") == 0; }

// One register whole in the thread's company (impex/i4regexport.h).
template <typename Before>
long RegisterWhole(FileDesc2* reg, Before&& before) {
  bool failed = false;
  const long written = Register2Export(reg, before, &failed);
  if (failed) g_readFailed = true;
  return written;
}

// The installation-wide part, on company 0.
long ClientPart(record& criteria) {
  long records = 0;
  const int noted = GetThreadCompno();
  SetThreadCompno(0);
  HeaderRows();
  ExpSeqnr();
  CommentSection(criteria);
  auto nothing = [] {};
  for (int level = 1; level <= 4 && !Cancelled(); level++) ExportDBBlocksLevel(level, true);
  for (const char* name : kInstallationRegisters) {
    FileDesc2* reg = NameToVc(gdefsp, name);
    if (!reg || OwnLayout(reg) || (reg->flags & kRegVirtual) || Cancelled()) continue;
    // A link register kept per company is written with its company.
    if (IsLinkRegister(reg) && !DBGlobalFile(reg, false)) continue;
    records += RegisterWhole(reg, nothing);
    SetGlobalFileExportedFlag(reg);
  }
  for (int level = 1; level <= 4 && !Cancelled(); level++) {
    for (int inr = 1; inr <= RegisterCount() && !Cancelled(); inr++) {
      FileDesc2* reg = GetFideFromInr(inr);
      if (!ExportableAtLevel(reg, level) || !DBGlobalFile(reg, false) || GetGlobalFileExportedFlag(reg)) continue;
      records += RegisterWhole(reg, nothing);
      SetGlobalFileExportedFlag(reg);
    }
  }
  // With the marker "EnAttachInTB" the attachment files travel inline.
  FileDesc2* attachments = NameToVc(gdefsp, "Attach2Vc");
  if (gbasep->sw.attachInTextBackup && attachments && attachments->recLength > 0) {
    record attachment(attachments);
    int32_t position = -1, recid = -1;
    while (!Cancelled() && m4_LoopMain(attachments, attachment.get_dpr(), 0, true, &position, &recid))
      (void)OutAttachedFile(attachment);
  }
  SetThreadCompno(noted);
  return records;
}

// The company's registers by level. The "compnr" line goes before the
// first line of the part (always when the company list names it).
long CompanyPart(int company, bool allRegisters, bool listed, bool companyLine) {
  long records = 0;
  bool opened = false;
  auto open = [&] {
    if (opened) return;
    opened = true;
    std::string name, shortName;
    GetCompanyName(company, &name, &shortName);
    Log3("Exporting company " + std::to_string(company) + (name.empty() ? "" : " " + name));
    if (companyLine) OutCompNr(int16_t(company));
  };
  if (listed) open();
  const int noted = GetThreadCompno();
  SetThreadCompno(company);
  for (int level = 1; level <= 4 && !Cancelled(); level++) ExportDBBlocksLevel(level, false, open);
  bool failed = false;
  for (int level = 1; level <= 4 && !Cancelled(); level++)
    records += ExportDBRegsLevel(level, allRegisters, open, &failed);
  if (failed) g_readFailed = true;
  SetThreadCompno(noted);
  return records;
}

}  // namespace a4dbtextbackup

using namespace a4dbtextbackup;

bool TextBackupReadFailed() { return g_readFailed.load(); }

void ClearExpFlags() { t_exported.reset(); }

void SetGlobalTagExportedFlag(const hstring& name) {
  if (!t_exported) t_exported = std::make_unique<std::unordered_set<std::string>>();
  t_exported->insert(std::string(name.data() ? name.data() : "", size_t(name.length())));
}

void SetGlobalFileExportedFlag(FileDesc2* reg) {
  if (!reg) return;
  hstring name;
  SetGlobalTagExportedFlag(name.copyc(reg->cname));
}

bool GetGlobalFileExportedFlag(FileDesc2* reg) { return reg && t_exported && t_exported->count(reg->cname) > 0; }

void ExportLogC(const char* text) { LogCText(text, kVerbSilent, nullptr); }

bool DoDatabaseTB(record& criteria) { return DoDoDatabaseTB(criteria, true); }

bool DoDatabaseTBNoDWH(record& criteria) { return DoDoDatabaseTB(criteria, false); }

bool DoDoDatabaseTB(record& criteria, bool allRegisters) { return WriteTextBackup(criteria, allRegisters, -1); }

bool DoCompanyTextBackup(record& criteria, int company) { return WriteTextBackup(criteria, true, company); }

bool WriteTextBackup(record& criteria, bool allRegisters, int onlyCompany) {
  const int file = GetThreadExportFile();
  if (!D4E().MasterDVp) {
    Log3("Database text backup not made: no database is open");
    return false;
  }
  if (file < 0) {
    Log3("Database text backup not made: no export file");
    return false;
  }
  // The export's lines go through a buffered writer of its own over a
  // second descriptor of the file (same position); the mark is written
  // and completed on the file itself.
  const int out = fcntl(file, F_DUPFD_CLOEXEC, 0);
  if (out < 0) {
    Log3(std::string("Database text backup not made: ") + std::strerror(errno));
    return false;
  }
  (void)StartJobTimer();
  const double started = Now();
  g_readFailed = false;
  const bool mainThread = IsMainThread();
  if (mainThread) SetDuringBackup(1);
  ClearExpFlags();
  ExpTBMark(file);
  ExpFile* saved = CurrentExpFile();
  ExpFile* lines = NewExpFile(out);
  // The mark wrote 12 bytes; the rest follows in its encoding mode.
  SetExpFileScramble(lines, 2, 12);
  SelectExpFile(lines);
  long records = 0;
  // A backup is a system export; the thread's flag is put back after it.
  const bool systemExport = GetThreadSystemExport();
  SetExportMode(true);
  {
    FixedExportFormat fixed;
    const int noted = GetThreadCompno();
    if (onlyCompany >= 0) {
      // One company: the header rows, the comment, then its blocks and
      // registers (read back into the importing program's company).
      SetThreadCompno(onlyCompany);
      HeaderRows();
      ExpSeqnr();
      CommentSection(criteria);
      records += CompanyPart(onlyCompany, true, false, false);
      SetThreadCompno(noted);
    } else {
    records += ClientPart(criteria);
    for (int company = 1; company <= NumberOfCompanies() && company <= kMaxCompanies && !Cancelled(); company++) {
      const CompanyEntry* entry = CompanyEntryOf(company);
      // A company served by another program (client mode) is not ours.
      if (!entry || !IsLocalCompany(company) || entry->activeStatus == 2 || CompanyProgMode(company, 0) == 3)
        continue;
      SetThreadCompno(company);
      // A program whose company list was never read serves every number
      // up to the table's room: there only companies with records get a
      // section.
      records += CompanyPart(company, allRegisters, NumberOfCompanies() < kMaxCompanies, true);
    }
    SetThreadCompno(noted);
    }
  }
  SetExportMode(systemExport);
  const bool cancelled = Cancelled();
  (void)ExpBufFlush(lines);
  int writeError = lines->error;
  if (!DisposeExpFile(lines) && writeError == 0) writeError = errno ? errno : EIO;
  const bool written = writeError == 0;
  SelectExpFile(saved);
  bool ok = written && !cancelled;
  if (!written)
    Log3(std::string("Database text backup could not be written: ") + std::strerror(writeError));
  else if (cancelled)
    Log3("Database text backup cancelled");
  ok = ok && MarkBackupCompleted(file);
  ClearExpFlags();
  // A year shift is this backup's own: later exports write dates as they are.
  SetExportYearShift(0);
  // The backup is no longer running; the mark stays only after a record
  // that could not be read.
  if (!g_readFailed && mainThread) SetDuringBackup(0);
  if (ok) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", Now() - started);
    Log3("Database text backup written: " + std::to_string(records) + " records in " + seconds + " seconds" +
         (g_readFailed ? ", some records could not be read" : ""));
  }
  EndJobTimer();
  return ok;
}
