// The database file's bytes: sectors, disk pointers, the header in sector 0,
// item layouts, free-space pages and the sector transformation.
//
// All multi-byte integers in the file are big-endian (the journal date at
// header offset 196 is the one exception); the in-memory header copy is
// kept byte for byte as stored and converted at each access. These numbers
// are stored on disk: they are frozen.
//
// Disk pointer (DiskPtr): the sector number rotated left by 9 bits within
// 32 bits. Below sector 2^23 it equals the byte offset; bits 32..40 of a
// larger byte offset live in the low 9 bits. 0xFFFFFFFF (-1) means "none"
// and ends a single-sector item; 0xFFFFFFFE (-2) ends a typed chain; any
// link of 0xFFFFFFFE or above ends a chain.
//
// Sector 0:
//   bytes 0..1     zero (a nonzero byte 0 means the other byte order)
//   bytes 2..505   the 504-byte header (offsets below are from byte 2)
//   bytes 506..511 zero
//   Sector 0 is never transformed.
//
// Header (offset, width, content, value at creation):
//     0  4  marker 0xFFFFFFFF                                       -1
//     4  4  segment tree: number of levels                           1
//     8  4  segment tree: root node                    -1, then the root
//    12  4  highest segment number handed out                        0
//    16  4  number of stored segments                                0
//    20  4  reserved                                                -1
//    24  4  logical end: pointer of the next sector taken from the end  512
//    28  4  free lists: head page pointer (-1 none); bitmap: free sectors
//    32  4  physical end: pointer one past the highest sector written   0
//    36  4  format version                                        8532
//    40  2  damaged flag                                             0
//    42  2  open flag: 1 from open until a clean close               0
//    44  2  free-space mode: 1 free lists, 2 bitmap
//    46  1  bitmap allocation policy: 0 extend, 1 reclaim            0
//    47  1  journaling on                                            0
//    48  8  m4sequence: highest sequence given out                   0
//    56 44  eleven reserved words                                   -1
//   100  8  reserved                                                 0
//   108  4  index of indexes: number of levels           1 after creation
//   112  4  index of indexes: root node                  set after creation
//   116  4  during-backup flag                                       0
//   120  4  random number mixed into the database ID                 0
//   124 16  database ID (MD5 digest)                                 0
//   140  1  unsafe-mode mark: 1 while the file is changed in place   0
//   141 23  reserved                                                 0
//   164  4  bitmap: where the next free-sector search starts         0
//   168 20  current journal file name, zero-terminated           empty
//   188  4  data version mark                                     8532
//   192  1  plain-storage flag: sectors not transformed       0 or 1
//   196  4  journal date: year (16-bit, low byte first), month, day  0
//   200  8  clone: m4sequence reached                                0
//   208  1  clone state                                              0
//   209 44  clone: master server address, zero-terminated        empty
//   254  2  clone: master server port                                0
//   other   zero
//
// Single-sector item (untyped; index pages, tree nodes, free-list pages):
//   0..3 link 0xFFFFFFFF, 4..7 length, 8..511 data (at most 504 bytes,
//   zero beyond the length).
// Typed chain, first sector:
//   0..3 link (0xFFFFFFFE in the last sector), 4..5 sector number 1,
//   6..9 total data length, 10..11 type, 12..33 name (at most 21
//   characters, zero-filled), 34..41 m4sequence, 42..43 caller's 16-bit
//   value, 44..511 the first 468 data bytes.
// Typed chain, further sectors:
//   0..3 link, 4..5 sector number (2, 3, ...), 6..511 the next 506 bytes.
//   The tail of the last sector is zero.
//
// Free-list page (mode 1): a single-sector item of length 496 whose data
// are: 0..3 next page (-1 at the end), 4..7 entry count (0..122),
// 8..495 up to 122 disk pointers of free sectors.
//
// Bitmap (mode 2): chunks of 2^21 sectors; in each chunk sectors 0 and 1
// are reserved (sector 0 of chunk 0 is the header) and sectors 2..513 hold
// the chunk's bitmap: for sector s, bitmap sector chunk + 2 + ((s >> 12) &
// 511), byte (s >> 3) & 511, bit 1 << (s & 7); a set bit means in use.
// Bitmap sectors use all 512 bytes.
//
// Sector transformation (unless header byte 192 is 1): every sector but
// sector 0, on its way to the file, has its own disk pointer subtracted
// from each big-endian word at offsets 4, 8, ..., 508 (modulo 2^32); on its
// way back the pointer is added. The link at 0..3 is stored as it is.
//
// File growth: writing a sector beyond the physical end first writes
// filler sectors from the physical end up to the target, then 999 fillers
// from the target on, then the target. A filler has link 0xFFFFFFFF and
// zeros elsewhere (transformed like any sector).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

using DiskPtr = uint32_t;
using m4sequence = int64_t;

constexpr int kSectorSize = 512;
constexpr int kHeaderSize = 504;            // header bytes kept in memory
constexpr int kHeaderFileOffset = 2;        // where they sit in sector 0
constexpr int kSectorDataSize = 504;        // data of a single-sector item
constexpr int kChainFirstHeader = 44;       // typed chain, first sector
constexpr int kChainFirstData = kSectorSize - kChainFirstHeader;  // 468
constexpr int kChainNextHeader = 6;         // typed chain, further sectors
constexpr int kChainNextData = kSectorSize - kChainNextHeader;    // 506
// The sectors a typed chain of length bytes takes.
constexpr int64_t D4ChainSectors(int64_t length) {
  return length <= kChainFirstData ? 1 : 1 + (length - kChainFirstData + kChainNextData - 1) / kChainNextData;
}
constexpr int kItemNameBytes = 22;          // name field, 21 characters + 0
constexpr int32_t kMaxSegSize = 10000000;   // largest item
constexpr int32_t kDBVerNr = 8532;          // format version
constexpr int kFillerRun = 999;             // fillers written past a target

