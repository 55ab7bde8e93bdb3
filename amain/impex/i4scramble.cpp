#include "impex/i4scramble.h"

#include <cstring>

void ScrambleBytes(uint8_t* bytes, int64_t count, int64_t fileOffset, int mode) {
  if (!bytes || count <= 0 || (mode != 1 && mode != 2)) return;
  int64_t i = fileOffset < kScramblePlainBytes ? kScramblePlainBytes - fileOffset : 0;
  if (mode == 1) {
    for (; i < count; i++) bytes[i] = uint8_t(~bytes[i]);
  } else {
    // Byte by byte up to an offset that is a multiple of 8; from there on
    // eight key bytes at a time. Within such a group of offsets only their
    // lowest three bits differ, and those bits come into the key from the
    // offset itself alone (the shifted terms move them out): the group's
    // keys are the key of its first offset in every byte, combined with
    // each byte's place 0 to 7.
    for (; i < count && ((fileOffset + i) & 7) != 0; i++) bytes[i] ^= ScrambleKey(fileOffset + i);
    constexpr uint64_t kPlaces = 0x0706050403020100ULL, kOnes = 0x0101010101010101ULL;
    for (; i + 8 <= count; i += 8) {
      const uint64_t key = kOnes * ScrambleKey(fileOffset + i) ^ kPlaces;
      uint64_t w;
      std::memcpy(&w, bytes + i, 8);
      w ^= key;
      std::memcpy(bytes + i, &w, 8);
    }
    for (; i < count; i++) bytes[i] ^= ScrambleKey(fileOffset + i);
  }
}

void UnscrambleImportBytes(uint8_t* bytes, int count, int64_t fileOffset, int mode) {
  ScrambleBytes(bytes, count, fileOffset, mode);
}
