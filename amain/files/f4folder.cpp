#include "files/f4folder.h"

#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <utility>
#include <memory>
#include <string>

#include "base/hstring.h"
#include "files/f4filesenv.h"
#include "files/f4path.h"
#include "values/m4date.h"
#include "platform/osfiles.h"
#include "platform/osfolders.h"

namespace {

// C string of the local form of a name (dst: 256 bytes).
void h_local_c(const hstring& name, char* dst) { PToC(LocalPstr(name).p, dst); }

}  // namespace

int16_t F4Create(const hstring& name, int* file, int flags, int creator, int type) {
  return F4Create(LocalPstr(name).p, file, flags, creator, type);
}

int16_t F4Open(const unsigned char* name, int* file, int flags) {
  unsigned char p[256];
  FileNameToLocal(name, p);
  return F4OpenLocal(p, file, flags);
}

int16_t F4Open(const hstring& name, int* file, int flags) { return F4OpenLocal(LocalPstr(name).p, file, flags); }

int F4Open(const hstring& name, int flags) {
  int file = F4InvalidFile();
  return F4Open(name, &file, flags) == 0 ? file : F4InvalidFile();
}

int F4OpenC(const char* name, int flags) {
  int file = F4InvalidFile();
  return F4OpenLocal(LocalPstr(name).p, &file, flags) == 0 ? file : F4InvalidFile();
}

int16_t F4OpenRF(const unsigned char* name, int* file, int flags) { return F4OpenLocalRF(name, file, flags); }

int F4Move(const hstring& from, const hstring& to) { return F4Move(LocalPstr(from).p, LocalPstr(to).p); }

int F4MoveC(const char* from, const char* to) { return F4Move(LocalPstr(from).p, LocalPstr(to).p); }

int F4Delete(const hstring& name) { return F4Delete(LocalPstr(name).p); }

int F4DeleteC(const char* name) { return F4Delete(LocalPstr(name).p); }

bool F4FileExists(const hstring& name) { return F4FileExists(LocalPstr(name).p); }

bool F4FileExistsC(const char* name) { return F4FileExists(LocalPstr(name).p); }

namespace {

// The size of the file of the name, either kind; -1 when it cannot be
// opened for reading.
template <class Name>
int64_t size_of(const Name& name) {
  int file;
  if (F4Open(name, &file, F4FILE_READ) != 0) return -1;
  int64_t size = F4GetEof(file);
  F4Close(file);
  return size;
}

}  // namespace

int64_t F4Size64(const hstring& name) { return size_of(name); }

int32_t F4Size(const hstring& name) { return int32_t(size_of(name)); }

int32_t F4Size(const unsigned char* name) { return int32_t(size_of(name)); }

int32_t F4GetFileSize(const hstring& name) { return F4Size(name); }

bool F4DirExists(const hstring& name) {
  void* listing = M4OpenDir(name);
  M4CloseDir(listing);
  return listing != nullptr;
}

bool F4DirExistsC(const char* name) {
  void* listing = M4OpenDirC(name);
  M4CloseDir(listing);
  return listing != nullptr;
}

void* M4OpenDir(const hstring& name) { return M4OpenDir(LocalPstr(name).p); }

void* M4OpenDirC(const char* name) { return M4OpenDir(LocalPstr(name).p); }

bool M4GetNextFromDir(void* listing, hstring& name, bool all) {
  unsigned char p[256];
  bool more = M4GetNextFromDir(listing, p, all);
  name.copy_data(p + 1, p[0]);
  return more;
}

bool M4IsDir(const hstring& name) { return M4IsDir(LocalPstr(name).p); }

int F4CreateDir(const hstring& name) { return F4CreateDir(LocalPstr(name).p); }

int F4CreateCDir(const char* name) { return F4CreateDir(LocalPstr(name).p); }

int F4DeleteRecursive(const hstring& name) { return F4DeleteRecursive(LocalPstr(name).p); }

