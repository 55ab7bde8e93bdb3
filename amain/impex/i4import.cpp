#include "impex/i4import.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <dirent.h>

#include <string>
#include <vector>

#include "platform/osfiles.h"
#include "platform/osfolders.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "records/m4blockcache.h"
#include "records/m4companies.h"
#include "defs/d8defsenv.h"
#include "engine/d4open.h"
#include "records/m4companyfmt.h"
#include "records/m4dblog.h"
#include "files/f4file.h"
#include "files/f4datafolder.h"
#include "files/f4folder.h"
#include "files/f4log.h"
#include "accounting/m4textbackup.h"
#include "impex/i4impinput.h"
#include "impex/i4importfiles.h"
#include "impex/i4tbimport.h"
#include "impex/i4scramble.h"
#include "defs/d8usererr.h"
#include "records/m4defaults.h"
#include "records/m4localdb.h"
#include "base/m4workstate.h"
#include "defs/d8lookup.h"
#include "impex/i4attach.h"
#include "impex/i4filetransfer.h"
#include "links/l4clientreqs.h"
#include "records/m4fields.h"
#include "records/m4record.h"
#include "winmgr/w4close.h"
#include <algorithm>

namespace {

constexpr size_t kKeptRuns = 100;
// The searches near a file's start look at this many tag lines.
constexpr int kTagsLooked = 200;
// The built-in imports of text backups.
constexpr const char* kAutomaticImport = "AutIn";
constexpr const char* kFullyAutomaticImport = "FullyAutIn";

bool Automatic(const std::string& name) { return name == kAutomaticImport || name == kFullyAutomaticImport; }

// What the last run of the import driver on the main thread came to, for
// the person who ran it: why the file was refused (empty: it was read),
// and whether the server imported it.
std::string g_refusal;
bool g_atServer = false;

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

namespace {

// The name an import file goes up under: its base name behind a fresh
// random tag, so that no other upload (an earlier import of a file of the
// same name, one left at the server after a failure, another client's)
// holds that name at the server. Bytes an attachment name cannot carry
// become "_"; the whole stays within 255 bytes.
std::string UploadName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  for (char& c : base) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) c = '_';
  }
  unsigned char tag[8];
  M4RandomBytes(tag, int(sizeof tag));
  static const char kHex[] = "0123456789abcdef";
  std::string name = "imp";
  for (unsigned char b : tag) {
    name += kHex[b >> 4];
    name += kHex[b & 15];
  }
  name += "-" + base;
  if (name.size() > 255) name.resize(255);
  return name;
}

}  // namespace

// The client's import: the file uploaded in blocks of 20,000 bytes under
// a name of its own (UploadName; a refused block ends the upload, message
// 1298, and what went up is deleted), then the server asked to import it
// (request 23 with the criteria naming the upload in "f6"). After a
// refusal nothing is imported: the server would read a file cut short.
static bool UploadAndImportAtServer(const std::string& importName, const std::string& path) {
  constexpr int32_t kImportUploadBlock = 20000;
  std::string text;
  {
    const int fd = F4OpenRegular(path.c_str(), O_RDONLY);
    std::FILE* in = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (!in) {
      if (fd >= 0) close(fd);
      LogCText(("import: " + path + " cannot be read").c_str(), kVerbSilent, nullptr);
      return false;
    }
    char chunk[65536];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) text.append(chunk, n);
    const bool failed = std::ferror(in) != 0;
    std::fclose(in);
    if (failed) {
      LogCText(("import: reading " + path + " failed at offset " + std::to_string(text.size())).c_str(), kVerbSilent,
               nullptr);
      return false;
    }
  }
  constexpr int kRefusedMessage = 1298;
  const std::string name = UploadName(path);
  bool uploaded = true;
  for (size_t at = 0; at < text.size() || at == 0; at += size_t(kImportUploadBlock)) {
    const int32_t n = int32_t(std::min<size_t>(size_t(kImportUploadBlock), text.size() - at));
    FileTransWait(uint64_t(at), uint64_t(text.size()), 1);
    const int16_t status = SendTransBlock(name, text.data() + at, at, n, at == 0);
    if (status != 0) {
      LogCText(("import: the upload of " + path + " was refused (" + std::to_string(status) + ", message " +
                std::to_string(kRefusedMessage) + ")")
                   .c_str(),
               kVerbSilent, nullptr);
      uploaded = false;
      break;
    }
    if (text.empty()) break;
  }
  EndFileTransfer();
  if (!uploaded) {
    (void)SendDeleteAttachFile(name);
    return false;
  }
  FileDesc2* rc = NameToVc(gdefsp, "RcVc");
  if (!rc) return false;
  record criteria(rc);
  hstring value;
  if (criteria.field_offset("repname") >= 0) criteria.set_string("repname", value.copyc(importName.c_str()));
  if (criteria.field_offset("Media") >= 0) criteria.set_integer("Media", 2);
  if (criteria.field_offset("f6") >= 0) criteria.set_string("f6", value.copyc(name.c_str()));
  RemoteImport(criteria, false, int(text.size()));
  // The import may have changed settings blocks at the server.
  GetAllBlocks();
  return true;
}

