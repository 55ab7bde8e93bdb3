// Small operating-system services: advisory locks on open files, whether
// a process is alive, the system's name, the union of two rectangles and a
// guarded descriptor close. (Copying file times, the modification date of
// a file, the current folder and the local form of file names are in
// files/; the open-file window's folder listing and the save-file dialog
// in winmgr/w4savefile.h.)
//
// Locks are open-file-description locks (F_OFD_SETLK): exclusive, over
// the whole file, without waiting. They belong to the open file, not to
// the process: closing another descriptor of the same file keeps them,
// and a second open of the file by this process conflicts with them as
// another process's open would.
#pragma once

#include <cstdint>
#include <functional>

#include "base/hstring.h"

// ---- Locks ----

// Takes the lock; true when taken. Refused because another open file
// holds one: false, silently. Any other error is logged ("LockFD failed,
// errno N error: text", level 0) and gives false.
bool LockFD(int fd);
// For a valid file number: true when the lock was NOT taken. An invalid
// number logs "M4LockFile on invalid file" and gives true.
bool M4LockFile(int fd);
// Releases the lock; an invalid number logs "M4UnlockFile on invalid
// file".
void M4UnlockFile(int fd);
// Whether another open file holds a lock on the file (path cut to 255
// bytes). The test only queries: a lock the caller holds stays. A file
// that cannot be opened logs "FileIsLocked, failed to open" and counts as
// locked.
bool FileIsLocked(const hstring& path);

// ---- Processes and files ----

// Whether the process exists: 0 and -1 never do; one of another user
// does (traced "No access to pid").
bool PidIsRunning(int pid);
// out = the kernel's name (the system-name field of uname).
void M4GetOSName(char* out);

// ---- Rectangles and descriptors ----

struct M4Rect {
  int16_t top;
  int16_t left;
  int16_t bottom;
  int16_t right;
};

// out = (min top, min left, max bottom, max right); out may be a or b.
void UnionM4Rect(const M4Rect* a, const M4Rect* b, M4Rect* out);
// Closes fd and returns the close result. Descriptor 0 is never closed:
// "close fd 0" is fatal.
int debug_close(int fd);

// Cancels the running report: logs "GetThreadRepCancel() = true -- " and
// the reason at level 3 the first time (not for an empty reason), then
// sets the thread's report-cancel flag. Stands in for the logging layer's
// SetRepCancel until that exists.
void CancelReportOnce(const char* reason);