int F4DeleteRecursiveC(const char* name) { return F4DeleteRecursive(LocalPstr(name).p); }

bool GetFileChangedDate(const unsigned char* name, m4date* date, DateM4TimeRec* time) {
  std::memset(date, 0, sizeof *date);
  std::memset(time, 0, sizeof *time);
  unsigned char p[256];
  FileNameToLocal(name, p);
  char c[256];
  PToC(p, c);
  struct stat st;
  if (lstat(c, &st) != 0) return false;
  struct tm local;
  time_t t = st.st_mtime;
  localtime_r(&t, &local);
  date->day = int16_t(local.tm_mday);
  date->month = int16_t(local.tm_mon + 1);
  date->year = int16_t(local.tm_year + 1900);
  time->year = date->year;
  time->month = date->month;
  time->day = date->day;
  time->hour = int16_t(local.tm_hour);
  time->minute = int16_t(local.tm_min);
  time->second = int16_t(local.tm_sec);
  return true;
}

bool GetFileChangedDate(const hstring& name, m4date* date, DateM4TimeRec* time) {
  return GetFileChangedDate(LocalPstr(name).p, date, time);
}

bool F4AtEof(int file) { return F4GetPos(file) >= F4GetEof(file); }

void F4CreateDirHierarchyC(const char* path) {
  char c[256];
  size_t n = path ? strnlen(path, 255) : 0;
  if (n) std::memcpy(c, path, n);
  c[n] = 0;
  // From the second character: a folder ends at each '/', and at each
  // backslash once no '/' follows.
  for (size_t i = 1; i < n; i++) {
    bool ends = c[i] == '/' || (c[i] == '\\' && std::strchr(c + i, '/') == nullptr);
    if (!ends) continue;
    char saved = c[i];
    c[i] = 0;
    F4CreateCDir(c);
    c[i] = saved;
  }
}

void F4CreateDirHierarchy(const unsigned char* path) {
  char c[256];
  PToC(path, c);
  F4CreateDirHierarchyC(c);
}

void F4CreateDirHierarchy(const hstring& path) {
  char c[256];
  path.tocstr(c, 255);
  F4CreateDirHierarchyC(c);
}

void F4Copy(const hstring& source, const hstring& target, int options) {
  char src[256], dst[256];
  h_local_c(source, src);
  h_local_c(target, dst);
  struct stat st;
  if ((options & F4COPY_LINKS) && lstat(src, &st) == 0 && S_ISLNK(st.st_mode)) {
    char text[1024];
    ssize_t n = readlink(src, text, sizeof text - 1);
    if (n >= 0) {
      text[n] = 0;
      (void)!symlink(text, dst);
    }
    return;
  }
  bool is_dir = stat(src, &st) == 0 && S_ISDIR(st.st_mode);
  if ((options & F4COPY_AS_FILE) || !is_dir) {
    int in = F4OpenC(src, F4FILE_READ);
    if (!F4IsValid(in)) return;
    unsigned char tp[256];
    CToLocalP(dst, tp);
    int out;
    int flags = F4FILE_READ | F4FILE_WRITE | F4FILE_CREATE | ((options & F4COPY_TRUNCATE) ? F4FILE_TRUNCATE : 0);
    if (F4OpenLocal(tp, &out, flags) == 0) {
      constexpr int kBlock = 32768;
      std::unique_ptr<char[]> buffer(new char[kBlock]);
      for (;;) {
        int count = kBlock;
        int16_t err = F4Read(in, &count, buffer.get());
        if (err == -1) break;
        if (count > 0 && F4Write(out, buffer.get(), count) != 0) break;
        if (err != 0) break;
      }
      struct stat sst;
      if (stat(src, &sst) == 0) F4SetPermissions(out, int(sst.st_mode & 07777));
      F4Close(out);
    }
    F4Close(in);
    return;
  }
  F4CreateCDir(dst);
  void* listing = M4OpenDirC(src);
  hstring entry;
  while (listing && M4GetNextFromDir(listing, entry, false)) {
    if (entry.length() == 2 && std::memcmp(entry.data(), "..", 2) == 0) continue;
    hstring from, to;
    from.copyc(src);
    to.copyc(dst);
    AddPathComponent(from, entry);
    AddPathComponent(to, entry);
    F4Copy(from, to, options);
  }
  M4CloseDir(listing);
}

