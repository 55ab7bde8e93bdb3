#include "engine/d4format.h"

#include <bit>
#include <cstring>

void D4PutWinLong(void* p, int32_t value) {
  uint8_t* b = static_cast<uint8_t*>(p);
  uint32_t v = uint32_t(value);
  b[0] = uint8_t(v);
  b[1] = uint8_t(v >> 8);
  b[2] = uint8_t(v >> 16);
  b[3] = uint8_t(v >> 24);
}

int32_t D4GetWinLong(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return int32_t(uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24));
}

void D4PutSignedChar(void* p, int value) { *static_cast<int8_t*>(p) = int8_t(value); }

int D4GetSignedChar(const void* p) { return *static_cast<const int8_t*>(p); }

namespace {

// A stored word (big-endian) as a number and back: on a little-endian
// host a byte swap of the word loaded as it lies. Written so that the
// compiler turns the sector loops below into byte shuffles over whole
// vector registers, 8 or 4 words at a time, where the processor has them.
inline uint32_t stored_to_host(uint32_t w) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(w);
  return w;
}

}  // namespace

// Every sector of the file passes through one of these on its way to or
// from the disk. A word at a time they cost more than the rest of a
// flush's own work; as plain loads and stores (memcpy: a sector need not
// be aligned) built for three processor levels, the best one chosen when
// the program loads, they take a few instructions per eight words.
// clang before 16 names the load-time chooser of the clones "<name>.ifunc",
// which the callers in other files do not find: there (the fuzz build) the
// one portable form is built.
#if defined(__clang__) && __clang_major__ < 16
#define D4_SECTOR_CLONES
#else
#define D4_SECTOR_CLONES __attribute__((target_clones("avx2", "ssse3", "default")))
#endif
D4_SECTOR_CLONES void D4TransformOut(uint8_t* sector, DiskPtr dp) {
  for (int off = 4; off < kSectorSize; off += 4) {
    uint32_t w;
    std::memcpy(&w, sector + off, 4);
    w = stored_to_host(stored_to_host(w) - dp);
    std::memcpy(sector + off, &w, 4);
  }
}

D4_SECTOR_CLONES void D4TransformIn(uint8_t* sector, DiskPtr dp) {
  for (int off = 4; off < kSectorSize; off += 4) {
    uint32_t w;
    std::memcpy(&w, sector + off, 4);
    w = stored_to_host(stored_to_host(w) + dp);
    std::memcpy(sector + off, &w, 4);
  }
}

void D4InitHeaderBytes(uint8_t* h, int16_t freeMode, bool plain) {
  std::memset(h, 0, kHeaderSize);
  D4Put32(h + kHdrMarker, 0xFFFFFFFFu);
  D4Put32(h + kHdrSegLevels, 1);
  D4Put32(h + kHdrSegRoot, kNoDp);
  D4Put32(h + kHdrReserved20, 0xFFFFFFFFu);
  D4Put32(h + kHdrLogicalEnd, D4SectorDp(1));
  D4Put32(h + kHdrFreeHead, freeMode == kFreeModeBitmap ? 0 : kNoDp);
  D4Put32(h + kHdrVersion, uint32_t(kDBVerNr));
  D4Put16(h + kHdrFreeMode, uint16_t(freeMode));
  for (int i = 0; i < 11; i++) D4Put32(h + kHdrReservedWords + 4 * i, 0xFFFFFFFFu);
  D4Put32(h + kHdrDataVersion, uint32_t(kDBVerNr));
  h[kHdrPlainStorage] = plain ? 1 : 0;
}
