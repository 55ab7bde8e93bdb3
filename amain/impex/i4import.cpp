#include "impex/i4import.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include <dirent.h>

#include <string>
#include <vector>

#include "amac/osfiles.h"
#include "amac/osfolders.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "client/m4companies.h"
#include "defs/d8defsenv.h"
#include "files/f4file.h"
#include "files/f4folder.h"
#include "files/f4log.h"
#include "impex/i4tbimport.h"
#include "records/m4defaults.h"
#include "records/m4localdb.h"
#include "startup/m4workstate.h"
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

// The client's import: the file uploaded under its base name in blocks of
// 20,000 bytes (a refused block ends the upload, message 1298), then the
// server asked to import it (request 23 with the criteria naming the
// upload in "f6"). The import request is sent even after a refusal, as
// the server then finds no file and imports nothing.
static bool UploadAndImportAtServer(const std::string& importName, const std::string& path, const std::string& text) {
  constexpr int32_t kImportUploadBlock = 20000;
  constexpr int kRefusedMessage = 1298;
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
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
  FileDesc2* rc = NameToVc(gdefsp, "RcVc");
  if (!rc) return false;
  record criteria(rc);
  hstring value;
  if (criteria.field_offset("repname") >= 0) criteria.set_string("repname", value.copyc(importName.c_str()));
  if (criteria.field_offset("Media") >= 0) criteria.set_integer("Media", 2);
  if (criteria.field_offset("f6") >= 0) criteria.set_string("f6", value.copyc(name.c_str()));
  RemoteImport(criteria, false, int(text.size()));
  return uploaded;
}

bool Do2Import(const std::string& importName, const hstring& file, bool localOnly, bool showWindow) {
  const std::string path = Text(file);
  SetImportFileName(path);
  // Only a regular file is read: a FIFO of that name never blocks.
  const int fd = F4OpenRegular(path.c_str(), O_RDONLY);
  std::FILE* in = fd >= 0 ? fdopen(fd, "rb") : nullptr;
  if (!in) {
    if (fd >= 0) close(fd);
    LogCText(("import: " + path + " cannot be read").c_str(), kVerbSilent, nullptr);
    return false;
  }
  std::string text;
  bool readable = true;
  if (Automatic(importName)) {
    char chunk[65536];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) text.append(chunk, n);
    readable = !std::ferror(in);
  }
  std::fclose(in);
  if (!readable) {
    // A read failure ends the input: what was read is imported.
    LogCText(("import: reading " + path + " failed at offset " + std::to_string(text.size()) +
              "; the input ends there")
                 .c_str(),
             kVerbSilent, nullptr);
  }
  LogCText(("importing " + path).c_str(), kVerbSilent, nullptr);
  {
    std::lock_guard<std::mutex> hold(g_runsMutex);
    if (g_runs.size() == kKeptRuns) g_runs.erase(g_runs.begin());
    g_runs.push_back({importName, path, localOnly, showWindow});
  }
  // Other imports name script routines, which are not run here yet.
  if (!Automatic(importName)) return true;
  // A client company's records live on its server: the file is uploaded
  // there and imported by the server, never into this program's database.
  if (!localOnly && CompanyProgMode(GetThreadCompno(), 0) == 3) return UploadAndImportAtServer(importName, path, text);
  const bool held = gdefsp->localDBOpen != 0;
  if (held) m4_DBHold();
  TextBackupImport outcome;
  const bool imported = ImportTextBackup(text.data(), text.size(), path, &outcome);
  if (held) (void)m4_DBFlush();
  return imported && readable;
}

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
