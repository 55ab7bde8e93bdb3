#include "impex/i4scramble.h"

namespace {
constexpr int64_t kPlainBytes = 10;
}  // namespace

void UnscrambleImportBytes(uint8_t* bytes, int count, int64_t fileOffset, int mode) {
  if (mode != 1) return;
  for (int i = 0; i < count; i++) {
    if (fileOffset + i >= kPlainBytes) bytes[i] = uint8_t(~bytes[i]);
  }
}
