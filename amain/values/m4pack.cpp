#include "values/m4pack.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "files/f4log.h"
#include "startup/m4global.h"

namespace {

// Frozen stream constants (m4pack.h).
constexpr int kFirstCode = 256;
constexpr int kFullCode = 4095;          // never assigned: a block is full
constexpr int kBlockCodes = 3841;        // codes of a full block
constexpr int kSizeField = 4;

// The width of the k-th code of a block (k from 1).
inline int width_of_nth(int k) { return k <= 256 ? 9 : k <= 768 ? 10 : k <= 1792 ? 11 : 12; }
// The width of a code written while code c is being assigned.
inline int width_for_code(int c) { return width_of_nth(c - 255); }

// The scrambling step (state + value) * kPackStateMul + kPackStateAdd,
// modulo 2^32, written so that the multiply of value is off the chain of
// states: each code waits for one multiply and one add of the last state.
inline uint32_t advance(uint32_t state, uint32_t value) {
  return state * kPackStateMul + (value * kPackStateMul + kPackStateAdd);
}

inline void put_be32(unsigned char* p, int32_t v) {
  uint32_t u = uint32_t(v);
  p[0] = uint8_t(u >> 24);
  p[1] = uint8_t(u >> 16);
  p[2] = uint8_t(u >> 8);
  p[3] = uint8_t(u);
}

// A word read from or written to memory as 8 big-endian bytes.
inline uint64_t load_be64(uint64_t word) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(word);
  return word;
}
inline uint64_t store_be64(uint64_t value) { return load_be64(value); }

inline int32_t get_be32(const unsigned char* p) {
  return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]));
}

unsigned char* bytes_of(handle_dummy_struct* h) { return reinterpret_cast<unsigned char*>(h); }

// ---- Encoding ----

// Writes codes MSB first, scrambled. Far from the end of the room each
// code is one 8-byte store of the pending bits, of which the whole bytes
// are kept (the rest is stored again with the next code); within 8 bytes
// of the end, byte by byte with the room tested before each.
struct CodeWriter {
  unsigned char* out;
  int room;
  uint32_t state;
  int pos = 0;
  uint64_t bits = 0;  // the pending bits at the top, zeros below
  int pending = 0;    // bits not yet written: below 8 between codes
  bool overflow = false;

  void put(int code, int width) {
    uint32_t mask = (1u << width) - 1;
    uint32_t value = (uint32_t(code) ^ state) & mask;
    state = advance(state, value);
    bits |= uint64_t(value) << (64 - pending - width);
    pending += width;
    if (room - pos >= 8) {
      uint64_t word = store_be64(bits);
      std::memcpy(out + pos, &word, 8);
      int whole = pending >> 3;
      pos += whole;
      bits <<= whole * 8;
      pending &= 7;
      return;
    }
    while (pending >= 8) {
      if (pos >= room) {
        overflow = true;
        return;
      }
      out[pos++] = uint8_t(bits >> 56);
      bits <<= 8;
      pending -= 8;
    }
  }
  void finish() {
    if (pending == 0 || overflow) return;
    if (pos >= room) {
      overflow = true;
      return;
    }
    out[pos++] = uint8_t(bits >> 56);
    pending = 0;
  }
};

// The encoder's dictionary: (previous code, byte) pairs in an open
// addressing table of 32-bit slots, key << 12 | code (0 is free: a code
// is never below 256). Only as many slots as the block can fill are
// cleared, so small records do not pay for a large table.
struct PairTable {
  static constexpr int kMaxBits = 13;  // 8192 slots for at most 3839 pairs
  uint32_t slots[1 << kMaxBits];
  int bits = 6;
  uint32_t mask = 0;

  void clear(int max_pairs) {
    bits = 6;
    while (bits < kMaxBits && (1 << bits) < 2 * max_pairs) bits++;
    mask = (1u << bits) - 1;
    std::memset(slots, 0, sizeof(uint32_t) << bits);
  }
  uint32_t slot_of(uint32_t key) const { return (key * 0x9E3779B1u) >> (32 - bits); }
  // The code of the pair, or -1; at -1 *at is the free slot for it.
  int find(uint32_t key, uint32_t* at) const {
    uint32_t i = slot_of(key);
    for (;;) {
      uint32_t s = slots[i];
      if (s == 0) {
        *at = i;
        return -1;
      }
      if (s >> 12 == key) return int(s & 0xFFF);
      i = (i + 1) & mask;
    }
  }
};

