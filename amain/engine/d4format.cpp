#include "engine/d4format.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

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

// Adds add to every big-endian word of the sector after its first
// (wrapping): what the transforms do, word by word.
void AddToWords(uint8_t* sector, uint32_t add, int from, int to) {
  for (int off = from; off < to; off += 4) D4Put32(sector + off, D4Get32(sector + off) + add);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same sixteen bytes at a time where the processor has byte shuffles:
// every sector read from or written to the file passes here.
__attribute__((target("ssse3"))) void AddToWordsShuffled(uint8_t* sector, uint32_t add) {
  AddToWords(sector, add, 4, 16);
  const __m128i turn = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  const __m128i step = _mm_set1_epi32(int32_t(add));
  for (int off = 16; off < kSectorSize; off += 16) {
    __m128i* at = reinterpret_cast<__m128i*>(sector + off);
    __m128i w = _mm_shuffle_epi8(_mm_loadu_si128(at), turn);
    _mm_storeu_si128(at, _mm_shuffle_epi8(_mm_add_epi32(w, step), turn));
  }
}

bool Shuffles() {
  static const bool yes = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3"));
  return yes;
}
#endif

void AddToSector(uint8_t* sector, uint32_t add) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (Shuffles()) {
    AddToWordsShuffled(sector, add);
    return;
  }
#endif
  AddToWords(sector, add, 4, kSectorSize);
}

}  // namespace

void D4TransformOut(uint8_t* sector, DiskPtr dp) { AddToSector(sector, 0u - dp); }

void D4TransformIn(uint8_t* sector, DiskPtr dp) { AddToSector(sector, dp); }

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
