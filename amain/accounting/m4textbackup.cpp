#include "accounting/m4textbackup.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "accounting/a4dbtextbackup.h"
#include "client/m4client.h"
#include "client/m4switch.h"
#include "commands/w4shell.h"
#include "defs/d8strings.h"
#include "engine/d4ident.h"
#include "engine/d4state.h"
#include "records/m4reopen.h"
#include "winmgr/w4window.h"
#include "impex/i4escape.h"
#include "impex/i4regread.h"
#include "impex/i4tbimport.h"
#include "impex/i4textout.h"
#include "vm/m4routines.h"
#include "base/m4thread.h"
#include "records/m4companies.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "files/f4log.h"
#include "records/m4record.h"
#include "engine/d4fatal.h"
#include "files/f4file.h"
#include "impex/i4scramble.h"

namespace {

std::atomic<TextBackupExporter> gExporter{nullptr};

constexpr const char* kExports[] = {"DatabaseTBEn", "DatabaseTBNoDWHEn", "CompanyTBEn", "ClientTBEn",
                                    "SpecCompTBEn", "IntChangeDatesTBEn", "RawDataEn",   "NewRawDataEn",
                                    "JournalEn",    "SyncRegEn",          "RHistEn"};

// The program's own exports by name, into the file as the thread's export
// file; the title becomes the criteria's comment, the range its "f2" and
// the years its "long1".
bool BuiltInExport(int file, const TextBackupSpec& spec) {
  const std::string name(spec.repname.data() ? spec.repname.data() : "", size_t(spec.repname.length()));
  if (!IsTextBackupExport(spec.repname)) {
    LogCText(("Text backup " + name + " is not available in this build").c_str(), kVerbSilent, nullptr);
    return false;
  }
  FileDesc2* rc = NameToVc(gdefsp, "RcVc");
  record criteria;
  if (rc) {
    record made(rc);
    if (FieldNameDescC(rc, "f3")) made.set_string("f3", spec.title);
    if (FieldNameDescC(rc, "f2")) made.set_string("f2", spec.range);
    if (FieldNameDescC(rc, "long1")) made.set_long("long1", spec.years);
    if (FieldNameDescC(rc, "f1")) made.set_string("f1", spec.registerName);
    criteria = made;
  }
  const int saved = GetThreadExportFile();
  SetThreadExportFile(file);
  bool ok = false;
  const int noted = GetThreadCompno();
  if (name == "CompanyTBEn" && spec.range.length() > 0) {
    if (rc && FieldNameDescC(rc, "f2")) ok = DoCompanyTBEn(criteria);
    else LogCText("Company text backup: the criteria register has no range field", kVerbSilent, nullptr);
  } else if (name == "CompanyTBEn" || name == "SpecCompTBEn") {
    const std::string code(spec.companyCode.data() ? spec.companyCode.data() : "", size_t(spec.companyCode.length()));
    char* end = nullptr;
    const long company = std::strtol(code.c_str(), &end, 10);
    if (code.empty() || *end || company < 0 || company > kMaxCompanies || !IsLocalCompany(int(company))) {
      LogCText(("Company text backup: there is no local company " + code).c_str(), kVerbSilent, nullptr);
    } else if (name == "CompanyTBEn") {
      ok = DoCompanyTB(criteria, int(company));
    } else {
      SetThreadCompno(int(company));
      ok = DoSpecCompTBEn(criteria);
      SetThreadCompno(noted);
    }
  } else if (name == "ClientTBEn") {
    ok = DoClientTB(criteria);
  } else if (name == "IntChangeDatesTBEn") {
    ok = IntChangeDatesTB(criteria);
  } else if (name == "RawDataEn") {
    ok = DoRawData(criteria);
  } else if (name == "NewRawDataEn") {
    ok = DoNewRawData(criteria);
  } else if (name == "JournalEn") {
    ok = DoJournalExport(criteria);
  } else if (name == "SyncRegEn" || name == "RHistEn") {
    BackupRun run;
    run.kind = name == "SyncRegEn" ? BackupKind::kSyncRegister : BackupKind::kHistory;
    run.registerName = spec.registerName;
    ok = WriteTextBackup(criteria, run);
  } else {
    ok = DoDoDatabaseTB(criteria, name == "DatabaseTBEn");
  }
  SetThreadExportFile(saved);
  return ok;
}

}  // namespace

bool IsTextBackupExport(const hstring& name) {
  for (const char* known : kExports)
    if (name.eqc(known)) return true;
  return false;
}

void SetTextBackupExporter(TextBackupExporter exporter) { gExporter = exporter; }

bool ExpSpec(int file, const TextBackupSpec& spec) {
  TextBackupExporter exporter = gExporter.load();
  return exporter ? exporter(file, spec) : BuiltInExport(file, spec);
}

namespace {
// Whether the application import read a whole backup (its "tb" mark).
std::atomic<bool> g_wholeBackup{false};
}  // namespace