// ---- Decoding ----

// Reads codes MSB first. The bits not yet taken stand at the top of buf;
// below them are zeros, or bits of the bytes a fast refill loaded ahead
// of in (the same bits the next refill ORs in again, so they do no harm).
struct CodeReader {
  const unsigned char* in;
  const unsigned char* end;
  uint64_t buf = 0;
  int have = 0;  // bits at the top of buf not yet taken

  // Fills buf to at least 56 bits, or with all that is left of the stream.
  // Far from the end one unaligned 8-byte load does it without a branch
  // per byte: whole bytes are counted as taken, the rest is loaded again.
  void refill() {
    if (end - in >= 8) {
      uint64_t word;
      std::memcpy(&word, in, 8);
      buf |= load_be64(word) >> have;
      in += (63 - have) >> 3;
      have |= 56;
    } else {
      while (have <= 56 && in != end) {
        buf |= uint64_t(*in++) << (56 - have);
        have += 8;
      }
    }
  }
  // REQUIRES: have >= width.
  uint32_t take(int width) {
    uint32_t value = uint32_t(buf >> (64 - width));
    buf <<= width;
    have -= width;
    return value;
  }
  // What is left after the last code must be the packer's zero padding:
  // less than a byte, all bits zero.
  bool only_padding() const { return in == end && have < 8 && (have == 0 || buf >> (64 - have) == 0); }
};

// A dictionary string of the decoder: a code of 256 or more stands already
// in the output, at offset, as the previous code's string and the byte
// after it, so writing it again is a copy from earlier output; a byte code
// c is {c, 1} and is copied from kLiterals.
struct Entry {
  int32_t offset;
  int32_t len;
};

// The bytes 0..255, with room to read 16 bytes from any of them.
struct Literals {
  unsigned char bytes[256 + 16];
  constexpr Literals() : bytes() {
    for (int i = 0; i < 256; i++) bytes[i] = static_cast<unsigned char>(i);
  }
};
constexpr Literals kLiterals;

// The decoder's dictionary, one per thread, made at its first use with
// the byte codes filled in; codes from 256 on are written in each block
// before they are read (a code above the last one assigned is refused).
Entry* thread_dictionary() {
  thread_local std::unique_ptr<Entry[]> dict;
  if (!dict) {
    dict.reset(new Entry[kFullCode + 1]());
    for (int c = 0; c < kFirstCode; c++) dict[size_t(c)] = Entry{c, 1};
  }
  return dict.get();
}

// The most bytes a code stream of that many bytes can decode to: the
// k-th code of a block stands for at most k bytes, and a code has at least
// 9 bits.
int64_t max_decoded(int64_t stream_bytes) {
  int64_t codes = stream_bytes * 8 / 9;
  int64_t full = codes / kBlockCodes, rest = codes % kBlockCodes;
  return full * (int64_t(kBlockCodes) * (kBlockCodes + 1) / 2) + rest * (rest + 1) / 2;
}