constexpr DiskPtr kNoDp = 0xFFFFFFFFu;      // none; ends a single-sector item
constexpr DiskPtr kChainEnd = 0xFFFFFFFEu;  // ends a typed chain
inline bool D4IsChainEnd(DiskPtr link) { return link >= kChainEnd; }

// Header offsets (see the table above).
enum : int {
  kHdrMarker = 0,
  kHdrSegLevels = 4,
  kHdrSegRoot = 8,
  kHdrSegCounter = 12,
  kHdrSegCount = 16,
  kHdrReserved20 = 20,
  kHdrLogicalEnd = 24,
  kHdrFreeHead = 28,
  kHdrPhysicalEnd = 32,
  kHdrVersion = 36,
  kHdrDamaged = 40,
  kHdrOpen = 42,
  kHdrFreeMode = 44,
  kAllocPolicy = 46,
  kHdrJournaling = 47,
  kHdrSequence = 48,
  kHdrReservedWords = 56,   // eleven words, -1
  kHdrIniLevels = 108,
  kHdrIniRoot = 112,
  kHdrDuringBackup = 116,
  kHdrIdRandom = 120,
  kHdrId = 124,
  kHdrUnsafeMark = 140,
  kHdrBitmapSearch = 164,
  kHdrJournalName = 168,
  kHdrDataVersion = 188,
  kHdrPlainStorage = 192,
  kHdrJournalDate = 196,
  kHdrCloneSequence = 200,
  kHdrCloneState = 208,
  kHdrCloneAddress = 209,
  kHdrClonePort = 254,
};
static_assert(kHdrClonePort + 2 <= kHeaderSize);

// Free-space modes (header offset 44).
enum : int16_t { kFreeModeList = 1, kFreeModeBitmap = 2 };

// Free-list page.
constexpr int kFreePageBytes = 496;
constexpr int kFreePageEntries = 122;
static_assert(8 + 4 * kFreePageEntries == kFreePageBytes);

// Whether a header's logical end (in sectors) fits a file of that many
// bytes. Past the file's own sectors lie at most sectors taken from the end
// and given back before they were ever written, each an entry of a free
// page the file holds; an end beyond that is damage.
inline bool D4LogicalEndFits(uint64_t endSector, uint64_t fileBytes) {
  return endSector <= fileBytes / kSectorSize * (kFreePageEntries + 1);
}

// Bitmap chunks.
constexpr uint32_t kChunkSectors = 1u << 21;
constexpr uint32_t kChunkBitmapSectors = 512;
constexpr uint32_t kChunkReserved = 2 + kChunkBitmapSectors;  // 514

// Big-endian access: one load or store of the whole value, its bytes
// turned on a little-endian processor (the byte-wise form was left as
// single-byte stores where several of them follow each other, as in the
// index nodes' atom headers).
inline uint16_t D4Get16(const void* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap16(v);
  return v;
}
inline uint32_t D4Get32(const void* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  return v;
}
inline uint64_t D4Get64(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return (uint64_t(D4Get32(b)) << 32) | D4Get32(b + 4);
}
inline void D4Put16(void* p, uint16_t v) {
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap16(v);
  std::memcpy(p, &v, sizeof v);
}
inline void D4Put32(void* p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  std::memcpy(p, &v, sizeof v);
}
inline void D4Put64(void* p, uint64_t v) {
  D4Put32(p, uint32_t(v >> 32));
  D4Put32(static_cast<uint8_t*>(p) + 4, uint32_t(v));
}

// Byte order for stored and transferred integers of other subsystems:
// least significant byte first.
void D4PutWinLong(void* p, int32_t value);
int32_t D4GetWinLong(const void* p);
void D4PutSignedChar(void* p, int value);
int D4GetSignedChar(const void* p);

// Disk pointer arithmetic.
inline uint32_t D4DpSector(DiskPtr p) { return (p >> 9) | (p << 23); }
inline DiskPtr D4SectorDp(uint32_t s) { return (s << 9) | (s >> 23); }
inline DiskPtr D4NextDp(DiskPtr p) { return D4SectorDp(D4DpSector(p) + 1); }
inline uint64_t D4DpToOffset(DiskPtr p) {
  return uint64_t(p & 0xFFFFFE00u) | (uint64_t(p & 0x1FFu) << 32);
}
inline DiskPtr D4OffsetToDp(uint64_t o) {
  return DiskPtr(o & 0xFFFFFE00u) | DiskPtr((o >> 32) & 0x1FFu);
}

// Sector transformation: in place, on a 512-byte sector of pointer dp.
void D4TransformOut(uint8_t* sector, DiskPtr dp);
void D4TransformIn(uint8_t* sector, DiskPtr dp);

// Bitmap position of sector s.
inline uint32_t D4ChunkStart(uint32_t s) { return s & ~(kChunkSectors - 1); }
inline uint32_t D4BitmapSector(uint32_t s) { return D4ChunkStart(s) + 2 + ((s >> 12) & 511); }
inline int D4BitmapByte(uint32_t s) { return int((s >> 3) & 511); }
inline int D4BitmapBit(uint32_t s) { return 1 << (s & 7); }

// Fills a 504-byte header with the creation values (free mode and plain
// flag as given); the segment-tree root stays -1.
void D4InitHeaderBytes(uint8_t* header, int16_t freeMode, bool plain);