void StartAppImport() {
  SetThreadExportMode(0);
  SetImportEscapeMode(0);
  SetImportBase64(true);
  SetImportUsersChanged(false);
  g_wholeBackup = false;
}

void EndAppImport(const hstring& importName, bool finished) {
  SetThreadExportMode(0);
  SetImportEscapeMode(0);
  SetImportBase64(true);
  if (!finished || D4E().rawDataOption) return;
  if (importName.eqc("AutIn")) ReloadUserInterface();
  // A whole backup read in is a new database: it does not start as a
  // server by itself until someone says so again.
  if (g_wholeBackup) SetAutoStartAsServer(0);
  const bool usersChanged = ImportUsersChanged();
  if (QslRoutineDefined("ApplicationImportCompleted")) {
    QslArg whole, users;
    whole.number = g_wholeBackup ? 1 : 0;
    users.number = usersChanged ? 1 : 0;
    (void)QslCallByName("ApplicationImportCompleted", {whole, users}, nullptr);
  }
  if (!usersChanged) {
    if (CurDBisOpen()) SetupDatabaseID();
    return;
  }
  // New users: whoever is logged in logs in again, through the company
  // chooser, under the users just read.
  if (!D4E().ramDB) {
    CloseAllWindows(true);
    if (!ServerMode()) CloseAllConnections();
    if (CurDBisOpen()) SetupDatabaseID();
    if (!ModeState().databaseReset && !DatabaseReopening())
      (void)OpenNamedView("CompaniesSClass", 0, nullptr, 0, 0, 0);
  }
  SetImportUsersChanged(false);
}

bool FullBackupImported() { return g_wholeBackup; }

bool ImpSpecAuto(const hstring&) {
  const hstring& tag = GetThreadTypsRef();
  return ImportOneTag(std::string(tag.data() ? tag.data() : "", size_t(tag.length())));
}

ImportProc CImportAddr(const char* name) { return name && std::strcmp(name, "AutIn") == 0 ? ImpSpecAuto : nullptr; }

bool IsRepname(record& criteria, const char* name) {
  hstring repname;
  GetRepname(criteria, repname);
  return name && repname.eqc(name);
}

void SetRepname(record& criteria, const hstring& name) {
  if (criteria.get_fnr() && FieldNameDescC(criteria.get_fnr(), "repname")) criteria.set_string("repname", name);
}

void GetRepname(record& criteria, hstring& name) {
  name.copy_data("", 0);
  if (criteria.get_fnr() && FieldNameDescC(criteria.get_fnr(), "repname")) criteria.get_string("repname", name);
}

bool ImpSpec(const hstring& importName, bool) {
  if (importName.eqc("AutIn") || importName.eqc("FullyAutIn")) {
    TextBackupImport outcome;
    const std::string name(importName.data() ? importName.data() : "", size_t(importName.length()));
    const bool ran = ImportTextBackupInput(name, &outcome);
    g_wholeBackup = outcome.complete;
    return ran;
  }
  const std::string name(importName.data() ? importName.data() : "", size_t(importName.length()));
  LogCText(("import procedure " + name + " is a script's routine; it is not run here").c_str(), kVerbSilent, nullptr);
  return false;
}

namespace {

// Where the export of this thread wrote its mark; -1 none.
thread_local int64_t tMarkStart = -1;

}  // namespace

void ForgetTBMark() { tMarkStart = -1; }

void ExpTBMark(int file) {
  tMarkStart = F4GetPos(file);
  // Ten plain bytes, then the two empty lines already in mode 2.
  uint8_t head[] = {'e', 'n', '=', '2', '\t', '\r', 'x', 'b', '\t', '\r', '\r', '\r'};
  ScrambleBytes(head, int64_t(sizeof head), 0, 2);
  (void)F4Write(file, head, int(sizeof head));
}

void ExpTBMarkUenq(int file) {
  static const char kMark[] = "xb\r\r\r";
  (void)F4Write(file, kMark, int(sizeof kMark - 1));
}

bool MarkBackupCompleted(int file) {
  int64_t start = tMarkStart < 0 ? 0 : tMarkStart;
  char buf[2];
  for (int at = 0; at <= 10; at++) {
    if (F4ReadPos(file, buf, uint64_t(start + at), 2) != 0) break;
    if (buf[1] != 'b') continue;
    if (buf[0] == 't') {
      M4Trace("text-backup already marked as complete", nullptr, M4NoType);
      return true;
    }
    if (buf[0] == 'x') {
      int64_t position = F4GetPos(file);
      F4SetPos(file, uint64_t(start + at));
      bool ok = F4Write(file, "tb", 2) == 0;
      F4SetPos(file, uint64_t(position));
      return ok;
    }
  }
  LogCText("failed mark text-backup as complete", kVerbSilent, nullptr);
  return false;
}
