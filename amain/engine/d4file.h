// The database file layer: creates, opens, locks and closes the one
// database file, reads and writes byte ranges at disk pointers through the
// calling thread's own descriptor, and forces the file to the device. It
// knows nothing of the file's contents.
//
// Every thread holds its own descriptor (D4Thread().dbfd, -1 none), so
// positioned reads of different threads never disturb each other. Writes
// happen only on the thread that created or opened the file and are
// serialised with the hot backup copy by the engine's write mutex.
// The lock is an open-file-description lock over the whole file: it lives
// as long as the descriptor and is not lost when another descriptor of the
// same file is closed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

#include "engine/d4format.h"

// Disk error codes handed to D4HandleError, from errno:
// EPERM 101, ENOENT 100, EIO 102, EBADF 103, ENOSPC 104, EPIPE 105,
// any other 199.
enum kDiskError : int {
  kDiskErrNoFile = 100,
  kDiskErrPermission = 101,
  kDiskErrIO = 102,
  kDiskErrBadFD = 103,
  kDiskErrNoSpace = 104,
  kDiskErrBrokenPipe = 105,
  kDiskErrDirtyList = 110,        // internal: a clean slot on the dirty list
  kDiskErrFreeSlotDirty = 111,    // internal: a free slot still dirty
  kDiskErrAlreadyDirty = 112,     // internal: marking a dirty slot again
  kDiskErrOther = 199,
};
kDiskError D4ErrnoToDiskError(int err);

// Creates (or opens, when a regular file is there) the file read-write,
// mode 0600, not truncated, and locks it. The calling thread's descriptor
// becomes the new one, or -1 when the open or the lock failed, or the name
// is taken by anything but a regular file (a dangling link included). The
// path (length-byte) is recorded as given.
void D4FileCreate(const unsigned char* path);
// 0 opened and locked; 1 no such file; 2 it exists but could not be opened
// or locked (in use by another process, or not writable); 3 the name leads
// to something other than a regular file (a folder, FIFO, device, or a
// link to nothing). Backslashes count as '/'; the recorded path keeps them.
[[nodiscard]] int16_t D4FileOpen(const unsigned char* path);
// A read-only descriptor of the recorded file for the calling thread: 0,
// or -1 (the thread's descriptor left as it was).
[[nodiscard]] int D4FileOpenInThread();
// Closes the calling thread's descriptor; D4FileClose also forgets it.
// Descriptor 0 is fatal ("close fd 0").
void D4FileCloseInThread();
void D4FileClose();
inline int M4InvalidDBFD() { return -1; }

// Reads size bytes at dp: 0 when all came, 1 otherwise. With reportErrors
// a short read goes to the disk error handler.
[[nodiscard]] int16_t D4Disk2Read(void* buffer, DiskPtr dp, int size, bool reportErrors, bool timing);
// Reads up to size bytes at dp through the calling thread's descriptor (as
// pread: the bytes read, fewer at the end of the file, -1 on an error).
ssize_t D4FileReadAt(void* buffer, DiskPtr dp, int size);
// As D4FileReadAt, always with one pread: for a run of sectors read once,
// which through the mapping would cost a page fault per page not yet mapped.
ssize_t D4FileReadRun(void* buffer, DiskPtr dp, int size);
// Writes length bytes at dp; a failure goes to the disk error handler.
void D4FileWrite(const void* data, DiskPtr dp, int length);
// Writes length bytes at dp to fd, counted and seen by the hook as every
// write: false on a failure, left to the caller (a thread that must not go
// through the engine's error handling).
[[nodiscard]] bool D4FileWriteOn(int fd, const void* data, DiskPtr dp, int length);

// Byte ranges of the file, from offset up to (not including) end.
struct D4FileRange {
  uint64_t offset;
  uint64_t end;
};
// Spans of the file handed to another thread to write, and within them
// the ranges whose bytes change (the rest is written again as the file
// holds it); each ascending, apart from each other. Until
// D4FileWritesLanded, a read of the file on any thread that meets a range
// that changes waits, since it would find the bytes before, and a write
// through D4FileWrite that meets a span waits (an older copy written
// after it would undo it), as does a cut of the file. One set at a time.
void D4FileWritesOnTheirWay(std::vector<D4FileRange> spans, std::vector<D4FileRange> changed);
// The writes handed over are made: reads and writes of those ranges go on.
void D4FileWritesLanded();
// The end of the file, rounded down to its sector.
DiskPtr D4GetEof();
// Cuts or extends the file to end at dp; fatal on failure.
void D4SetEof(DiskPtr dp);
// Forces everything written to the device.
void D4PhysDiskFlush();
// Starts the device writing length bytes from dp that were written to the
// file, without waiting and without any promise of durability (only
// D4PhysDiskFlush gives that): the device flush later has less to wait for.
void D4FileStartWriteOut(DiskPtr dp, uint64_t length);
// The same for a range written to fd.
void D4FileStartWriteOutOn(int fd, DiskPtr dp, uint64_t length);
// True when the C path names the open database file.
bool FileIsOurQDB(const char* path);
// The file size in KiB (31 bits); 0 for a database held in memory.
int32_t DBSize();

// Syncs the folder that holds the database file, so that a created or
// renamed entry survives a power loss.
void D4SyncFolder(const char* path);

// Counters of physical writes, the bytes they wrote and device flushes
// since the start.
struct D4FileCounters {
  uint64_t writes = 0;
  uint64_t syncs = 0;
  uint64_t bytes = 0;
  // Of the sectors written, those written again as the file held them to
  // join two runs of changed sectors into one write.
  uint64_t joinSectors = 0;
};
D4FileCounters D4GetFileCounters();
// Counts sectors a flush writes again unchanged to join two runs.
void D4CountJoinSectors(uint32_t sectors);

// Device flush, the header sector (sector 0) written, device flush, all on
// fd and checked here: false on the first failure. For a thread that must
// not go through the engine's error handling (the journal's sync thread).
bool D4WriteHeaderSectorOn(int fd, const void* sector);
// The parts of it, for the same thread: the header sector written to fd
// (no flush), and one device flush of fd whose place among the flushes
// begun goes to *begun. False on a failure.
bool D4WriteSectorZeroOn(int fd, const void* sector);
bool D4FlushOn(int fd, uint64_t* begun);
// The device flushes of the database file begun so far (on any thread and
// descriptor), each counted before it starts: everything written before
// this was read is on the device once a flush numbered above it has ended.
uint64_t D4FlushesBegun();

// A seam for fault-injection tests: called before every physical write
// (kind 0, with offset, data and length) and every device flush (kind 1).
using D4FileHook = void (*)(int kind, uint64_t offset, const void* data, int length);
void D4SetFileHook(D4FileHook hook);
