#include "files/f4datafolder.h"

#include <sys/stat.h>

#include <cstring>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "files/f4file.h"
#include "files/f4filesenv.h"
#include "files/f4folder.h"
#include "files/f4log.h"
#include "platform/ospump.h"

namespace {

bool (*g_namedImport)(const hstring& procedure, const hstring& path) = nullptr;

bool begins(const char* name, const char* prefix) { return std::strncmp(name, prefix, std::strlen(prefix)) == 0; }

bool ends(const char* name, const char* suffix) {
  size_t n = std::strlen(name), m = std::strlen(suffix);
  return n >= m && std::memcmp(name + n - m, suffix, m) == 0;
}

// The next listed name as a C string, hidden names skipped.
bool next_name(void* listing, char* name) {
  unsigned char p[256];
  if (!M4GetNextFromDir(listing, p, false)) return false;
  std::memcpy(name, p + 1, p[0]);
  name[p[0]] = 0;
  return true;
}

bool skipped(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || std::strcmp(name, ".DS_Store") == 0;
}

// folder + "/" + name, or name alone without a folder.
void join(const char* folder, const char* name, hstring& out) {
  out = hstring();
  if (folder && folder[0]) out.catc(folder).catc("/");
  out.catc(name);
}

int64_t size_on_device(const hstring& path, dev_t device) {
  char cpath[4096];
  path.tocstr(cpath, sizeof cpath - 1);
  struct stat st;
  if (stat(cpath, &st) != 0) return 0;
  if (!S_ISDIR(st.st_mode)) return F4Size64(path);
  if (st.st_dev != device) return 0;
  void* listing = M4OpenDirC(cpath);
  if (!listing) return 0;
  int64_t total = 0;
  unsigned char p[256];
  while (M4GetNextFromDir(listing, p, true)) {
    char name[256];
    std::memcpy(name, p + 1, p[0]);
    name[p[0]] = 0;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    hstring child = path;
    child.catc("/").catc(name);
    if (child.get_utf8_len() >= 255) {
      LogCText("GetFolderSizeRecursive, path>255", kVerbSilent, nullptr);
      continue;
    }
    total += size_on_device(child, device);
  }
  M4CloseDir(listing);
  return total;
}

}  // namespace

void CreateDirectories() {
  for (const char* folder : {"Attach", "Backup", "Import", "tmp", "Downloads"}) F4CreateCDir(folder);
}

void CleanUpDirectories() {
  F4DeleteRecursiveC("webclients");
  F4DeleteC("tmp/next_stop_intentional.dat");
  F4DeleteC("tmp/server_expect_restart.dat");
  if (!F4DirExistsC("tmp")) return;
  void* listing = M4OpenDirC("tmp");
  char name[256];
  while (next_name(listing, name)) {
    bool leftover = (begins(name, "filetrans") && ends(name, ".tmp")) ||
                    (begins(name, "download") && ends(name, ".bin")) || ends(name, ".qa");
    if (!leftover) continue;
    hstring path;
    join("tmp", name, path);
    F4Delete(path);
  }
  M4CloseDir(listing);
}

bool ImportAndMove(const hstring& importName, const char* fromFolder, const char* toFolder,
                   kAfterImportAction action, int* count) {
  *count = 0;
  void* listing = M4OpenDirC(fromFolder && fromFolder[0] ? fromFolder : ".");
  bool result = true;
  char name[256];
  while (next_name(listing, name)) {
    if (skipped(name)) continue;
    RepBreak();
    if (GetThreadRepCancel()) {
      result = false;
      break;
    }
    hstring source, destination;
    join(fromFolder, name, source);
    join(toFolder, name, destination);
    // Nothing is overwritten.
    if (F4FileExists(destination)) {
      result = false;
      break;
    }
    // A file that could not be imported stays where it is.
    if (!g_namedImport || !g_namedImport(importName, source)) {
      result = false;
      break;
    }
    (*count)++;
    if (action == kAfterImportMove) {
      if (F4Move(source, destination) != 0) {
        result = false;
        break;
      }
    } else if (action == kAfterImportDelete) {
      F4Delete(source);
    }
  }
  M4CloseDir(listing);
  SetThreadRepCancel(0);
  return result;
}

void SetNamedFileImport(bool (*import)(const hstring& procedure, const hstring& path)) { g_namedImport = import; }

bool ImportAndDelete(const char* folder) {
  int count = 0;
  ImportAndMove(gfilesp->autoImportFolder, folder, "", kAfterImportDelete, &count);
  return count > 0;
}

void FileNameFromFolder(const unsigned char* folder, const unsigned char*, unsigned char* name) {
  name[0] = 0;
  void* listing = M4OpenDir(folder);
  unsigned char p[256];
  while (M4GetNextFromDir(listing, p, false)) {
    if (p[0] > 0 && p[1] != '.') {
      std::memcpy(name, p, size_t(p[0]) + 1);
      break;
    }
  }
  M4CloseDir(listing);
}

void M4GetFileFromDir(const hstring& folder, int n, hstring& name, bool files, bool folders) {
  name = hstring();
  void* listing = M4OpenDir(folder);
  if (!listing) return;
  int index = 0;
  unsigned char p[256];
  while (M4GetNextFromDir(listing, p, false)) {
    char entry[256];
    std::memcpy(entry, p + 1, p[0]);
    entry[p[0]] = 0;
    if (skipped(entry)) continue;
    hstring path = folder;
    path.catc("/").catc(entry);
    bool isFolder = M4IsDir(path);
    if (!((isFolder && folders) || (!isFolder && files))) continue;
    if (index++ == n) {
      name.copyc(entry);
      break;
    }
  }
  M4CloseDir(listing);
}

int64_t GetFolderSize(const hstring& path) {
  char cpath[4096];
  path.tocstr(cpath, sizeof cpath - 1);
  struct stat st;
  if (stat(cpath, &st) != 0) return F4Size64(path);
  return size_on_device(path, st.st_dev);
}

void CreateAutoupdateClients() {
  F4CreateCDir("updateclients");
  // "MakeAutoClientsServer" builds the packages once scripts can run.
}
