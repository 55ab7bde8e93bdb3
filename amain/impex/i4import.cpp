#include "impex/i4import.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include <dirent.h>

#include <string>
#include <vector>

#include "amac/osfiles.h"
#include "amac/osfolders.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "client/m4companies.h"
#include "defs/d8defsenv.h"
#include "files/f4file.h"
#include "files/f4datafolder.h"
#include "files/f4folder.h"
#include "files/f4log.h"
#include "accounting/m4textbackup.h"
#include "impex/i4impinput.h"
#include "impex/i4importfiles.h"
#include "impex/i4tbimport.h"
#include "records/m4defaults.h"
#include "records/m4localdb.h"
#include "startup/m4workstate.h"

namespace {

constexpr size_t kKeptRuns = 100;
// The searches near a file's start look at this many tag lines.
constexpr int kTagsLooked = 200;
// The built-in imports of text backups.
constexpr const char* kAutomaticImport = "AutIn";
constexpr const char* kFullyAutomaticImport = "FullyAutIn";

bool Automatic(const std::string& name) { return name == kAutomaticImport || name == kFullyAutomaticImport; }

std::mutex g_runsMutex;
std::vector<ImportRun> g_runs;  // GUARDED_BY(g_runsMutex)

std::string Text(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); }

// name in the resource folder (which ends with "/").
hstring InResources(const hstring& name) {
  hstring path;
  OSGetResourceFolder(path);
  if (path.length() > 0 && path.char_at(path.length() - 1) != '/') path.catc("/");
  path.cat(name);
  return path;
}

}  // namespace

bool ReadRecordFromString(const std::string&, const std::string&, std::vector<uint8_t>* image) {
  image->clear();
  return false;
}

int ImpOpen(const hstring& path, int* file) {
  *file = -1;
  const std::string name = Text(path);
  SetImportFileName(name);
  // Only a regular file is read: a FIFO of that name never blocks.
  const int fd = F4OpenRegular(name.c_str(), O_RDONLY);
  if (fd < 0) return errno ? errno : ENOENT;
  struct stat st {};
  char head[8] = {0};
  const ssize_t n = fstat(fd, &st) == 0 ? pread(fd, head, sizeof head, 0) : -1;
  if (n < 0) {
    const int error = errno;
    close(fd);
    return error ? error : EIO;
  }
  if (!ImportInputOpen(fd, int64_t(st.st_size), TextBackupScrambleMode(head, size_t(n)), name)) {
    close(fd);
    return EBUSY;
  }
  *file = fd;
  return 0;
}

void StartImport() {
  SetImportPosition(0);
  SetImportCancel(false);
  StartAppImport();
}

void EndImport(const hstring& importName, bool finished) { EndAppImport(importName, finished); }

namespace {

// Closes the import input and its file.
void ImpClose(int* file) {
  ImportInputClose();
  if (*file >= 0) close(*file);
  *file = -1;
}

}  // namespace

bool Do2Import(const std::string& importName, const hstring& file, bool localOnly, bool showWindow) {
  const std::string path = Text(file);
  int fd = -1;
  if (ImpOpen(file, &fd) != 0) {
    LogCText(("import: " + path + " cannot be read").c_str(), kVerbSilent, nullptr);
    return false;
  }
  LogCText(("importing " + path).c_str(), kVerbSilent, nullptr);
  {
    std::lock_guard<std::mutex> hold(g_runsMutex);
    if (g_runs.size() == kKeptRuns) g_runs.erase(g_runs.begin());
    g_runs.push_back({importName, path, localOnly, showWindow});
  }
  // Other imports name script routines, which are not run here yet.
  if (!Automatic(importName)) {
    ImpClose(&fd);
    return true;
  }
  // A client company's records live on its server: its imports go there
  // (not built yet), never into this program's database.
  if (CompanyProgMode(GetThreadCompno(), 0) == 3) {
    ImpClose(&fd);
    LogCText(("import: " + path + " refused: a client company's import is made on its server").c_str(), kVerbSilent,
             nullptr);
    return false;
  }
  const bool held = gdefsp->localDBOpen != 0;
  if (held) m4_DBHold();
  hstring name;
  name.copyc(importName.c_str());
  StartImport();
  const bool imported = ImpSpec(name, false);
  // A read failure ends the input (logged with the offset): what was read
  // is imported and the import counts as failed.
  const bool readable = !ImportInputReadFailed();
  EndImport(name, imported && readable);
  ImpClose(&fd);
  if (held) (void)m4_DBFlush();
  return imported && readable;
}

