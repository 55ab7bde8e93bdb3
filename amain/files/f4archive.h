// The system's own archive format (".qa"): folder trees packed into a file
// or a memory area, restored into a folder, and filtered for a client that
// already holds some of the files.
//
// An archive is a stream of tagged entries, no alignment, no overall
// length. Tags are one ASCII byte; a name is a length byte and that many
// bytes; integers are big-endian. Frozen: the tag bytes and field widths.
//
//   'V' 0x56  version u8            header, first only: 2 file, 1 area
//   'D' 0x44  name                  a folder begins, entries up to its 'X'
//   'X' 0x58  -                     the folder ends; at top level: the end
//   'P' 0x50  -                     the next 'F' or 'A' stores data plain
//   'F' 0x46  name, mode u16, u32 0, u32 0, data part, fork part
//   'A' 0x41  name, data part       more bytes for the file of that name
//   'S' 0x53  name, digest[20]      content of a local file with this SHA-1
//
// Data part: u32 length n, then n bytes: the file bytes packed by the
// system's packer, or raw after 'P'. n = 0: no data. A length with the top
// bit set or above 536,870,896 is invalid. Fork part: a data part, always
// of length 0 here (read and dropped). A file's first part holds at most
// 32,000,000 bytes; more follows in 'A' entries of that size at most.
//
// Archives read from outside are hostile: a damaged archive ends the
// restore with a logged error, never worse. Names are taken as their last
// component only; "", "." and ".." are refused, an existing symbolic link
// is never written through, and only the permission bits of a stored mode
// (0777) are applied.
#pragma once

#include <cstdint>

#include "base/m4slot.h"

class hstring;
struct handle_dummy_struct;
struct m4area;

// The largest data part a reader accepts (the allocator's largest block).
constexpr uint32_t kArchiveMaxPart = 536870896;
// The largest part a writer puts in one entry.
constexpr int kArchivePartSize = 32000000;

// Where a writer puts its bytes: the file when valid, else the area when
// there is one, else nowhere.
struct ArchiveOutput {
  int file;
  m4area* area;
};

// ---- Writer ----
[[nodiscard]] ArchiveOutput M4BeginArchiveToFile(const char* path);
[[nodiscard]] ArchiveOutput M4BeginArchiveToArea(m4area* area);
void M4BeginArchiveDir(ArchiveOutput out, const hstring& name);
void M4EndArchiveDir(ArchiveOutput out);
// Adds one file under the entry name, read from path; nothing when the
// file cannot be opened.
void M4AddArchiveFile(ArchiveOutput out, const hstring& name, const hstring& path);
void M4AddArchiveFile(ArchiveOutput out, const char* name, const char* path);
// Adds a folder tree under the entry name ("" or "." adds its content at
// the current level); hidden entries are left out, links archived as what
// they point to.
void M4AddArchiveDir(ArchiveOutput out, const hstring& name, const hstring& path);
void M4AddArchiveDir(ArchiveOutput out, const char* name, const char* path);
// Writes the final 'X' and closes the file, if any.
void M4EndArchive(ArchiveOutput out);
// Writes one data part of length bytes from offset (negative: 0; length
// negative: to the end) of the open file.
void AddFileContentsToArchive(ArchiveOutput out, int file, int offset, int length);

// ---- Reader ----
// Restores the archive file into the folder; true also when the archive
// cannot be opened (nothing restored). A damaged archive stops the restore
// with a logged error; what was restored until then stays.
bool F4RestoreArchive2(const hstring& folder, const hstring& archive, m4_slot_id slot);
bool F4RestoreArchive(const hstring& folder, const hstring& archive);
// Writes the area to a temporary file and restores it; true.
bool RestoreArchiveFromArea(const hstring& folder, m4area* area);
// Restores entries from the open archive into the folder up to the end of
// the current level. False when the archive was found damaged.
bool DoRestoreDir2(const hstring& folder, int file, m4_slot_id slot);
// Reads one tag; for 'A', 'D', 'F' and 'S' also the name (else empty).
// Returns the tag, or -1 at the end of the file or when the name is cut
// short.
int GetArchiveTag(int file, hstring& name);
// Reads one data part: a new handle with the file bytes (unpacked, or a
// copy in plain mode) and the stored bytes in *stored (both owned by the
// caller); null for an empty or invalid part.
handle_dummy_struct* GetFileFromArchiveAsHandle(int file, handle_dummy_struct** stored);

// ---- Client filter ----
// Writes "res.qa" (named in outName): the archive with each file whose
// SHA-1 digest appears in the client's file map replaced by an 'S' entry.
// False when the archive cannot be opened or is damaged.
bool FilterQaWithMap(const hstring& archive, handle_dummy_struct* fileMap, hstring& outName);

// Local files by SHA-1 digest for 'S' entries (kept in the global record
// by the client side that sends the map). Absent: every 'S' is logged as
// not found.
void SetArchiveLocalFile(const unsigned char* digest20, const hstring& path);
