#include "engine/d4format.h"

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

void D4TransformOut(uint8_t* sector, DiskPtr dp) {
  for (int off = 4; off < kSectorSize; off += 4) D4Put32(sector + off, D4Get32(sector + off) - dp);
}

void D4TransformIn(uint8_t* sector, DiskPtr dp) {
  for (int off = 4; off < kSectorSize; off += 4) D4Put32(sector + off, D4Get32(sector + off) + dp);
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
