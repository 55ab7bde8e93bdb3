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

#include "amac/oswindows.h"

#include "base/m4thread.h"
#include "commands/w4shell.h"
#include "controls/w4fields.h"
#include "files/f4file.h"
#include "files/f4folder.h"
#include "base/m4log.h"
#include "files/f4path.h"
#include "impex/i4export.h"
#include "output/r4output.h"
#include "base/m4fatal.h"
#include "startup/m4global.h"
#include "winmgr/w4window.h"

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

std::string to_std(const hstring& s) { return std::string(s.data() ? s.data() : "", size_t(s.length())); }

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
  if (!F4IsValid(fd)) {
    LogCText("M4LockFile on invalid file", kVerbDebugDetailed, nullptr);
    return true;
  }
  return !LockFD(fd);
}

void M4UnlockFile(int fd) {
  if (!F4IsValid(fd)) {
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

void CopyFileChangedDate(const hstring& from, const hstring& to) {
  hstring localFrom, localTo;
  FileNameToLocal(from, localFrom);
  FileNameToLocal(to, localTo);
  struct stat st;
  if (stat(to_std(localFrom).c_str(), &st) != 0) return;
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  (void)utimensat(AT_FDCWD, to_std(localTo).c_str(), times, 0);
}

void M4GetOSName(char* out) {
  struct utsname name;
  if (uname(&name) != 0) {
    out[0] = 0;
    return;
  }
  std::strcpy(out, name.sysname);
}

// ---- Folder listings and the save dialog ----

void FolderFileRows(const char* folder, const std::function<void(const hstring&)>& row) {
  hstring path;
  path.copyc(folder);
  if (path.last_char() != '\\' && path.last_char() != '/') path.catchr('\\');
  void* listing = M4OpenDir(path);
  if (!listing) return;
  // Folders first; the listing leaves out hidden names but "..".
  hstring name;
  std::vector<hstring> files;
  while (M4GetNextFromDir(listing, name, false)) {
    if (name.eqc("..")) {
      row(name);
      continue;
    }
    if (name.char_at(0) == '.') continue;
    if (M4IsDir(path + name)) {
      hstring shown;
      shown.catchr('<').cat(name).catchr('>');
      row(shown);
    } else {
      files.push_back(name);
    }
  }
  M4CloseDir(listing);
  for (const hstring& file : files) row(file);
}

void DispFolderFiles(int list, const char* folder) {
  if (ggp) ggp->selectionListWindow = list;
  FolderFileRows(folder, [](const hstring& row) { SysListRow(nullptr, row); });
}

void M4SaveFileDialogPath(unsigned char*) {}

bool M4SaveFileDialog(unsigned char* name, char* extra, const char* fileType, hstring& choice) {
  if (extra) extra[0] = 0;
  M4SaveFileFields fields;
  fields.f1.copyp(reinterpret_cast<const char*>(name));
  if (ggp && ggp->lastSaveFolder[0]) {
    fields.f3.copyc(ggp->lastSaveFolder);
  } else {
    unsigned char cwd[256];
    GetM4CurPath(cwd);
    fields.f3.copyp(reinterpret_cast<const char*>(cwd));
  }
  fields.f4 = choice;
  if (ggp) ggp->saveFileCancelled = 0;

  int window = OpenNamedView("SaveFileWClass", 0, &fields, 0, 0, 0);
  bool chosen = false;
  if (window >= 1) {
    ModalAction(window);
    if (ggp) fields.f3.tocstr(ggp->lastSaveFolder, 255);
    EFDesel(window);
    chosen = !(ggp && ggp->saveFileCancelled);
    if (chosen) {
      MakePathWFile(name, fields.f3, fields.f1);
      choice = fields.f4;
    }
    WClose(window);
  }
  if (!chosen) {
    name[0] = 0;
    CancelReportOnce("M4SaveFileDialog(): User canceled");
  }
  return chosen;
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
