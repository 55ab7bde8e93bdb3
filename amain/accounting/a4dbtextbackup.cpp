#include "accounting/a4dbtextbackup.h"

#include "accounting/a4inlinefile.h"
#include "accounting/a4rawexports.h"
#include "accounting/a4verifyreports.h"
#include "accounting/m4textbackup.h"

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
#include "impex/i4history.h"
#include "impex/i4regexport.h"
#include "impex/i4textout.h"
#include "records/m4blocks.h"
#include "records/m4counts.h"
#include "records/m4dbread.h"
#include "records/m4record.h"
#include "records/m4image.h"
#include "records/m4jtools.h"
#include "records/m4rawexport.h"
#include "records/m4recid.h"
#include "records/m4shared.h"
#include "sync/y4syncglue.h"

namespace a4dbtextbackup {

std::atomic<bool> g_readFailed{false};
thread_local std::unique_ptr<std::unordered_set<std::string>> t_exported;

// The installation's registers in the order the client part writes them.
constexpr const char* kInstallationRegisters[] = {
    "RegisterDefinitionVc", "VelmoraVc", "WindowDefinitionVc", "ConfVc", "ArchiveVc", "MailReadVc",
    "LocalMailReadVc", "UserEventVc", "MailVc", "LocalMailVc", "Attach2Vc", "TodoAccessVc", "HtmlTemplateVc",
    "RLinkVc", "RHistVc",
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

}  // namespace a4dbtextbackup

void ExpBackupString(record& criteria) {
  hstring comment;
  if (criteria.get_fnr() && FieldNameDescC(criteria.get_fnr(), "f3")) criteria.get_string("f3", comment);
  ExpField("commentstring");
  ExpLineEnd();
  ExpField(std::string(comment.data() ? comment.data() : "", size_t(comment.length())));
  ExpLineEnd();
  ExpLineEnd();
}

namespace a4dbtextbackup {

bool Cancelled() { return GetThreadRepCancel(); }

// The record history register when it is kept per company (its rows and
// old versions then go with their company); null when it is global or
// missing.
FileDesc2* CompanyHistory() {
  FileDesc2* history = NameToVc(gdefsp, "RHistVc");
  return history && history->recLength > 0 && !DBGlobalFile(history, false) ? history : nullptr;
}

// One register whole in the thread's company (impex/i4regexport.h).
template <typename Before>
long RegisterWhole(FileDesc2* reg, Before&& before) {
  bool failed = false;
  const long written = Register2Export(reg, before, &failed);
  if (failed) g_readFailed = true;
  return written;
}

bool DebugTb() { return gbasep->cmd.debugTb != 0; }

// The installation-wide part, on company 0. A database backup carries the
// sequence number and every link as stored; a client backup only the
// links that stay outside the companies (RLinkExport(0, 0)).
long ClientPart(record& criteria, bool database) {
  long records = 0;
  const int noted = GetThreadCompno();
  SetThreadCompno(0);
  HeaderRows();
  if (database) ExpSeqnr();
  ExpBackupString(criteria);
  auto nothing = [] {};
  for (int level = 1; level <= 4 && !Cancelled(); level++) ExportDBBlocksLevel(level, true);
  for (const char* name : kInstallationRegisters) {
    FileDesc2* reg = NameToVc(gdefsp, name);
    if (!reg || (reg->flags & kRegVirtual) || Cancelled()) continue;
    // A link or history register kept per company is written with its
    // company.
    if ((IsLinkRegister(reg) || IsHistoryRegister(reg)) && !DBGlobalFile(reg, false)) continue;
    if (IsLinkRegister(reg) && !database) {
      RLinkExport(0, 0);
      SetGlobalFileExportedFlag(reg);
      continue;
    }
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
  // The old record versions of every company, after the history rows
  // they belong to.
  if (!CompanyHistory() && !Cancelled()) (void)ExportAllDBRegsOldRecords(0);
  SetThreadCompno(noted);
  return records;
}

// The company's registers by level. The "compnr" line goes before the
// first line of the part (always when the company list names it).
long CompanyPart(int company, bool allRegisters, bool listed, bool companyLine, bool linksAndHistory = false) {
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
  // Level 0 (the program's own settings) only with "--debug-tb".
  for (int level = DebugTb() ? 0 : 1; level <= 4 && !Cancelled(); level++) ExportDBBlocksLevel(level, false, open);
  // The links between two records of the company, in a section of their
  // own (also when the link register is kept per company: then it is not
  // written again with the company's registers).
  FileDesc2* links = NameToVc(gdefsp, "RLinkVc");
  const bool linkSection = linksAndHistory && links && links->recLength > 0;
  if (linkSection) {
    open();
    RLinkExport(company, company);
  }
  bool failed = false;
  for (int level = DebugTb() ? 0 : 1; level <= 4 && !Cancelled(); level++)
    records += ExportDBRegsLevel(level, allRegisters, open, &failed, linkSection ? "RLinkVc" : nullptr);
  if (failed) g_readFailed = true;
  // A history register kept per company: its rows here, before the old
  // versions they hold (a global one is in the client part).
  FileDesc2* history = CompanyHistory();
  if (history && !Cancelled()) {
    bool failedRows = false;
    records += Register2Export(history, open, &failedRows);
    if (failedRows) g_readFailed = true;
  }
  if ((linksAndHistory || history) && !Cancelled()) {
    open();
    (void)ExportAllDBRegsOldRecords(company);
  }
  // The verification sections close the company's part.
  if (opened && !Cancelled()) ExportComparisons();
  SetThreadCompno(noted);
  return records;
}

// The head of a company part: header rows, the block "SysFormatBlock" and
// the comment (not with "--debug-tb"); the exported-tags set starts empty.
void CompanyHead(record& criteria, int company) {
  const int noted = GetThreadCompno();
  SetThreadCompno(company);
  HeaderRows();
  (void)SpecExportBlock("SysFormatBlock");
  if (!DebugTb()) ExpBackupString(criteria);
  ClearExpFlags();
  SetThreadCompno(noted);
}

// The companies a criteria range names ("f2"): the first run of digits is
// the first number, the next run the last; one number is both; a missing
// number is -1.
void CompanyRange(const std::string& text, int* first, int* last) {
  *first = *last = -1;
  size_t at = 0;
  auto number = [&](int* out) {
    while (at < text.size() && !(text[at] >= '0' && text[at] <= '9')) at++;
    if (at >= text.size()) return false;
    long n = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      if (n < 100000) n = n * 10 + (text[at] - '0');
      at++;
    }
    *out = int(n);
    return true;
  };
  if (!number(first)) return;
  const bool single = text.find_first_not_of("0123456789 ", text.find_first_of("0123456789")) == std::string::npos;
  if (single) *last = *first;
  else (void)number(last);
}

std::string Field(record& criteria, const char* name) {
  hstring text;
  if (criteria.get_fnr() && FieldNameDescC(criteria.get_fnr(), name)) criteria.get_string(name, text);
  return std::string(text.data() ? text.data() : "", size_t(text.length()));
}

// Whether the company is one of this program's own (not served by another).
bool OwnCompany(int company) {
  const CompanyEntry* entry = CompanyEntryOf(company);
  return entry && IsLocalCompany(company) && entry->activeStatus != 2 && CompanyProgMode(company, 0) != 3;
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

void SetGlobalBlockExportedFlag(BlockDesc* block) {
  if (!block) return;
  hstring name;
  SetGlobalTagExportedFlag(name.copyc(block->cname));
}

bool GetGlobalBlockExportedFlag(BlockDesc* block) {
  return block && t_exported && t_exported->count(block->cname) > 0;
}

bool SpecExportBlock(const char* name) {
  BlockDesc* block = NameToBlock(name);
  if (!block) return false;
  SetGlobalBlockExportedFlag(block);
  return BlockExportDesc(block);
}

void ExportLogC(const char* text) { LogCText(text, kVerbSilent, nullptr); }

namespace {

// Rebuilds the identifier in the link's field with an empty company part
// (the importing program's current company); false when it does not unpack.
bool BlankCompany(record& link, const char* field) {
  hstring id;
  link.get_string(field, id);
  FileDesc2* reg = nullptr;
  handle_dummy_struct* image = nullptr;
  int32_t company = 0;
  if (!UnpackRecordIdStrH(id, &reg, &image, &company) || !reg || !image) {
    if (image) DisposePost(reg, &image);
    return false;
  }
  unsigned char built[256] = {0};
  const bool fits = BuildRecordIdStr(reg, -1, image, built, true, kRecordIdMaxH);
  DisposePost(reg, &image);
  if (!fits) return false;
  hstring rebuilt;
  link.set_string(field, rebuilt.copy_data(reinterpret_cast<const char*>(built + 1), built[0]));
  return true;
}

bool Ends(record& link, const char* field, FileDesc2** reg, int32_t* company) {
  hstring id;
  link.get_string(field, id);
  handle_dummy_struct* image = nullptr;
  const bool ok = UnpackRecordIdStrH(id, reg, &image, company) && *reg && image;
  if (image) DisposePost(*reg, &image);
  return ok;
}

bool NoteOrAttachment(const FileDesc2* reg) {
  return reg && (std::strcmp(reg->cname, "NotepadVc") == 0 || std::strcmp(reg->cname, "Attach2Vc") == 0);
}

}  // namespace

void RLinkExport(int companyFilter, int ownCompany) {
  FileDesc2* links = NameToVc(gdefsp, "RLinkVc");
  if (!links || links->recLength <= 0) return;
  ExportLogC("Exporting record links");
  OutFideTag(links, nullptr);
  record stored(links);
  int32_t position = -1, recid = -1;
  while (!Cancelled() && m4_LoopMain(links, stored.get_dpr(), 0, true, &position, &recid)) {
    FileDesc2* fromReg = nullptr;
    FileDesc2* toReg = nullptr;
    int32_t from = 0, to = 0;
    if (!Ends(stored, "FromRecidStr", &fromReg, &from) || !Ends(stored, "ToRecidStr", &toReg, &to)) continue;
    // Rebuilding changes only the copy written, never the stored link.
    record link(links);
    link.copy(stored);
    bool write = false;
    if (companyFilter > 0) {
      write = from == companyFilter && to == companyFilter && BlankCompany(link, "FromRecidStr") &&
              BlankCompany(link, "ToRecidStr");
    } else if (companyFilter == ownCompany) {
      write = !(from == to && from != 0);
    } else if (NoteOrAttachment(fromReg) || NoteOrAttachment(toReg)) {
      if (ownCompany > 0 && from == ownCompany && to == 0) write = BlankCompany(link, "FromRecidStr");
      else if (ownCompany > 0 && to == ownCompany && from == 0) write = BlankCompany(link, "ToRecidStr");
    }
    if (write && OutRLink(links, link.get_dpr())) ExpLineEnd();
  }
  for (int i = 0; i < 5; i++) ExpLineEnd();
}

bool DoDatabaseTB(record& criteria) { return DoDoDatabaseTB(criteria, true); }

bool DoDatabaseTBNoDWH(record& criteria) { return DoDoDatabaseTB(criteria, false); }

namespace {

bool Run(record& criteria, BackupKind kind, int first = -1, int last = -1, bool allRegisters = true) {
  BackupRun run;
  run.kind = kind;
  run.first = first;
  run.last = last;
  run.allRegisters = allRegisters;
  return WriteTextBackup(criteria, run);
}

}  // namespace

bool DoDoDatabaseTB(record& criteria, bool allRegisters) {
  return Run(criteria, BackupKind::kDatabase, -1, -1, allRegisters);
}

bool DoCompanyTB(record& criteria, int company) { return Run(criteria, BackupKind::kCompany, company, company); }

bool DoCompanyTBEn(record& criteria) {
  // No range chosen, or the one-shot company backup: the current company.
  if (Field(criteria, "f2").empty() || gbasep->cmd.backupCompany) return DoCompanyTB(criteria, GetThreadCompno());
  return DoCompanyTB2(criteria);
}

bool DoCompanyTB2(record& criteria) {
  int first = -1, last = -1;
  CompanyRange(Field(criteria, "f2"), &first, &last);
  return Run(criteria, BackupKind::kCompanies, first, last);
}

bool DoClientTB(record& criteria) { return DoClientTB2(criteria, false); }

bool DoClientTB2(record& criteria, bool databaseBackup) {
  BackupRun run;
  run.kind = BackupKind::kClient;
  run.databaseClientPart = databaseBackup;
  return WriteTextBackup(criteria, run);
}

bool DoSpecCompTBEn(record& criteria) {
  const int company = GetThreadCompno();
  return Run(criteria, BackupKind::kSpecialCompany, company, company);
}

bool IntChangeDatesTB(record& criteria) {
  const bool hasYears = criteria.get_fnr() && FieldNameDescC(criteria.get_fnr(), "long1");
  SetExportYearShift(int16_t(hasYears ? criteria.get_long("long1") : 0));
  const bool ok = DoDoDatabaseTB(criteria, true);
  if (hasYears) criteria.set_long("long1", 0);
  return ok;
}

bool DoRawData(record& criteria) {
  // The export runs on company 1 and leaves the thread there.
  SetThreadCompno(1);
  return Run(criteria, BackupKind::kRawData);
}

bool DoNewRawData(record& criteria) { return Run(criteria, BackupKind::kNewRawData); }

bool DoJournalExport(record& criteria) { return Run(criteria, BackupKind::kJournal); }

bool WriteTextBackup(record& criteria, const BackupRun& run) {
  const int file = GetThreadExportFile();
  if (!D4DatabaseIsOpen()) {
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
  const bool marked = run.kind != BackupKind::kSpecialCompany && run.kind != BackupKind::kNewRawData &&
                      run.kind != BackupKind::kSyncRegister && run.kind != BackupKind::kHistory;
  const bool encoded = marked && run.kind != BackupKind::kJournal;
  g_readFailed = false;
  const bool mainThread = IsMainThread();
  if (mainThread) SetDuringBackup(1);
  ClearExpFlags();
  if (encoded) ExpTBMark(file);
  else if (marked) ExpTBMarkUenq(file);
  ExpFile* saved = CurrentExpFile();
  ExpFile* lines = NewExpFile(out);
  // The mark wrote 12 bytes; the rest follows in its encoding mode.
  if (encoded) SetExpFileScramble(lines, 2, 12);
  SelectExpFile(lines);
  long records = 0;
  // A backup is a system export; the thread's flag is put back after it.
  const bool systemExport = GetThreadSystemExport();
  SetExportMode(true);
  {
    FixedExportFormat fixed;
    const int noted = GetThreadCompno();
    switch (run.kind) {
      case BackupKind::kCompany:
        // One company: read back into the importing program's company.
        ExportLogC(("Exporting company " + std::to_string(run.first)).c_str());
        CompanyHead(criteria, run.first);
        records += CompanyPart(run.first, true, false, false, true);
        break;
      case BackupKind::kCompanies:
        if (run.first != 0) {
          HeaderRows();
          (void)SpecExportBlock("CompaniesBlock");
        } else {
          records += ClientPart(criteria, false);
        }
        for (int company = 1; run.first >= 0 && run.last >= 0 && company <= run.last && company <= kMaxCompanies &&
                              !Cancelled();
             company++) {
          if (company < run.first || !OwnCompany(company)) continue;
          OutCompNr(int16_t(company));
          CompanyHead(criteria, company);
          records += CompanyPart(company, true, true, false, true);
        }
        break;
      case BackupKind::kClient:
        records += ClientPart(criteria, run.databaseClientPart);
        break;
      case BackupKind::kSpecialCompany: {
        // A company's notes and attachments with their links, on company 0.
        SetThreadCompno(0);
        HeaderRows();
        RLinkExport(0, run.first);
        auto nothing = [] {};
        for (const char* name : {"NotepadVc", "Attach2Vc"})
          if (FileDesc2* reg = NameToVc(gdefsp, name); reg && reg->recLength > 0 && !Cancelled())
            records += RegisterWhole(reg, nothing);
        break;
      }
      case BackupKind::kRawData:
      case BackupKind::kNewRawData:
      case BackupKind::kJournal: {
        fmtsettings format;
        InitSystemForRawData(&format, 0, -1);
        if (run.kind != BackupKind::kNewRawData) {
          HeaderRows();
          ExpBackupString(criteria);
        }
        bool read = true;
        if (run.kind == BackupKind::kRawData) read = ExpRawData();
        else if (run.kind == BackupKind::kNewRawData) read = ExpNewRawData();
        else read = ExpJournal();
        if (!read) g_readFailed = true;
        RestoreFmtSettings(&format, -1);
        break;
      }
      case BackupKind::kSyncRegister:
        if (!DoSyncRegExport(criteria, run.registerName)) g_readFailed = true;
        break;
      case BackupKind::kHistory:
        (void)ExpRHist(criteria);
        break;
      case BackupKind::kDatabase:
        records += ClientPart(criteria, true);
        for (int company = 1; company <= NumberOfCompanies() && company <= kMaxCompanies && !Cancelled(); company++) {
          if (!OwnCompany(company)) continue;
          SetThreadCompno(company);
          // A program whose company list was never read serves every
          // number up to the table's room: there only companies with
          // records get a section.
          records += CompanyPart(company, run.allRegisters, NumberOfCompanies() < kMaxCompanies, true);
        }
        break;
    }
    SetThreadCompno(noted);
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
  if (marked) ok = ok && MarkBackupCompleted(file);
  // A register file for a peer is whole or nothing: the peer takes its
  // sequence as what it holds.
  if (run.kind == BackupKind::kSyncRegister && g_readFailed) ok = false;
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
