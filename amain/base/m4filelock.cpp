#include "base/m4filelock.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>


#include "base/m4baseenv.h"
#include "base/m4fatal.h"
#include "base/m4log.h"
#include "base/m4thread.h"

namespace {

struct flock whole_file(short type) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  return fl;
}

}  // namespace

// ---- Locks ----

bool LockFD(int fd) {
  struct flock fl = whole_file(F_WRLCK);
  if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
  int err = errno;
  if (err != EACCES && err != EAGAIN) {
    char line[300];
    std::snprintf(line, sizeof line, "LockFD failed, errno %d error: %s", err, std::strerror(err));
    LogCText(line, kVerbDebugDetailed, nullptr);
  }
  return false;
}

bool M4LockFile(int fd) {
  if (fd == -1) {  // not a valid file number
    LogCText("M4LockFile on invalid file", kVerbDebugDetailed, nullptr);
    return true;
  }
  return !LockFD(fd);
}

void M4UnlockFile(int fd) {
  if (fd == -1) {  // not a valid file number
    LogCText("M4UnlockFile on invalid file", kVerbDebugDetailed, nullptr);
    return;
  }
  struct flock fl = whole_file(F_UNLCK);
  (void)fcntl(fd, F_OFD_SETLK, &fl);
}

bool FileIsLocked(const hstring& path) {
  char cpath[256];
  path.tocstr(cpath, 255);
  int fd = open(cpath, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    LogCText("FileIsLocked, failed to open", kVerbDebugDetailed, nullptr);
    return true;
  }
  // Asking instead of taking and releasing keeps any lock the caller holds.
  struct flock fl = whole_file(F_WRLCK);
  bool locked = fcntl(fd, F_OFD_GETLK, &fl) == 0 ? fl.l_type != F_UNLCK : !LockFD(fd);
  debug_close(fd);
  return locked;
}

// ---- Processes and files ----

bool PidIsRunning(int pid) {
  if (pid == 0 || pid == -1) return false;
  if (kill(pid, 0) == 0) return true;
  int err = errno;
  int32_t value = pid;
  switch (err) {
    case EPERM:
      M4Trace("No access to pid", value);
      return true;
    case ESRCH:
      return false;
    case EINVAL:
      M4Trace("kill(pid,0) returned EINVAL ... strange");
      return false;
    default:
      value = err;
      M4Trace("kill(pid,0) returned", value);
      return false;
  }
}

void M4GetOSName(char* out) {
  struct utsname name;
  if (uname(&name) != 0) {
    out[0] = 0;
    return;
  }
  std::strcpy(out, name.sysname);
}


// ---- Rectangles and descriptors ----

void UnionM4Rect(const M4Rect* a, const M4Rect* b, M4Rect* out) {
  M4Rect r;
  r.top = std::min(a->top, b->top);
  r.left = std::min(a->left, b->left);
  r.bottom = std::max(a->bottom, b->bottom);
  r.right = std::max(a->right, b->right);
  *out = r;
}

int debug_close(int fd) {
  if (fd == 0) M4Fatal("close fd 0");
  return close(fd);
}

void CancelReportOnce(const char* reason) {
  if (reason && *reason && !GetThreadRepCancel()) {
    hstring line;
    line.copyc("GetThreadRepCancel() = true -- ");
    line.catc(reason);
    LogText(line, kVerbSilent, nullptr);
  }
  SetThreadRepCancel(1);
}
