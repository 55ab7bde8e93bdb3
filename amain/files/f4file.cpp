#include "files/f4file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/pstring.h"
#include "files/f4chartables.h"
#include "files/f4filesenv.h"
#include "files/f4folder.h"
#include "files/f4log.h"
#include "files/f4path.h"
#include "base/m4fatal.h"

int F4OpenRegular(const char* cpath, int flags, int mode) {
  int fd = open(cpath, flags | O_NONBLOCK | O_CLOEXEC, mode_t(mode));
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    std::string line = std::string("Not a regular file, not opened: ") + cpath;
    LogCText(line.c_str(), kVerbSilent, nullptr);
    errno = EINVAL;
    return -1;
  }
  // Reads and writes of the regular file go on as blocking ones.
  (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

int16_t F4OpenLocal(const unsigned char* path, int* file, int flags) {
  *file = F4InvalidFile();
  errno = 0;
  char cpath[256];
  std::memcpy(cpath, path + 1, path[0]);
  cpath[path[0]] = 0;
  int mode = O_CLOEXEC;
  if (flags & F4FILE_TRUNCATE) mode |= O_TRUNC;
  if ((flags & F4FILE_READ) && (flags & F4FILE_WRITE)) mode |= O_RDWR;
  else if (flags & F4FILE_WRITE) mode |= O_WRONLY;
  else mode |= O_RDONLY;
  if (flags & F4FILE_CREATE) {
    mode |= O_CREAT;
    if (flags & F4FILE_EXCLUSIVE) mode |= O_EXCL;
  } else if (flags & F4FILE_EXCLUSIVE) {
    return 1;
  }
  int fd = (flags & F4FILE_REGULAR) ? F4OpenRegular(cpath, mode) : open(cpath, mode, 0600);
  if (fd < 0) return 1;
  *file = fd;
  return 0;
}

int16_t F4Close(int file) {
  if (file == 0) M4Fatal("close fd 0");
  return close(file) == 0 ? 0 : int16_t(errno);
}

int16_t F4ReadPos(int file, void* buffer, uint64_t offset, int count) {
  if (!F4IsValid(file)) return 1;
  ssize_t got = pread(file, buffer, size_t(count), off_t(offset));
  if (got == count) return 0;
  if (got <= 0) return 1;
  struct stat st;
  if (fstat(file, &st) == 0 && offset + uint64_t(got) >= uint64_t(st.st_size)) return -39;
  return 1;
}

int16_t F4Write(int file, const void* data, int count) {
  if (!F4IsValid(file) && count == 0) {
    LogCText("F4Write, F4IsValid(ifn)==false and sz==0", kVerbSilent, nullptr);
    return 0;
  }
  ssize_t put = write(file, data, size_t(count));
  if (put == count) return 0;
  return int16_t(put < 0 ? errno : ENOSPC);
}

int64_t F4GetEof(int file) {
  if (!F4IsValid(file)) return -1;
  struct stat st;
  return fstat(file, &st) == 0 ? int64_t(st.st_size) : -1;
}

void F4SetPos(int file, uint64_t offset) {
  if (F4IsValid(file)) lseek(file, off_t(offset), SEEK_SET);
}

int16_t F4SetEof(int file, uint64_t length) {
  if (ftruncate(file, off_t(length)) == 0) return 0;
  int err = errno;
  M4Trace("ftruncate() failed, errno", err);
  return -1;
}

// ---------------------------------------------------------------------------

namespace {

// The length-byte path as a C string in local form.
void local_cpath(const unsigned char* path, char* out) {
  unsigned char local[256];
  FileNameToLocal(path, local);
  PToC(local, out);
}

std::atomic<DatabaseFileTest> g_databaseFileTest{nullptr};

}  // namespace

void SetDatabaseFileTest(DatabaseFileTest test) { g_databaseFileTest.store(test); }

int16_t F4Create(const unsigned char* path, int* file, int flags, int creator, int type) {
  *file = F4InvalidFile();
  char cpath[256];
  local_cpath(path, cpath);
  const DatabaseFileTest isDatabase = g_databaseFileTest.load();
  if (isDatabase && isDatabase(cpath)) {
    LogCText("Can't open QDB file like that...", kVerbSilent, nullptr);
    return -1;
  }
  int mode = O_RDWR | O_CREAT | O_CLOEXEC;
  if (flags & F4FILE_EXCLUSIVE) mode |= O_EXCL;
  if (flags & F4FILE_TRUNCATE) mode |= O_TRUNC;
  errno = 0;
  int fd = open(cpath, mode, 0600);
  if (fd < 0) return 1;
  *file = fd;
  return 0;
}

int16_t F4CreateRF(const unsigned char*, int* file, int, int, int) {
  *file = F4InvalidFile();
  return -1;
}

int16_t F4OpenLocalRF(const unsigned char*, int* file, int) {
  *file = F4InvalidFile();
  return -1;
}

void F4GetFInfo(const unsigned char*, int* type, int* creator) {
  *type = 0;
  *creator = 0;
}

int16_t F4Read(int file, int* count, void* buffer) {
  errno = 0;
  int want = *count;
  int got = 0;
  // A read may deliver less than asked before the end; keep reading until
  // the count is reached or the file ends.
  while (got < want) {
    ssize_t n = read(file, static_cast<char*>(buffer) + got, size_t(want - got));
    if (n < 0) {
      if (errno == EINTR) continue;
      *count = got;
      return -1;
    }
    if (n == 0) break;
    got += int(n);
  }
  *count = got;
  return got == want ? 0 : -39;
}

int16_t F4Read(int file, int count, hstring& text) {
  if (count < 0) count = 0;
  std::unique_ptr<char[]> buffer(new char[size_t(count) + 1]);
  int got = count;
  int16_t err = F4Read(file, &got, buffer.get());
  text.copy_data(buffer.get(), err == 0 ? count : 0);
  return err;
}

int16_t F4Write(int file, const hstring& text) { return F4Write(file, text.data(), text.length()); }

int64_t F4GetPos(int file) {
  if (!F4IsValid(file)) return 0;
  off_t pos = lseek(file, 0, SEEK_CUR);
  return pos < 0 ? 0 : int64_t(pos);
}

void F4Rewind(int file) { F4SetPos(file, 0); }

int F4Delete(const unsigned char* path) {
  char cpath[256];
  local_cpath(path, cpath);
  // The global output folder, when one is set, holds every deleted name.
  if (gbasep && gfilesp->outputFolder[0]) {
    char joined[600];
    size_t n = strnlen(gfilesp->outputFolder, 255);
    snprintf(joined, sizeof joined, "%s%s%s", gfilesp->outputFolder, (n && gfilesp->outputFolder[n - 1] == '/') ? "" : "/",
             cpath);
    joined[255] = 0;
    return remove(joined) == 0 ? 0 : -1;
  }
  return remove(cpath) == 0 ? 0 : -1;
}

int F4DeleteRecursive(const unsigned char* path) {
  unsigned char local[256];
  FileNameToLocal(path, local);
  if (M4IsDir(local) && !M4IsLink(local)) {
    void* listing = M4OpenDir(local);
    unsigned char name[256];
    while (listing && M4GetNextFromDir(listing, name, true)) {
      if (strPCeq(name, ".") || strPCeq(name, "..")) continue;
      if (local[0] + name[0] >= 255) {
        LogCText("F4DeleteRecursive, path>255", kVerbSilent, nullptr);
        M4CloseDir(listing);
        return -1;
      }
      unsigned char child[256];
      std::memcpy(child, local, size_t(local[0]) + 1);
      child[++child[0]] = '/';
      std::memcpy(child + child[0] + 1, name + 1, name[0]);
      child[0] = uint8_t(child[0] + name[0]);
      F4DeleteRecursive(child);
    }
    M4CloseDir(listing);
    if (local[0] + 10 < 255) {
      unsigned char ds[256];
      std::memcpy(ds, local, size_t(local[0]) + 1);
      static const char kDS[] = "/.DS_Store";
      std::memcpy(ds + ds[0] + 1, kDS, sizeof kDS - 1);
      ds[0] = uint8_t(ds[0] + sizeof kDS - 1);
      F4Delete(ds);
    }
  }
  char cpath[256];
  PToC(local, cpath);
  return remove(cpath) == 0 ? 0 : -1;
}

int F4Move(const unsigned char* source, const unsigned char* destination) {
  char from[256], to[256];
  local_cpath(source, from);
  local_cpath(destination, to);
  if (rename(from, to) == 0) return 0;
  if (errno != EXDEV) return -1;
  hstring hs, hd;
  hs.copyc(from);
  hd.copyc(to);
  F4Copy(hs, hd, F4COPY_TRUNCATE);
  if (access(to, F_OK) != 0) return -1;
  F4DeleteRecursive(source);
  return 0;
}

bool F4FileExists(const unsigned char* path) {
  char cpath[256];
  local_cpath(path, cpath);
  const char* name = std::strncmp(cpath, "file://", 7) == 0 ? cpath + 7 : cpath;
  struct stat st;
  return stat(name, &st) == 0;
}

int F4CreateDir(const unsigned char* path) {
  char cpath[256];
  local_cpath(path, cpath);
  if (mkdir(cpath, 0700) != 0 && errno != EEXIST) {
    int err = errno;
    hstring line;
    line.copyc("mkdir(").catc(cpath).catc(") failed with error \"").catc(strerror(err)).catc("\"");
    LogText(line, kVerbSilent, nullptr);
  }
  return 0;
}

bool M4IsDir(const unsigned char* path) {
  char cpath[256];
  local_cpath(path, cpath);
  struct stat st;
  return stat(cpath, &st) == 0 && S_ISDIR(st.st_mode);
}

bool M4IsLink(const unsigned char* path) {
  char cpath[256];
  local_cpath(path, cpath);
  struct stat st;
  return lstat(cpath, &st) == 0 && S_ISLNK(st.st_mode);
}

void* M4OpenDir(const unsigned char* path) {
  char cpath[256];
  local_cpath(path, cpath);
  return opendir(cpath[0] ? cpath : ".");
}

void M4CloseDir(void* listing) {
  if (listing) closedir(static_cast<DIR*>(listing));
}

bool M4GetNextFromDir(void* listing, unsigned char* name, bool all) {
  name[0] = 0;
  if (!listing) return false;
  for (;;) {
    struct dirent* entry = readdir(static_cast<DIR*>(listing));
    if (!entry) return false;
    const char* n = entry->d_name;
    if (!all && (n[0] == 0 || (n[0] == '.' && n[1] != '.'))) continue;
    size_t len = strnlen(n, 255);
    name[0] = uint8_t(len);
    std::memcpy(name + 1, n, len);
    return true;
  }
}

void GetFileMeta(int file, FileMeta* meta) {
  std::memset(meta, 0, sizeof *meta);
  struct stat st;
  if (fstat(file, &st) != 0) return;
  meta->mode = uint16_t(st.st_mode);
  struct tm utc;
  time_t t = st.st_mtime;
  gmtime_r(&t, &utc);
  meta->year = int16_t(utc.tm_year + 1900);
  meta->month = int16_t(utc.tm_mon);
  meta->day = int16_t(utc.tm_mday);
  meta->hour = int16_t(utc.tm_hour);
  meta->minute = int16_t(utc.tm_min);
  meta->second = int16_t(utc.tm_sec);
  meta->weekday = int16_t(utc.tm_wday);
}

void PutFileMeta(int file, const FileMeta* meta) { F4SetPermissions(file, meta->mode); }

void F4SetPermissions(int file, int mode) {
  if (F4IsValid(file)) (void)!fchmod(file, mode_t(mode) & 07777);
}

// ---- Mappings -------------------------------------------------------------

namespace {

struct PendingUnmap {
  const void* address;
  int64_t length;
};

// The deferred-unmap list; used on the main thread only.
std::vector<PendingUnmap>* g_unmap_list = nullptr;
bool (*g_reports_busy)() = nullptr;

}  // namespace

const void* MapFileP(const unsigned char* path, handle_dummy_struct** lengthSlot, int* length) {
  char cpath[256];
  local_cpath(path, cpath);
  handle_dummy_struct* slot = nullptr;
  const void* p = MapFile(cpath, &slot, nullptr);
  if (lengthSlot) *lengthSlot = slot;
  if (length) *length = p ? int(MappedLength(slot)) : 0;
  return p;
}

const void* MapFileH(const hstring& path, handle_dummy_struct** lengthSlot, int* length) {
  unsigned char p[256];
  HToLocalP(path, p);
  return MapFileP(p, lengthSlot, length);
}

void UnmapFile(const void* address, handle_dummy_struct** lengthSlot) {
  if (!address) return;
  int64_t length = lengthSlot ? MappedLength(*lengthSlot) : 0;
  if (length > 0) munmap(const_cast<void*>(address), size_t(length));
  if (lengthSlot) *lengthSlot = nullptr;
}

void UnmapFileOnIdle(const void* address, handle_dummy_struct** lengthSlot) {
  if (!address) return;
  if (!g_unmap_list) g_unmap_list = new std::vector<PendingUnmap>();
  g_unmap_list->push_back({address, lengthSlot ? MappedLength(*lengthSlot) : 0});
  if (lengthSlot) *lengthSlot = nullptr;
}

void DoUnmapFilesOnIdle() {
  if (!g_unmap_list) return;
  if (g_reports_busy && g_reports_busy()) return;
  for (const PendingUnmap& item : *g_unmap_list) {
    if (item.length > 0) munmap(const_cast<void*>(item.address), size_t(item.length));
  }
  g_unmap_list->clear();
}

int PendingUnmapCount() { return g_unmap_list ? int(g_unmap_list->size()) : 0; }

F4ReportsBusyFn F4SetReportsBusyTest(F4ReportsBusyFn busy) { return std::exchange(g_reports_busy, busy); }

bool F4ReportsBusy() { return g_reports_busy && g_reports_busy(); }