bool DoImport(const hstring& importName, bool flag) {
  char path[1024] = {0};
  const bool any = importName.eqc("RefIPIn") || importName.eqc("BankTRIn");
  M4OpenFileDialog(path, "TXT,OFX,CSV,XML", !any);
  if (!path[0]) return false;
  hstring file;
  file.copyc(path);
  (void)flag;
  return Do2Import(Text(importName), file, false, true);
}

bool SeekFileForTag(const char* tag) {
  StartImport();
  GetTyps(true);
  for (int tags = 0; tags < kTagsLooked && !M4Eof(); tags++) {
    if (GetThreadTypsRef().eqc(tag)) return true;
    NextTyps(true);
  }
  return false;
}

bool Search2File(std::string* comment) {
  comment->clear();
  StartImport();
  GetTyps(true);
  bool found = false;
  for (int tags = 0; tags < kTagsLooked && !M4Eof(); tags++) {
    if (GetThreadTypsRef().eqc("commentstring")) {
      M4SkipToEOL();
      hstring value;
      M4ILGetString(value);
      *comment = Text(value).substr(0, 60);
      found = true;
      break;
    }
    NextTyps(true);
  }
  hstring none;
  EndImport(none, false);
  return found;
}

namespace {
// The millisecond clock at the last automatic import.
std::atomic<uint64_t> g_lastAutoImport{0};

// Whether an automatic import may run now: no import holds the input and
// the thread's company keeps its records here.
bool AutoImportPossible() {
  if (ImportInputIsOpen()) return false;
  return CompanyProgMode(GetThreadCompno(), 0) != 3;
}
}  // namespace

void RunAutoImport() {
  if (AutoImportPossible()) {
    const int company = GetThreadCompno();
    (void)ImportAndDelete("Import");
    SetThreadCompno(company);
  }
  g_lastAutoImport = MillisecondsSinceStart();
}

void RunAutoImport2(const hstring& importName, const char* folder, const char* doneFolder) {
  if (!ImportInputIsOpen()) {
    int count = 0;
    (void)ImportAndMove(importName, folder, doneFolder, kAfterImportMove, &count);
  }
  g_lastAutoImport = MillisecondsSinceStart();
}

uint64_t LastAutoImport() { return g_lastAutoImport.load(); }

std::vector<ImportRun> ImportRuns() {
  std::lock_guard<std::mutex> hold(g_runsMutex);
  return g_runs;
}

void ClearImportRuns() {
  std::lock_guard<std::mutex> hold(g_runsMutex);
  g_runs.clear();
}

bool FindInstallationFile(const hstring& name, hstring& full) {
  hstring prefixed = name;
  const bool hasFolder = PreFixLangNameIfNeeded(prefixed);
  std::vector<hstring> candidates;
  if (hasFolder) {
    candidates.push_back(prefixed);
    candidates.push_back(InResources(prefixed));
  }
  candidates.push_back(name);
  candidates.push_back(InResources(name));
  for (const hstring& candidate : candidates) {
    if (!F4FileExists(candidate)) continue;
    full = candidate;
    return true;
  }
  return false;
}

bool AutoImportBackup(const char* folder, const char* ending, bool import, const char* prefix, short window) {
  (void)window;  // the window that asked is closed by the caller's script
  std::string dir = folder ? folder : "";
  const std::string bundle = "$AppBundle";
  if (dir.compare(0, bundle.size(), bundle) == 0) {
    hstring program;
    OSGetProgramFolder(program);
    dir = std::string(program.data() ? program.data() : "", size_t(program.length())) + dir.substr(bundle.size());
  }
  const std::string head = prefix ? prefix : "";
  const std::string tail = ending ? ending : "";
  std::vector<std::string> found;
  if (DIR* d = opendir(dir.empty() ? "." : dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.empty() || name[0] == '.') continue;
      if (name.compare(0, head.size(), head) != 0) continue;
      if (name.size() < tail.size() || name.compare(name.size() - tail.size(), tail.size(), tail) != 0) continue;
      found.push_back(name);
    }
    closedir(d);
  }
  if (found.empty() && head == "GBR") return AutoImportBackup(folder, ending, import, "", window);
  if (found.size() != 1) {
    LogCText(("AutoImportBackup: " + std::to_string(found.size()) + " files in " + dir + " begin with \"" + head +
              "\" and end with \"" + tail + "\"; nothing imported")
                 .c_str(),
             kVerbSilent, nullptr);
    return false;
  }
  if (!import) return true;
  std::string path = dir.empty() ? found[0] : dir + (dir.back() == '/' ? "" : "/") + found[0];
  hstring h;
  h.copy_data(path.data(), int(path.size()));
  return ImportTextFile(h);
}