bool Do2Import(const std::string& importName, const hstring& file, bool localOnly, bool showWindow) {
  const std::string path = Text(file);
  g_refusal.clear();
  g_atServer = false;
  int fd = -1;
  if (const int error = ImpOpen(file, &fd); error != 0) {
    // A name without a folder is the data folder's, not the caller's.
    const std::string where = path.find('/') == std::string::npos ? " in the data folder" : "";
    LogCText(("import: " + path + where + " cannot be read (" + std::strerror(error) + ")").c_str(), kVerbSilent,
             nullptr);
    g_refusal = error == EBUSY ? "another import is running" : std::string("it cannot be read (") + std::strerror(error) + ")";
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
  // A client company's records live on its server: the file is uploaded
  // there and imported by the server, never into this program's database.
  if (!localOnly && CompanyProgMode(GetThreadCompno(), 0) == 3) {
    ImpClose(&fd);
    g_atServer = true;
    const bool sent = UploadAndImportAtServer(importName, path);
    if (!sent) g_refusal = "the server did not take the file (the log says why)";
    return sent;
  }
  hstring name;
  name.copyc(importName.c_str());
  const bool imported = Local_3Import(name, showWindow, false);
  ImpClose(&fd);
  const TextBackupImport outcome = LastTextBackupImport();
  if (outcome.cut) g_refusal = "the file ends inside a line: it was cut short, nothing of it is stored";
  else if (!imported && !outcome.diskFull && outcome.records == 0 && outcome.firstErrorAt == ~uint64_t(0))
    g_refusal = "it was not read (the log says why)";
  return imported;
}

namespace {

// The line (from 1) of the file the offset stands on: the line ends (CR,
// LF, or CR LF as one) before it, counted in the file's unscrambled bytes.
// 0 when the file cannot be read that far.
long LineOfOffset(const std::string& path, uint64_t offset) {
  const int fd = F4OpenRegular(path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  char head[8] = {0};
  const ssize_t headBytes = pread(fd, head, sizeof head, 0);
  const int mode = headBytes > 0 ? TextBackupScrambleMode(head, size_t(headBytes)) : 0;
  long line = 1;
  bool afterCr = false;
  uint64_t at = 0;
  std::vector<uint8_t> chunk(65536);
  while (at < offset) {
    const size_t want = size_t(std::min<uint64_t>(chunk.size(), offset - at));
    const ssize_t n = pread(fd, chunk.data(), want, off_t(at));
    if (n <= 0) {
      line = 0;
      break;
    }
    if (mode == 1 || mode == 2) ScrambleBytes(chunk.data(), int64_t(n), int64_t(at), mode);
    for (ssize_t i = 0; i < n; i++) {
      const uint8_t c = chunk[size_t(i)];
      if (c == '\r' || (c == '\n' && !afterCr)) line++;
      afterCr = c == '\r';
    }
    at += uint64_t(n);
  }
  close(fd);
  return line;
}

// The file's name as the person chose it: without its folder and without
// the tag a client's upload carries at the server.
std::string ShownImportName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.size() > 20 && name.compare(0, 3, "imp") == 0 && name[19] == '-' &&
      name.find_first_not_of("0123456789abcdef", 3) == 19)
    name = name.substr(20);
  return name;
}

void Tell(int message, const std::string& text, bool notice) {
  unsigned char shown[256];
  const size_t n = std::min<size_t>(text.size(), 255);
  shown[0] = uint8_t(n);
  std::memcpy(shown + 1, text.data(), n);
  if (notice) Checkmark1(message, shown);
  else Error1(message, text.c_str());
}

}  // namespace

