// mem_reader: the read cursor over a received message.
//
// Message fields are big-endian and every multi-byte field starts at an
// even offset (the writers pad), so a multi-byte read at an odd position
// is a fault of the reading code, not of the message: it is fatal
// ("unaligned get") while data is left. A read that runs past the end gives
// the bytes that remain and zeros for the rest, advances the position all
// the same and sets the failure flag.
//
// The reader never owns the bytes it reads: whoever set it up keeps them
// alive and unchanged while it is used.
#pragma once

#include <cstdint>

struct mem_reader {
  const unsigned char* data = nullptr;
  int32_t length = 0;
  int32_t pos = 0;
  uint8_t failed = 0;  // a read ran past the end

  // Reads n bytes at position; n may be 0 (no data).
  void set(const void* bytes, int32_t n, int32_t position);
  // No data, length 0, position 0, no failure.
  void clear();
  // The next 16-bit big-endian value.
  int16_t get_int();
};
