#include "impex/i4runs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "users/u4access.h"
#include "files/f4log.h"
#include "accounting/a4runs.h"
#include "accounting/m4textbackup.h"
#include "output/r4expfiles.h"
#include "records/m4record.h"
#include "vm/q4hash.h"
#include "impex/i4import.h"
#include "impex/i4qslfiles.h"
#include "defs/d8usererr.h"
#include "defs/d8lang.h"
#include "winmgr/w4wait.h"

namespace {

std::mutex g_mutex;
std::vector<ExportRun> g_exports;
int32_t g_importEnd = 0;

// Whether the backup in the open file is complete: its prologue's mark
// reads "tb" (a backup cut short keeps "xb").
bool BackupMarkedComplete(int fd) {
  char head[16] = {};
  const ssize_t n = fd < 0 ? -1 : pread(fd, head, sizeof head, 0);
  if (n < 6 || (std::memcmp(head, "en=", 3) != 0 && std::memcmp(head, "enq", 3) != 0)) return false;
  for (ssize_t i = 3; i + 1 < n && i <= 10; i++)
    if (head[i] == 't' && head[i + 1] == 'b' && (head[i - 1] == '\r' || head[i - 1] == '\n')) return true;
  return false;
}

}  // namespace

bool IsFullBackupFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool complete = BackupMarkedComplete(fd);
  close(fd);
  return complete;
}

bool ServerImportAllowed(const std::string& path) {
  if (!IsFullBackupFile(path)) return true;
  if (LoggedInSlotCanAction(GetThreadSlotno(), "AdminClient")) return true;
  LogCText(("Import of the full backup " + path + " refused: the session's user lacks the right AdminClient").c_str(),
           kVerbSilent, nullptr);
  return false;
}

bool DoServerImport(const std::string& importName, const std::string& path, bool flag) {
  hstring file;
  file.copyc(path.c_str());
  const bool imported = Do2Import(importName, file, false, flag);
  // The client's person is told (the message goes back in the reply).
  if (importName == "AutIn" || importName == "FullyAutIn") TellImportOutcome(path);
  return imported;
}

int16_t Do4Import(const std::string&, bool) { return 0; }

void SetImportEOF(int32_t position) { g_importEnd = position; }

namespace {

bool TextBackupExport(const std::string& name) {
  hstring text;
  return IsTextBackupExport(text.copyc(name.c_str()));
}

// A text backup written into a hidden file beside path and renamed over
// it once complete: a failed or cancelled export leaves the previous file
// of that name whole.
bool RunTextBackupExport(const std::string& name, const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string hidden =
      slash == std::string::npos ? "." + path : path.substr(0, slash + 1) + "." + path.substr(slash + 1);
  // Only the program's own user reads it: a backup holds the users'
  // password hashes and the mail logins.
  const int fd = open(hidden.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    LogCText(("export: cannot create " + hidden).c_str(), kVerbSilent, nullptr);
    return false;
  }
  TextBackupSpec spec;
  spec.repname.copyc(name.c_str());
  if (name == "CompanyTBEn" || name == "SpecCompTBEn")
    spec.companyCode.copyc(std::to_string(GetThreadCompno()).c_str());
  SetThreadRepCancel(0);
  bool ok = ExpSpec(fd, spec) && !GetThreadRepCancel();
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  if (ok) ok = rename(hidden.c_str(), path.c_str()) == 0;
  if (!ok) unlink(hidden.c_str());
  LogCText(("export " + name + (ok ? " written to " + path : " to " + path + " failed; the previous file is kept"))
               .c_str(),
           kVerbSilent, nullptr);
  return ok;
}

void TellBackupEnd(const std::string& file, int fd) {
  EndWait();
  if (!GetThreadRepCancel() && BackupMarkedComplete(fd)) {
    unsigned char shown[256];
    HstrOf(file).topstr(reinterpret_cast<char*>(shown), 255);
    Checkmark1(kBackupWrittenMessage, shown);
  } else {
    Error1(kBackupNotWrittenMessage, (file + " was not completed (tarno.log says why)").c_str());
  }
}

}  // namespace

void ShowBackupWait(const std::string& file) {
  hstring text;
  HSetStr(text, kBackupWritingMessage);
  text.catc(file.c_str());
  char message[256];
  text.topstr(message, 255);
  DisplayMovWait(message, 0, hstring());
}

int16_t DoExport2(const std::string& exportName, const std::string& path, bool) {
  if (path.empty()) {
    LogCText(("export " + exportName + ": no file was named or prepared to write it into").c_str(), kVerbSilent,
             nullptr);
    return 0;
  }
  mkdir(kExportFolder, 0755);
  if (TextBackupExport(exportName)) {
    if (!RunTextBackupExport(exportName, path)) return 0;
  } else {
    // O_NOFOLLOW: an export never writes through a link planted in the folder.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      LogCText(("export: cannot create " + path).c_str(), kVerbSilent, nullptr);
      return 0;
    }
    close(fd);
    LogCText(("export " + exportName + ": no exporter of that name in this build; " + path + " is left empty").c_str(),
             kVerbSilent, nullptr);
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_exports.size() >= 100) g_exports.erase(g_exports.begin());
  g_exports.push_back({exportName, path});
  return 0;
}

int16_t DoExport2(record& spec, const std::string& path, bool onServer) {
  char name[256] = {0};
  if (spec.field_offset("repname") >= 0) spec.get_cstring("repname", name);
  if (!WCheckReport(spec)) return 0;
  VmRoutine routine{};
  const bool runs = CExportAddr(name) || (name[0] && QslRoutine(name, &routine, nullptr));
  // A text backup, or a name nothing exports: the file as above. A text
  // backup without a file name of its own goes into the job's prepared
  // export file (an export window's OK asked for it), as any export does.
  const bool intoPrepared = TextBackupExport(name) && path.empty() && GetThreadExportFile() >= 0;
  if (!intoPrepared && (TextBackupExport(name) || !runs)) return DoExport2(name, path, onServer);
  mkdir(kExportFolder, 0755);
  struct stat st;
  if (!path.empty() && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // An export never writes through a link planted in the folder.
    LogCText(("export: " + path + " is a link, not written").c_str(), kVerbSilent, nullptr);
    return 0;
  }
  // The export's routine writes into the file opened here.
  if (!path.empty()) CreateQSLFile(path);
  // A backup a person asked for here shows that it is being written and
  // says at its end which file holds it, or that none was written.
  const std::string backupFile = intoPrepared && BackupAskedHere() ? ScriptExportFileName() : std::string();
  if (!backupFile.empty()) ShowBackupWait(backupFile);
  const int16_t result = ExpSpec(spec);
  if (!backupFile.empty()) TellBackupEnd(backupFile, GetThreadExportFile());
  if (!path.empty() && GetThreadExportFile() >= 0) CloseQSLFile();
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_exports.size() >= 100) g_exports.erase(g_exports.begin());
  g_exports.push_back({name, path});
  return result;
}

std::vector<ExportRun> ExportRuns() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_exports;
}

void ClearExportRuns() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_exports.clear();
}