void TellImportOutcome(const std::string& path) {
  if (g_atServer && g_refusal.empty()) return;  // the server tells
  const std::string name = ShownImportName(path);
  if (!g_refusal.empty()) {
    Tell(kImportRefusedMessage, name + ": " + g_refusal, false);
    return;
  }
  const TextBackupImport o = LastTextBackupImport();
  const long refused = o.damaged + o.notStored;
  std::string text = name + ": " + std::to_string(o.records + refused) + " records read, " +
                     std::to_string(o.records) + " stored, " + std::to_string(refused) + " refused";
  if (o.unknownTags) text += ", " + std::to_string(o.unknownTags) + " unknown tags passed over";
  if (o.diskFull) text += "; the disk is full: the records after the last commit are not stored";
  if (o.firstErrorAt != ~uint64_t(0)) {
    const long line = LineOfOffset(path, o.firstErrorAt);
    text += "; " + (line > 0 ? "line " + std::to_string(line) + ": " : std::string()) + o.firstError;
  }
  const bool whole = refused == 0 && o.unknownTags == 0 && !o.diskFull && !o.incomplete;
  Tell(whole ? kImportDoneMessage : kImportPartMessage, text, whole);
}

bool Local_3Import(const hstring& importName, bool progress, bool flag) {
  if (progress) LogCText(("import " + Text(importName) + ": Importing").c_str(), kVerbVerbose, nullptr);
  const bool held = gdefsp->localDBOpen != 0;
  const D4DiskFullWatch disk;
  if (held) m4_DBHold();
  (void)StartJobTimer();
  StartImport();
  const bool imported = ImpSpec(importName, flag);
  // A read failure ends the input (logged with the offset): what was read
  // is imported and the import counts as failed.
  const bool readable = !ImportInputReadFailed();
  EndImport(importName, imported && readable);
  EndJobTimer();
  if (held) (void)m4_DBFlush();
  // A full disk gave up the import's open transaction (logged where the
  // write was refused): what it stored before its last commit is kept.
  if (disk.Full()) {
    LogCText(("import " + Text(importName) + " failed: the disk is full; the records after its last commit are not "
              "stored")
                 .c_str(),
             kVerbSilent, nullptr);
    return false;
  }
  if (FullBackupImported()) {
    // A whole backup brings its own company formats, change-log and
    // access settings.
    LoadCompanyDateFormat();
    SetLogFlags();
    SetLimitedAccessFlags();
  }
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
  const bool imported = Do2Import(Text(importName), file, false, true);
  // The person who chose the file is told what became of it.
  if (Automatic(Text(importName))) TellImportOutcome(path);
  return imported;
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

void RunAutoImport2(const hstring& importName, const char* folder, const char* done_folder) {
  if (!ImportInputIsOpen()) {
    int count = 0;
    (void)ImportAndMove(importName, folder, done_folder, kAfterImportMove, &count);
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
