// The file-number layer: files by descriptor, for every file of the
// program except the database file itself. Results are 16-bit statuses: 0
// success, 1 the open failed, -1 an error, -39 the end of the file came
// before the requested count; writes return the system's error number.
// Every descriptor is opened close-on-exec; files are created with 0600.
#pragma once

#include <cstdint>

// Open flags, a bit set.
enum F4FILE_FLAG : int {
  F4FILE_READ = 1,
  F4FILE_WRITE = 2,
  F4FILE_CREATE = 4,
  F4FILE_EXCLUSIVE = 8,   // with F4FILE_CREATE: fail when the file exists
  F4FILE_TRUNCATE = 16,
  // 32 is taken by the log's open (an old append bit, ignored here).
  F4FILE_REGULAR = 64,    // refuse a name that is not a regular file (F4OpenRegular)
};

inline int F4InvalidFile() { return -1; }
inline bool F4IsValid(int file) { return file != -1; }

// Opens cpath with the open(2) flags only when it names a regular file (or
// is created as one). The open cannot block: it is made with O_NONBLOCK,
// cleared again after fstat shows a regular file, so a named pipe, a device
// or a folder in the file's place is refused at once with one log line
// naming it. The descriptor, or -1 with errno set (EINVAL when the file is
// not regular).
[[nodiscard]] int F4OpenRegular(const char* cpath, int flags, int mode = 0600);

// Opens a length-byte path already in local form. 0 with the file number
// (position 0), or 1 with an invalid file number. With F4FILE_REGULAR a
// name that does not lead to a regular file is refused the same way,
// without blocking (files of the data folder; a printer device is opened
// without it).
[[nodiscard]] int16_t F4OpenLocal(const unsigned char* path, int* file, int flags);
// 0, or the error number cut to 16 bits. Descriptor 0 is fatal.
int16_t F4Close(int file);
// Seeks to offset and reads count bytes: 0 all came; 1 nothing came or the
// read failed; -39 a partial read that ended at the end of the file.
[[nodiscard]] int16_t F4ReadPos(int file, void* buffer, uint64_t offset, int count);
// Writes at the current position: 0, or the error number.
[[nodiscard]] int16_t F4Write(int file, const void* data, int count);
// The length of the file (the position is kept); -1 for an invalid file.
int64_t F4GetEof(int file);
// Moves the position when the file number is valid.
void F4SetPos(int file, uint64_t offset);
// Sets the length: 0, or -1 after tracing "ftruncate() failed, errno".
int16_t F4SetEof(int file, uint64_t length);

// ---- Creating, reading and the position ----

class hstring;
struct handle_dummy_struct;

// Creates the file when missing and opens it for reading and writing; of
// the flags only F4FILE_EXCLUSIVE and F4FILE_TRUNCATE count. The path is a
// length-byte string, put in local form here. creator and type are old
// file codes, accepted and not used. 0 (position 0), 1 when the system
// refuses, or -1 when the path names the open database file (logged, the
// file is left alone).
[[nodiscard]] int16_t F4Create(const unsigned char* path, int* file, int flags, int creator, int type);
// The test whether a local path names the open database file, which the
// storage engine registers at start-up (InstallLayerHooks); while none is
// registered no path counts as the database.
using DatabaseFileTest = bool (*)(const char* path);
void SetDatabaseFileTest(DatabaseFileTest test);
// Resource forks do not exist here: the file number becomes -1, result -1.
int16_t F4CreateRF(const unsigned char* path, int* file, int flags, int creator, int type);
int16_t F4OpenLocalRF(const unsigned char* path, int* file, int flags);
// Both codes become 0.
void F4GetFInfo(const unsigned char* path, int* type, int* creator);

// Reads up to *count bytes at the current position; *count becomes the
// number read. 0 all came, -39 fewer came (end of file), -1 a read error.
[[nodiscard]] int16_t F4Read(int file, int* count, void* buffer);
// Reads count bytes into text; on a short read text is emptied and the
// result is -39 (or -1 on a read error).
[[nodiscard]] int16_t F4Read(int file, int count, hstring& text);
[[nodiscard]] int16_t F4Write(int file, const hstring& text);
// The current position; 0 for an invalid file number.
int64_t F4GetPos(int file);
void F4Rewind(int file);

// ---- Names and folders (length-byte paths) ----

// Removes a file or an empty folder: 0 or -1.
int F4Delete(const unsigned char* path);
// Removes a folder with everything in it, or one file: 0 or -1 (also when
// a path inside would reach 255 bytes; logged).
int F4DeleteRecursive(const unsigned char* path);
// Renames; across volumes copies and removes the source. 0 when the file
// is now at the destination, else -1.
int F4Move(const unsigned char* source, const unsigned char* destination);
// The name exists (file or folder); a leading "file://" is dropped.
bool F4FileExists(const unsigned char* path);
// Creates one folder (0700); always 0. Failures other than an existing
// folder are logged.
int F4CreateDir(const unsigned char* path);
// The name is a folder (links followed) / is itself a symbolic link.
bool M4IsDir(const unsigned char* path);
bool M4IsLink(const unsigned char* path);

// A folder listing; null when the folder cannot be opened.
[[nodiscard]] void* M4OpenDir(const unsigned char* path);
void M4CloseDir(void* listing);
// The next entry's name as a length-byte string (cut to 255), or false with
// an empty name at the end or for a null listing. Without all, entries that
// are empty, "." or begin with '.' not followed by '.' are skipped: hidden
// names never come, ".." and names beginning ".." do.
bool M4GetNextFromDir(void* listing, unsigned char* name, bool all);

// ---- File metadata ----

// The metadata of an open file as the archive keeps it. month is 0..11 and
// weekday 0 is Sunday (the system's broken-down time, UTC).
struct FileMeta {
  uint16_t mode;
  uint32_t reserved1;   // always 0
  uint32_t reserved2;   // always 0
  int16_t year;
  int16_t month;
  int16_t day;
  int16_t hour;
  int16_t minute;
  int16_t second;
  int16_t weekday;
};
void GetFileMeta(int file, FileMeta* meta);
// Applies only the permission bits of meta->mode.
void PutFileMeta(int file, const FileMeta* meta);
void F4SetPermissions(int file, int mode);

// ---- Read-only mappings ----

// Maps the whole file (length-byte path) read-only; null for a missing,
// empty or 2 GiB-or-larger file. The length goes to *lengthSlot (an opaque
// token handed back to UnmapFile) and, when given, to *length. No
// descriptor stays open.
[[nodiscard]] const void* MapFileP(const unsigned char* path, handle_dummy_struct** lengthSlot, int* length);
[[nodiscard]] const void* MapFileH(const hstring& path, handle_dummy_struct** lengthSlot, int* length);
// Releases a mapping made above (null address: nothing).
void UnmapFile(const void* address, handle_dummy_struct** lengthSlot);
// Queues a mapping for release by DoUnmapFilesOnIdle.
void UnmapFileOnIdle(const void* address, handle_dummy_struct** lengthSlot);
// Releases every queued mapping unless report execution areas still wait
// or run.
void DoUnmapFilesOnIdle();
// The number of mappings queued and not yet released.
int PendingUnmapCount();
// Seam until the interpreter's report queue exists: the test that tells
// whether report execution areas still wait or run (ParaReportExists).
// Null (the start) counts as none. Returns the test it replaces.
using F4ReportsBusyFn = bool (*)();
F4ReportsBusyFn F4SetReportsBusyTest(F4ReportsBusyFn busy);
// That test's answer (false without one).
bool F4ReportsBusy();