void F4Copy(const unsigned char* source, const unsigned char* target) {
  hstring s, t;
  s.copy_data(source + 1, source[0]);
  t.copy_data(target + 1, target[0]);
  F4Copy(s, t, 0);
}

int M4RenameFile(const unsigned char* from, const unsigned char* to) {
  if (from[0] == 0 || to[0] == 0) return 0;
  char a[256], b[256];
  unsigned char p[256];
  FileNameToLocal(from, p);
  PToC(p, a);
  FileNameToLocal(to, p);
  PToC(p, b);
  struct stat st;
  if (stat(a, &st) != 0) return 1;
  if (stat(b, &st) == 0) return 2;
  return rename(a, b) == 0 ? 0 : -1;
}

int M4CountFilesInDir(const hstring& folder, bool countFiles, bool countFolders, const char* prefix) {
  void* listing = M4OpenDir(folder);
  if (!listing) return 0;
  size_t plen = prefix ? std::strlen(prefix) : 0;
  int count = 0;
  hstring entry;
  while (M4GetNextFromDir(listing, entry, false)) {
    char name[256];
    entry.tocstr(name, 255);
    if (!std::strcmp(name, ".") || !std::strcmp(name, "..") || !strcasecmp(name, ".DS_Store")) continue;
    if (plen && strncasecmp(name, prefix, plen) != 0) continue;
    hstring full = folder;
    AddPathComponent(full, entry);
    bool dir = M4IsDir(full);
    if ((dir && countFolders) || (!dir && countFiles)) count++;
  }
  M4CloseDir(listing);
  return count;
}

void GetHTMLResourceURL(hstring& out) {
  hstring folder;
  OSGetResourceFolder(folder);
  out.copyc("file://").cat(folder);
}

void CopyFileChangedDate(const hstring& from, const hstring& to) {
  hstring localFrom, localTo;
  FileNameToLocal(from, localFrom);
  FileNameToLocal(to, localTo);
  const std::string fromPath(localFrom.data() ? localFrom.data() : "", size_t(localFrom.length()));
  const std::string toPath(localTo.data() ? localTo.data() : "", size_t(localTo.length()));
  struct stat st;
  if (stat(fromPath.c_str(), &st) != 0) return;
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  (void)utimensat(AT_FDCWD, toPath.c_str(), times, 0);
}

namespace {

bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

int GetLanguageQobs(hstring** out, short size) {
  hstring folder = gfilesp->qobFolder;
  if (!M4IsDir(folder)) {
    GetAppFolder(folder);
    folder.catc("/").cat(gfilesp->qobFolder);
  }
  void* listing = M4OpenDir(folder);
  if (!listing) return 0;
  int count = 0;
  unsigned char p[256];
  while (count < size && M4GetNextFromDir(listing, p, false)) {
    if (p[0] != 9) continue;
    char name[10];
    for (int i = 0; i < 9; i++) {
      int c = p[1 + i];
      name[i] = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    name[9] = 0;
    if (std::strncmp(name, "su", 2) != 0 || std::strcmp(name + 5, ".qob") != 0) continue;
    if (!is_letter(name[2]) || !is_letter(name[3]) || !is_letter(name[4])) continue;
    char code[4] = {char(name[2] - 32), char(name[3] - 32), char(name[4] - 32), 0};
    out[count++]->copyc(code);
  }
  M4CloseDir(listing);
  return count;
}
