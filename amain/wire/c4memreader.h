// mem_reader: the read cursor over a received message.
//
// Message fields are big-endian and every multi-byte field starts at an
// even offset (the writers pad, wire/c4writers.h). The bytes come from
// outside (a peer, a file), so no fault in them stops the program: a
// multi-byte read at an odd position with data left ("unaligned get") or a
// record that does not unpack is logged, sets the failure flag and gives
// zeros. A read that runs past the end gives the bytes that remain and
// zeros for the rest, advances the position all the same and sets the
// failure flag. Callers test `failed` after their reads to tell a usable
// message from a broken one.
//
// The reader never owns the bytes it reads: whoever set it up keeps them
// alive and unchanged while it is used.
#pragma once

#include <cstdint>

class hstring;
struct FileDesc2;
struct handle_dummy_struct;

struct mem_reader {
  const unsigned char* data = nullptr;
  int32_t length = 0;
  int32_t pos = 0;
  uint8_t failed = 0;  // a read ran past the end or the stream is broken

  // Reads n bytes at position; n may be 0 (no data).
  void set(const void* bytes, int32_t n, int32_t position);
  // No data, length 0, position 0, no failure.
  void clear();
  // The fixed-size read: n bytes into out (zeros past the end).
  void read(void* out, int32_t n);
  // The next 16-bit big-endian value.
  int16_t get_int();
  // A boolean: the second byte of a 16-bit item.
  uint8_t get_bool();
  int32_t get_long();
  uint64_t get_uint64();
  uint64_t get_seqnr() { return get_uint64(); }
  // A string; a declared length beyond the message leaves out unchanged
  // (and marks the reader failed). Negative lengths read as empty.
  void get_string(hstring& out);
  // A string into a length-byte buffer of max + 1 bytes; the rest skipped.
  void get_to_pstring(unsigned char* out, int max);
  // A string into a zero-terminated buffer of max + 1 bytes.
  void get_cstring(char* out, int max);
  // A handle: *h (freed first unless null or the marker) becomes a new
  // handle of the bytes, or null for a length of 0 or less; *size (when
  // given) its size.
  void get_handle(handle_dummy_struct** h, int32_t* size);
  // A record into the caller's image (its own buffers freed first): a
  // length of 0 or -1 clears it to blanks; otherwise the packed record is
  // unpacked and turned to host order. False (logged, reader failed, image
  // cleared) when it does not unpack. The lenient flag lets the unpacker
  // refuse rather than report damage (outside bytes always are).
  bool get_post(FileDesc2* reg, void* image, unsigned char lenient);
};
