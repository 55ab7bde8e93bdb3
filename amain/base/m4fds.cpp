#include "base/m4fds.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/osfolders.h"

#include "base/hstring.h"
#include "base/m4filelock.h"
#include "base/m4log.h"
#include "base/m4fatal.h"

namespace {

constexpr int kFirstHighFD = 100;

// The descriptor allocator: the next candidate, guarded by the mutex.
std::mutex g_fd_mutex;
int g_fd_candidate = kFirstHighFD;

// The highest usable number: the descriptor table size less 1, read on
// every move so that a changed limit counts.
int highest_fd() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return INT_MAX - 1;
  return int(std::min<rlim_t>(limit.rlim_cur, INT_MAX)) - 1;
}

std::string to_std(const hstring& s) { return std::string(s.data() ? s.data() : "", size_t(s.length())); }

bool ends_with(const char* s, const char* suffix) {
  size_t n = std::strlen(s), m = std::strlen(suffix);
  return n >= m && std::strcmp(s + n - m, suffix) == 0;
}

bool is_number(const char* s) {
  if (!*s) return false;
  for (; *s; ++s) {
    if (*s < '0' || *s > '9') return false;
  }
  return true;
}

}  // namespace

int FixupFD(int fd) {
  std::lock_guard<std::mutex> lock(g_fd_mutex);
  int highest = highest_fd();
  int cloexec = fcntl(fd, F_GETFD);
  int command = cloexec >= 0 && (cloexec & FD_CLOEXEC) ? F_DUPFD_CLOEXEC : F_DUPFD;
  // F_DUPFD takes the lowest free number at or above the candidate in one
  // step, so a descriptor another thread opens meanwhile is never
  // overwritten; past the top the search starts again at 100.
  if (g_fd_candidate < kFirstHighFD || g_fd_candidate > highest) g_fd_candidate = kFirstHighFD;
  int moved = fcntl(fd, command, g_fd_candidate);
  if (moved < 0 && g_fd_candidate > kFirstHighFD) moved = fcntl(fd, command, kFirstHighFD);
  if (moved < 0) {
    if (errno == EBADF) return -1;
    M4Fatal("out of file-descriptors");
  }
  g_fd_candidate = moved >= highest ? kFirstHighFD : moved + 1;
  // Open-file-description locks belong to the open file, which the new
  // number shares: closing the old number keeps them.
  debug_close(fd);
  return moved;
}

int fixed_open(const char* path, int flags, int mode) {
  int fd = mode == -1 ? open(path, flags) : open(path, flags, mode);
  if (fd >= 1 && !ends_with(path, "tarno.log")) fd = FixupFD(fd);
  return fd;
}

int fixed_socket(int family, int type, int protocol, bool close_on_exec, bool no_sigpipe) {
  int s = socket(family, type | (close_on_exec ? SOCK_CLOEXEC : 0), protocol);
  if (s < 0) return -1;
  return FixupFD(s);
}

int fixed_accept(int socket, struct sockaddr* address, socklen_t* length) {
  int s;
  do {
    s = accept4(socket, address, length, SOCK_CLOEXEC);
  } while (s < 0 && errno == EINTR);
  if (s < 0) return -1;
  return FixupFD(s);
}

int fixed_pipe(int fds[2], bool close_on_exec) {
  int raw[2];
  if (pipe2(raw, close_on_exec ? O_CLOEXEC : 0) != 0) return errno;
  fds[0] = FixupFD(raw[0]);
  fds[1] = FixupFD(raw[1]);
  return 0;
}

bool fixed_readlink(const char* path, char* buffer, int size) {
  if (size <= 0) return false;
  ssize_t n = readlink(path, buffer, size_t(size - 1));
  if (n < 0) {
    buffer[0] = 0;
    return false;
  }
  buffer[n] = 0;
  return true;
}