// Decodes the stream into out, at most size bytes. Returns the number of
// bytes written; *damaged is set for a code outside the dictionary, a
// string that would pass size, or anything after the padding. Of the
// bytes of out after those written, the first 15 are cleared and the rest
// left as they were (a zero-filled out stays zeros after what was decoded).
// Decodes until size bytes are out, or (stop below size) until at least
// stop bytes are: the bytes after what it returns are not decoded.
int unpack_stream(const unsigned char* in, int count, unsigned char* out, int size, uint32_t key,
                  bool* damaged, int stop = -1) {
  if (stop < 0 || stop > size) stop = size;
  Entry* dict = thread_dictionary();
  CodeReader reader{in, in + count};
  uint32_t state = key;
  int written = 0;
  int k = 0;  // codes read in this block
  Entry prev{0, 0};  // where the previous code of the block was written
  // Copies of up to 16 bytes are one 16-byte load and store; what they
  // write past the string is written over by the next string, and cleared
  // after the last.
  auto finish = [&] {
    if (written < size) std::memset(out + written, 0, size_t(std::min(size - written, 15)));
    return written;
  };
  for (;;) {
    if (written >= stop && stop < size) return written;
    int next_k = k + 1;
    int width = 9 + (next_k > 256) + (next_k > 768) + (next_k > 1792);  // width_of_nth(next_k)
    reader.refill();
    if (reader.have < width) break;
    uint32_t value = reader.take(width);
    int code = int((value ^ state) & ((1u << width) - 1));
    state = advance(state, value);
    k = next_k;
    int added = 254 + k;  // for k = 1: 255, any byte code passes
    if (code > added) {
      *damaged = true;
      return finish();
    }
    // The entry of step k: the previous string and the first byte of this
    // code's string, written right after it.
    if (k > 1) dict[added] = Entry{prev.offset, prev.len + 1};
    Entry e = dict[code];
    int len = e.len;
    int room = size - written;
    if (len > room) {
      *damaged = true;
      return finish();
    }
    unsigned char* w = out + written;
    const unsigned char* from = (code < kFirstCode ? kLiterals.bytes : out) + e.offset;
    if (len <= 16 && room >= 16) {
      // from + len <= w (or from is in kLiterals): the load takes the
      // string whole before the store.
      unsigned char chunk[16];
      std::memcpy(chunk, from, 16);
      std::memcpy(w, chunk, 16);
      // The previous string followed by its own first byte: the source
      // ends where this string begins.
      if (code == added) w[len - 1] = w[0];
    } else if (code == added) {
      std::memcpy(w, from, size_t(len - 1));
      w[len - 1] = from[0];
    } else {
      std::memcpy(w, from, size_t(len));
    }
    prev = Entry{written, len};
    written += len;
    if (k == kBlockCodes) k = 0;
  }
  if (!reader.only_padding()) *damaged = true;
  return finish();
}

void log_corrupt(int64_t size) {
  hstring line;
  line.catc("corrupt packed data, nsz: ").catint64(size);
  LogText(line, kVerbSilent, nullptr);
}

}  // namespace

int M4Pack(const unsigned char* in, int count, unsigned char* out, int room, uint32_t key) {
  if (count <= 0) return -1;
  PairTable table;
  CodeWriter writer{out, std::max(room, 0), key};
  int pos = 0;
  while (pos < count) {
    // A block: the first byte is the current string.
    int w = in[pos++];
    int next = kFirstCode;
    table.clear(std::min(count - pos, kFullCode - kFirstCode));
    bool ended_full = false;
    while (pos < count) {
      int b = in[pos++];
      uint32_t key_wb = uint32_t(w) << 8 | uint32_t(b);
      uint32_t at;
      int found = table.find(key_wb, &at);
      if (found >= 0) {
        w = found;
        continue;
      }
      if (next == kFullCode) {
        writer.put(w, 12);
        writer.put(b, 12);
        ended_full = true;
        break;
      }
      writer.put(w, width_for_code(next));
      if (writer.overflow) return -1;
      table.slots[at] = key_wb << 12 | uint32_t(next);
      next++;
      w = b;
    }
    if (writer.overflow) return -1;
    if (!ended_full) writer.put(w, width_for_code(next));
  }
  writer.finish();
  return writer.overflow ? -1 : writer.pos;
}

handle_dummy_struct* M4PackHandleKey(handle_dummy_struct* h, int len, uint32_t key, unsigned char force) {
  if (!h) return nullptr;
  int n = m4blocksize(h);
  if (n <= len) return CopyM4Handle(h);
  int64_t room = (len != 0 || force) ? int64_t(n) * 4 + 4 : int64_t(n) + 4;
  room = std::min<int64_t>(room, kMmMaxRequest);
  handle_dummy_struct* out = nullptr;
  if (!HM2SetSize(&out, int(room))) return nullptr;
  unsigned char* o = bytes_of(out);
  std::memcpy(o, h, size_t(len));
  const unsigned char* data = bytes_of(h) + len;
  int d = M4Pack(data, n - len, o + len + kSizeField, int(room) - len - 5, key);
  if (d >= 0) {
    put_be32(o + len, n);
    (void)HM2SetSize(&out, len + kSizeField + d);  // shrinks in place
  } else {
    put_be32(o + len, -1);
    std::memcpy(o + len + kSizeField, data, size_t(n - len));
    (void)HM2SetSize(&out, n + kSizeField);
  }
  return out;
}

handle_dummy_struct* M4PackHandle(handle_dummy_struct* h, int len, unsigned char force) {
  return M4PackHandleKey(h, len, ggp->defaultPackKey, force);
}

