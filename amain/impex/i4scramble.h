// Scrambled text backups. A file that begins with the prologue line
// "en=N" (or "enq", mode 1) has its bytes from file offset 10 on
// transformed by mode N; the first 10 bytes (the prologue's two lines,
// "en=2" TAB CR "xb" TAB CR) are always plain. Mode 0 leaves the bytes,
// mode 1 inverts every bit, mode 2 combines each byte by exclusive-or with
// a key byte computed from its absolute file offset alone. Every mode is
// its own inverse, so the writer and the reader use the same transform.
#pragma once

#include <cstdint>

// The bytes at file offsets below this are never transformed.
constexpr int64_t kScramblePlainBytes = 10;

// The mode-2 key byte of a file offset. The constants are part of the
// file format: files written by any version must read back, so they are
// fixed for good.
inline uint8_t ScrambleKey(int64_t offset) {
  const uint64_t o = uint64_t(offset);
  return uint8_t((o ^ (o >> 7) ^ (o >> 13) ^ 0xA7u) & 0xFFu);
}

// Transforms count bytes that start at the file offset in place (bytes
// below kScramblePlainBytes stay). Modes other than 1 and 2 leave them.
void ScrambleBytes(uint8_t* bytes, int64_t count, int64_t fileOffset, int mode);
// The reader's name for the same transform.
void UnscrambleImportBytes(uint8_t* bytes, int count, int64_t fileOffset, int mode);