void* OSLoadLibrary(const char* name) {
  void* library = dlopen(name, RTLD_LAZY);
  if (library) return library;
  hstring folder;
  OSGetFrameworksFolder(folder);
  folder.add_trailing_if_missing('/');
  folder.catc(name);
  return dlopen(to_std(folder).c_str(), RTLD_LAZY);
}

void* OSGetFunctionPointer(void* library, const char* symbol) { return library ? dlsym(library, symbol) : nullptr; }

void* GetLibcFP(const char*) { return nullptr; }

std::vector<int> GetPidsUsingFile(const hstring& path) {
  std::vector<int> pids;
  struct stat target;
  if (stat(to_std(path).c_str(), &target) != 0) return pids;
  DIR* proc = opendir("/proc");
  if (!proc) return pids;
  while (struct dirent* entry = readdir(proc)) {
    if (!is_number(entry->d_name)) continue;
    std::string fdDir = std::string("/proc/") + entry->d_name + "/fd";
    DIR* fds = opendir(fdDir.c_str());
    if (!fds) continue;  // gone, or another user's
    while (struct dirent* fd = readdir(fds)) {
      if (!is_number(fd->d_name)) continue;
      struct stat st;
      if (stat((fdDir + "/" + fd->d_name).c_str(), &st) == 0 && st.st_dev == target.st_dev &&
          st.st_ino == target.st_ino) {
        int pid = std::atoi(entry->d_name);
        if (pid >= 1) pids.push_back(pid);
        break;
      }
    }
    closedir(fds);
  }
  closedir(proc);
  return pids;
}

namespace {

// Whether the named file exists as the file layer names it: at most 255
// bytes, "\\" read as "/", a leading "file://" dropped.
bool local_file_exists(const hstring& name) {
  std::string path(name.data() ? name.data() : "", size_t(std::clamp(name.length(), 0, 255)));
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.compare(0, 7, "file://") == 0) path.erase(0, 7);
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

bool GetPidIfExeUsesFile(const hstring& file, const hstring& executable, int* pid) {
  if (!local_file_exists(file)) return false;
  char wanted[PATH_MAX];
  if (!realpath(to_std(executable).c_str(), wanted)) return false;
  for (int candidate : GetPidsUsingFile(file)) {
    char exe[1025];
    std::string link = "/proc/" + std::to_string(candidate) + "/exe";
    if (!fixed_readlink(link.c_str(), exe, sizeof exe) || !exe[0]) continue;
    char resolved[PATH_MAX];
    if (!realpath(exe, resolved)) continue;
    if (std::strcmp(resolved, wanted) == 0) {
      if (pid) *pid = candidate;
      return true;
    }
  }
  return false;
}

int64_t CoreSizeOfFile(const hstring& path) {
  int fd = open(to_std(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size < 1) {
    debug_close(fd);
    return 0;
  }
  size_t size = size_t(st.st_size);
  void* map = mmap(nullptr, size, PROT_NONE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    debug_close(fd);
    return 0;
  }
  long page = sysconf(_SC_PAGESIZE);
  size_t pages = (size + size_t(page) - 1) / size_t(page);
  std::vector<unsigned char> resident(pages);
  int64_t count = 0;
  if (mincore(map, size, resident.data()) != 0) {
    LogCText("mincore failed", kVerbSilent, nullptr);
  } else {
    for (unsigned char r : resident) count += r & 1;
  }
  munmap(map, size);
  debug_close(fd);
  return count * page / 1024;
}

void BlockM4FarMove(const void* source, void* destination, int length) {
  if (length > 0) std::memmove(destination, source, size_t(length));
}
void BlockM4MoveDel(const void* source, void* destination, int length) {
  BlockM4FarMove(source, destination, length);
}
void BlockM4MoveIns(const void* source, void* destination, int length) {
  BlockM4FarMove(source, destination, length);
}

void* OSGetThreadId() { return reinterpret_cast<void*>(pthread_self()); }

bool OSInitTCP() { return true; }

void OSConfigureCloudNode() {}