handle_dummy_struct* M4UnpackHandleKey(handle_dummy_struct* h, int len, uint32_t key, unsigned char* error) {
  if (!h) return nullptr;
  int n = m4blocksize(h);
  if (n <= len + kSizeField) return CopyM4Handle(h);
  const unsigned char* p = bytes_of(h);
  int32_t size = get_be32(p + len);
  if (size == -1) {
    handle_dummy_struct* out = nullptr;
    if (!HM2SetSize(&out, n - kSizeField)) return nullptr;
    if (len > 0) std::memcpy(out, p, size_t(len));
    std::memcpy(bytes_of(out) + len, p + len + kSizeField, size_t(n - len - kSizeField));
    return out;
  }
  int stream = n - len - kSizeField;
  // The stated size is checked against what the stream can hold before
  // anything is allocated: a short message cannot claim a large buffer.
  if (size < -1 || size < len || size > kPackMaxStatedSize || size - len > max_decoded(stream)) {
    log_corrupt(size);
    if (error) *error = 1;
    return nullptr;
  }
  handle_dummy_struct* out = nullptr;
  if (!HM2SetSize(&out, size)) return nullptr;  // zero-filled
  if (len > 0) std::memcpy(out, p, size_t(len));
  bool damaged = false;
  int written = unpack_stream(p + len + kSizeField, stream, bytes_of(out) + len, size - len, key, &damaged);
  if (damaged || written != size - len) {
    if (!error) {
      m4free(out);
      return nullptr;
    }
    *error = 1;
  }
  return out;
}

bool M4UnpackBytesKey(const unsigned char* p, int n, uint32_t key, std::vector<unsigned char>* out) {
  if (n <= kSizeField) {
    out->assign(p, p + n);
    return true;
  }
  int32_t size = get_be32(p);
  if (size == -1) {
    out->assign(p + kSizeField, p + n);
    return true;
  }
  int stream = n - kSizeField;
  if (size < 0 || size > kPackMaxStatedSize || size > max_decoded(stream)) {
    log_corrupt(size);
    return false;
  }
  out->resize(size_t(size));
  bool damaged = false;
  int written = unpack_stream(p + kSizeField, stream, out->data(), size, key, &damaged);
  return !damaged && written == size;
}

bool M4UnpackBytesKeyPrefix(const unsigned char* p, int n, uint32_t key, int want, std::vector<unsigned char>* out,
                            int* valid) {
  if (n <= kSizeField || get_be32(p) == -1) {
    const bool ok = M4UnpackBytesKey(p, n, key, out);
    *valid = int(out->size());
    return ok;
  }
  const int32_t size = get_be32(p);
  const int stream = n - kSizeField;
  if (size < 0 || size > kPackMaxStatedSize || size > max_decoded(stream)) {
    log_corrupt(size);
    return false;
  }
  out->resize(size_t(size));
  bool damaged = false;
  const int written = unpack_stream(p + kSizeField, stream, out->data(), size, key, &damaged, want);
  *valid = written;
  return !damaged && (written == size || (want < size && written >= want));
}

handle_dummy_struct* M4UnpackHandleKeyMaxSz(handle_dummy_struct* h, int len, uint32_t key, kProgramMode mode,
                                            unsigned char* error) {
  if (!h) return nullptr;
  bool client = mode == kProgramMode(3);
  int n = m4blocksize(h);
  if (n > kPackMaxReceivedPacked && !client) {
    LogCText("M4UnpackHandleKeyMaxSz1 too big message", kVerbSilent, nullptr);
    return nullptr;
  }
  if (n > len + kSizeField) {
    int32_t size = get_be32(bytes_of(h) + len);
    if (size > kPackMaxReceivedUnpacked) {
      hstring line;
      line.catc("M4UnpackHandleKeyMaxSz2 too big message, unpacked size ").catlong(size);
      line.catc(" packed size ").catlong(n);
      LogText(line, kVerbSilent, nullptr);
      if (!client) return nullptr;
    }
  }
  return M4UnpackHandleKey(h, len, key, error);
}

handle_dummy_struct* M4UnpackHandle(handle_dummy_struct* h, int len) {
  return M4UnpackHandleKey(h, len, ggp->defaultPackKey, nullptr);
}
