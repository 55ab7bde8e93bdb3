#include "impex/i4scramble.h"

void ScrambleBytes(uint8_t* bytes, int64_t count, int64_t fileOffset, int mode) {
  if (!bytes || count <= 0 || (mode != 1 && mode != 2)) return;
  int64_t i = fileOffset < kScramblePlainBytes ? kScramblePlainBytes - fileOffset : 0;
  if (mode == 1) {
    for (; i < count; i++) bytes[i] = uint8_t(~bytes[i]);
  } else {
    for (; i < count; i++) bytes[i] ^= ScrambleKey(fileOffset + i);
  }
}

void UnscrambleImportBytes(uint8_t* bytes, int count, int64_t fileOffset, int mode) {
  ScrambleBytes(bytes, count, fileOffset, mode);
}
