// QOB object files: the byte layout shared by the writer, the loader, the
// runner and the call-stack dump. All stored integers are big-endian and
// frozen: objects written by older builds stay readable.
//
// Object file: parts one after another, each a part header directly
// followed by its body, then the 32-bit end marker 0xFFFFFFFF where the
// next body size would stand.
//
// Part header (76 bytes from format version 6424 on, 72 before):
//    0  4  body size in bytes
//    4  4  part type: 0 code, 1 file hash, 2 debug info, 3 data def, 4 qsl def
//    8  4  format version; this system writes 8532
//   12 42  source path: at most 41 characters, zero-filled
//   54 14  date and time: year, month, day, hour, minute, second, -1
//   68  2  code level (signed, 0..3)
//   70  2  constant 2
//   72  4  flags (version 6424 on; written 0)
//
// Code body (type 0), offsets from the body start:
//    0  4  tables offset minus 4
//    4  4  offset of the first routine entry, 0 none
//    8  ..  code; routine entries lie inside it
//   tables: window table (32-bit value + Pascal "lang:NAME", ended by
//           0xFFFFFFFF), then event table (pairs of 32-bit offsets, ended by
//           0xFFFFFFFF)
//
// Routine entry:
//    0  4  next entry offset, 0 last
//    4  2  header length (entry start to first instruction)
//    6  7  info: argument count (<= 100), kind, result type, UPDATING,
//          FINAL, WEBPUBLIC, call level
//   13  1+n routine name (Pascal, upper case)
//   then 2 bytes per argument: type code, by-reference flag
// A window entry (kind 50) has no argument descriptors; after the name a
// 32-bit tag count and that many pairs of Pascal strings.
//
// Object files are outside input: QobCheckCodeBody and QobNextPart check
// every size and offset before anything walks them; the unchecked readers
// below are used only on checked bodies.
#pragma once

#include <cstdint>
#include <memory>

class hstring;
struct glExecType;
struct QslVerified;

constexpr int32_t kQobVersion = 8532;
constexpr int32_t kQobLongHeaderVersion = 6424;
constexpr int kQobHeaderBytes = 76;
constexpr int kQobShortHeaderBytes = 72;
constexpr int kQobPathField = 42;
constexpr int32_t kQobMaxBody = 8000000;
constexpr int kQobMaxArgs = 100;

enum kQobPartType : int32_t {
  kQobCode = 0,
  kQobFileHash = 1,
  kQobDebugInfo = 2,
  kQobDataDef = 3,
  kQobQslDef = 4,
};

// Entry kinds (keyword numbers of the declaring keyword).
enum kQobEntryKind : uint8_t {
  kEntryLocal = 2,
  kEntryForward = 16,
  kEntryExternal = 18,
  kEntryGlobal = 21,
  kEntryRemote = 34,
  kEntryWindow = 50,
};

struct QobSrcHdr {
  int32_t bodySize;   // -1 after the end marker
  int32_t type;
  int32_t version;
  const char* path;   // inside the mapped header, zero-terminated
  int16_t date[7];
  int32_t level;
  int32_t flags;
};

struct VmRoutineHeader {
  int32_t next;
  const unsigned char* name;  // Pascal string inside the code
  int16_t headerLength;
  uint8_t info[7];
  int32_t argsOffset;         // offset of the argument descriptors
};

inline uint32_t QobBE32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline uint16_t QobBE16(const unsigned char* p) { return uint16_t(p[0] << 8 | p[1]); }

// Appends one part header (76 bytes, version 8532) to out; a code part
// whose path ends in "/datadef.qsl" is written as a data-def part.
void AddQobHeaderToHandle2(hstring& out, const char* path, int32_t type, const int16_t date[7], int32_t bodySize,
                           int16_t level, int32_t flags);

// Reads the header at *cursor: at the end marker (or a null cursor) fills
// the end form and returns false; else advances *cursor to the body.
// REQUIRES: a checked object (QobNextPart does the checking).
bool GetQobHeaderFromPtr(const unsigned char** cursor, QobSrcHdr* hdr);
// Logs the first part of a foreign format version in the process and
// notes the mismatch; later ones are not logged.
void CheckQOBVersion(const QobSrcHdr& hdr);
bool QobVersionMismatchSeen();

// Walks the parts of a whole object file held in memory.
struct QobCursor {
  const unsigned char* file;
  int64_t size;
  int64_t pos;
  bool damaged;
  char why[160];
  // Set by a caller that registers the code it loads: the check of each
  // code part then keeps what it proved in verified (the last code part
  // returned's), so that the part is not verified a second time when it
  // is adopted (QslAdoptVerified).
  bool keepVerified = false;
  std::shared_ptr<QslVerified> verified;
};
void QobStart(QobCursor* cur, const void* file, int64_t size);
// The next part: its header and body. False at the end marker or at
// damage (cur->damaged set, cur->why saying what and where). A code part
// is returned only when its body passed QobCheckCodeBody; its level may
// still lie outside 0..3 (callers skip such parts).
bool QobNextPart(QobCursor* cur, QobSrcHdr* hdr, const unsigned char** body);

// Checks a code body: tables offset inside the body, every routine entry
// inside the code area, increasing next offsets, names, argument counts,
// window tags, and every instruction of the code (vm/m4verify.h). False
// with the reason when damaged.
bool QobCheckCodeBody(const unsigned char* body, int32_t size, char* why, int whyRoom);
// The same, filling *out with what the check proved (null: as above).
bool QobCheckCodeBody(const unsigned char* body, int32_t size, QslVerified* out, char* why, int whyRoom);

// The end of a body's code area (where the tables start).
inline int32_t QobTablesOffset(const unsigned char* body) { return int32_t(QobBE32(body) + 4); }

// Reads the entry at offset of a code area ending at codeEnd; false when
// it does not lie inside the area.
bool ReadRoutineEntry(const unsigned char* body, int32_t codeEnd, int32_t offset, VmRoutineHeader* hdr);
// The same at the context's code position, leaving pc at the argument
// descriptors.
bool GetRoutineHeader(VmRoutineHeader* hdr, glExecType* exec);
// Reads the entry at *cursor (0: false), stores the cursor in *entry and
// moves it to the entry's next offset.
bool GetNextFilePart(glExecType* exec, int32_t* cursor, int32_t* entry, VmRoutineHeader* hdr);

// The dump word of a part type and the dump text of an entry kind.
const char* QobPartTypeWord(int32_t type, char* buf);
const char* QobEntryKindText(int kind, char* buf);

// Prints the object file to stdout: one line per part and, for code
// parts, one per routine entry of a kind other than 0. A damaged file
// prints what lies before the damage and logs why. Returns false when the
// file could not be mapped or is damaged.
bool DumpQob(const char* path);
