#include "values/m4pack.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "base/m4log.h"
#include "values/m4valuesenv.h"

namespace {

// Frozen stream constants (m4pack.h).
constexpr int kFirstCode = 256;
constexpr int kFullCode = 4095;          // never assigned: a block is full
constexpr int kBlockCodes = 3841;        // codes of a full block
constexpr int kSizeField = 4;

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
// addressing table of 32-bit slots, pair << 12 | code (0 is free: a code
// is never below 256). Only as many slots as the block can fill are
// cleared, so small records do not pay for a large table.
//
// A pair's first slot comes from a hash of the bytes of its string (the
// current string's bytes plus the next byte), not of its code: the hash
// is worked out from the input alone, so the slot of the next byte's pair
// is known before the slot of this one is loaded, and the loads of a long
// string overlap instead of waiting one on the other. The pair is still
// compared whole, so what is found is exactly what the dictionary holds.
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
  // The hash of a string followed by byte b, from the hash of the string
  // (0 for the empty one): a rotate and an exclusive or, the one step per
  // byte that waits for the last.
  static uint32_t extend(uint32_t hash, uint32_t b) { return std::rotl(hash, 7) ^ (b + 1); }
  // The first slot of a string: the top bits of its hash, spread by a
  // multiply that no later byte waits for.
  static uint32_t first_slot(uint32_t hash, int drop) { return (hash * 0x9E3779B1u) >> drop; }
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
// in the output, as the previous code's string and the byte after it, so
// writing it again is a copy from earlier output; a byte code c points
// into kLiterals.
struct Entry {
  const unsigned char* from;
  intptr_t len;  // pointer-wide: used in address arithmetic as it is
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
// before they are read (a code above the last one assigned is refused),
// so their pointers are always into the output of the current call.
Entry* thread_dictionary() {
  thread_local std::unique_ptr<Entry[]> dict;
  if (!dict) {
    dict.reset(new Entry[kFullCode + 1]());
    for (int c = 0; c < kFirstCode; c++) dict[size_t(c)] = Entry{kLiterals.bytes + c, 1};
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

inline void copy16(unsigned char* to, const unsigned char* from) {
  unsigned char chunk[16];
  std::memcpy(chunk, from, 16);
  std::memcpy(to, chunk, 16);
}

// The decoder's state across the codes of one call.
struct Decoder {
  Entry* dict;
  CodeReader reader;
  uint32_t state;
  unsigned char* end;  // the end of the output
  unsigned char* w;    // the next byte to write
  Entry prev{nullptr, 0};  // the previous string of the block
  int added = 0;           // the code the current step assigns (254 + k)
  bool damaged = false;

  // Codes k_from .. k_to (from 1) of a block, all of width kWidth. False
  // when the stream ends, is damaged (damaged set) or w reaches stop_at
  // (when not null) before k_to. Far from the stream's end one refill
  // serves a group of codes.
  //
  // The state is kept in locals here: output bytes are written through
  // a byte pointer, which would otherwise make the compiler reload every
  // member after each copy.
  template <int kWidth>
  bool run(int k_from, int k_to, const unsigned char* stop_at) {
    constexpr uint32_t kMask = (1u << kWidth) - 1;
    constexpr int kGroup = 56 / kWidth;
    Entry* const dict_ = dict;
    unsigned char* const end_ = end;
    uint32_t state_ = state;
    unsigned char* w_ = w;
    // A 16-byte store fits at w_ while w_ is below this (0 when fewer than
    // 16 bytes are left: w_ only moves on, so none fits in this run).
    const uintptr_t limit16 = end_ - w_ >= 16 ? uintptr_t(end_) - 15 : 0;
    Entry prev_ = prev;
    uint32_t added_ = uint32_t(added);
    // Writes the string of the code read as value at w_. False for a code
    // not yet assigned or a string that would pass the end.
    //
    // The source of a string ends before w_, or (the code being assigned:
    // the previous string and its own first byte) one byte into it, so a
    // copy in 16-byte pieces from the front reads only bytes it does not
    // write; the last byte is then set from the source, which for the
    // code being assigned is w_[0], already written. Pieces write up to
    // 15 bytes past the string: the next string writes over them, and the
    // caller clears them after the last.
    auto step = [&](uint32_t value, bool first) {
      const uint32_t code = (value ^ state_) & kMask;
      state_ = advance(state_, value);
      ++added_;
      if (code > added_) return false;
      if (!first) dict_[added_] = Entry{prev_.from, prev_.len + 1};
      const Entry e = dict_[code];
      const intptr_t len = e.len;
      const unsigned char* from = e.from;
      if (len <= 16 && uintptr_t(w_) < limit16) [[likely]] {
        copy16(w_, from);
      } else if (end_ - w_ >= ((len + 15) & ~intptr_t(15))) {
        for (intptr_t i = 0; i < len; i += 16) copy16(w_ + i, from + i);
      } else if (len <= end_ - w_) {
        std::memmove(w_, from, size_t(len - 1));
      } else {
        return false;
      }
      w_[len - 1] = from[len - 1];
      prev_ = Entry{w_, len};
      w_ += len;
      return true;
    };
    bool ok = true;
    int kk = k_from;
    if (kk == 1) {
      reader.refill();
      if (reader.have < kWidth) {
        ok = false;
      } else if (!step(reader.take(kWidth), true)) {
        ok = false;
        damaged = true;
      } else {
        kk++;
      }
    }
    while (ok && k_to - kk + 1 >= kGroup && reader.end - reader.in >= 8) {
      if (stop_at && w_ >= stop_at) {
        ok = false;
        break;
      }
      reader.refill();  // at least 56 bits
      uint64_t buf = reader.buf;
#pragma GCC unroll 8
      for (int g = 0; g < kGroup; g++) {
        const uint32_t value = uint32_t(buf >> (64 - kWidth));
        buf <<= kWidth;
        if (!step(value, false)) {
          ok = false;
          damaged = true;
          break;
        }
      }
      reader.buf = buf;
      reader.have -= kGroup * kWidth;
      kk += kGroup;
    }
    for (; ok && kk <= k_to; kk++) {
      if (stop_at && w_ >= stop_at) {
        ok = false;
        break;
      }
      reader.refill();
      if (reader.have < kWidth) {
        ok = false;
        break;
      }
      if (!step(reader.take(kWidth), false)) {
        ok = false;
        damaged = true;
      }
    }
    state = state_;
    w = w_;
    prev = prev_;
    added = int(added_);
    return ok;
  }
};

// Decodes the stream into out, at most size bytes. Returns the number of
// bytes written; *damaged is set for a code outside the dictionary, a
// string that would pass size, or anything after the padding. Of the
// bytes of out after those written, the first 15 are cleared and the rest
// left as they were (a zero-filled out stays zeros after what was decoded).
// Decodes until size bytes are out, or (stop below size) until at least
// stop bytes are: the bytes after what it returns are not decoded.
int unpack_stream(const unsigned char* in, int count, unsigned char* out, int size, uint32_t key,
                  bool* damaged, int stop = -1) {
  Decoder d{thread_dictionary(), CodeReader{in, in + count}, key, out + size, out};
  const unsigned char* stop_at = stop >= 0 && stop < size ? out + stop : nullptr;
  auto finish = [&] {
    const int written = int(d.w - out);
    if (written < size) std::memset(d.w, 0, size_t(std::min(size - written, 15)));
    return written;
  };
  for (;;) {
    // A block: codes 1..256 of 9 bits, to 768 of 10, to 1792 of 11, to
    // the end of a full block of 12.
    d.added = 254;
    if (!d.run<9>(1, 256, stop_at) || !d.run<10>(257, 768, stop_at) || !d.run<11>(769, 1792, stop_at) ||
        !d.run<12>(1793, kBlockCodes, stop_at))
      break;
  }
  if (d.damaged) {
    *damaged = true;
    return finish();
  }
  if (stop_at && d.w >= stop_at) return int(d.w - out);
  if (!d.reader.only_padding()) *damaged = true;
  return finish();
}

void log_corrupt(int64_t size) {
  hstring line;
  line.catc("corrupt packed data, nsz: ").catint64(size);
  LogText(line, kVerbSilent, nullptr);
}

}  // namespace

namespace {

// M4Pack, and with probe_at above 0 also the test of M4PackHandleKeyIfSmaller
// in the same pass: when the first probe_at bytes alone would pack to more
// than probe_room bytes, the result is -1 as soon as they are read. The
// codes of those bytes are the same in both (the strings do not depend on
// what follows), so only the last one, the current string, is still to
// be counted there. REQUIRES: probe_at < kBlockCodes, within the first
// block, which no input shorter than a full block can end.
int pack_codes(const unsigned char* in, int count, unsigned char* out, int room, uint32_t key, int probe_at,
               int probe_room) {
  if (count <= 0) return -1;
  PairTable table;
  CodeWriter writer{out, std::max(room, 0), key};
  const unsigned char* p = in;
  const unsigned char* const end = in + count;
  const unsigned char* stop = probe_at > 0 && probe_at < count ? in + probe_at : end;
  while (p < end) {
    // A block: the first byte is the current string.
    uint32_t w = *p++;
    uint32_t hash = PairTable::extend(0, w);
    int next = kFirstCode;
    table.clear(std::min(int(end - p), kFullCode - kFirstCode));
    uint32_t* const slots = table.slots;
    const uint32_t mask = table.mask;
    const int drop = 32 - table.bits;
    // The width changes at fixed codes: kept with the next bound instead
    // of worked out per code.
    int width = 9;
    int wider_at = 512;
    bool ended_full = false;
    for (;;) {
      while (p < stop) {
        const uint32_t b = *p++;
        const uint32_t pair = w << 8 | b;
        const uint32_t longer = PairTable::extend(hash, b);
        uint32_t i = PairTable::first_slot(longer, drop);
        uint32_t s = slots[i];
        while (s != 0 && s >> 12 != pair) [[unlikely]] {
          i = (i + 1) & mask;
          s = slots[i];
        }
        if (s != 0) {
          w = s & 0xFFF;
          hash = longer;
          continue;
        }
        if (next == kFullCode) [[unlikely]] {
          writer.put(int(w), 12);
          writer.put(int(b), 12);
          ended_full = true;
          break;
        }
        writer.put(int(w), width);
        if (writer.overflow) return -1;
        slots[i] = pair << 12 | uint32_t(next);
        next++;
        if (next == wider_at) [[unlikely]] {
          width++;
          wider_at <<= 1;
        }
        w = b;
        hash = PairTable::extend(0, b);
      }
      if (ended_full || stop == end) break;
      // The probe's stream: what is written, the current string with the
      // width of the next code, and the padding.
      const int64_t probe_bits = int64_t(writer.pos) * 8 + writer.pending + width;
      if ((probe_bits + 7) / 8 > probe_room) return -1;
      stop = end;
    }
    if (writer.overflow) return -1;
    if (!ended_full) writer.put(int(w), width);
  }
  writer.finish();
  return writer.overflow ? -1 : writer.pos;
}

static_assert(kPackProbeBytes < kBlockCodes, "the probe ends inside the first block");

// The most bytes a code stream of count input bytes takes: every code
// stands for at least one byte and has at most 12 bits.
int64_t max_stream(int64_t count) { return (count * 12 + 7) / 8; }

}  // namespace

int M4Pack(const unsigned char* in, int count, unsigned char* out, int room, uint32_t key) {
  return pack_codes(in, count, out, room, key, 0, 0);
}

handle_dummy_struct* M4PackHandleKey(handle_dummy_struct* h, int len, uint32_t key, unsigned char force) {
  if (!h) return nullptr;
  int n = m4blocksize(h);
  if (n <= len) return CopyM4Handle(h);
  // The stored form needs the size field beside the bytes: a message that
  // leaves no room for it in one block cannot be sent.
  if (int64_t(n) + kSizeField > int64_t(kMmMaxRequest)) return nullptr;
  int64_t room = (len != 0 || force) ? int64_t(n) * 4 + 4 : int64_t(n) + 4;
  // No stream is longer than max_stream: a smaller working room packs to
  // the same bytes, with less to give back.
  room = std::min<int64_t>(room, len + 5 + max_stream(n - len));
  room = std::min<int64_t>(room, kMmMaxRequest);
  // Not cleared: the packer writes before it reads, and the stored form
  // writes every byte it keeps.
  auto* out = static_cast<handle_dummy_struct*>(m4malloc(int(room)));
  if (!out) return nullptr;
  unsigned char* o = bytes_of(out);
  std::memcpy(o, h, size_t(len));
  const unsigned char* data = bytes_of(h) + len;
  int d = M4Pack(data, n - len, o + len + kSizeField, int(room) - len - 5, key);
  if (d >= 0) {
    put_be32(o + len, n);
    (void)HM2SetSize(&out, len + kSizeField + d);  // shrinks in place
  } else {
    // The working room may be smaller than the stored form (it is capped
    // at the allocator's limit): it grows before the bytes go in.
    handle_dummy_struct* grown = out;
    if (!HM2SetSize(&grown, n + kSizeField)) {
      m4free(out);
      return nullptr;
    }
    out = grown;
    o = bytes_of(out);
    put_be32(o + len, -1);
    std::memcpy(o + len + kSizeField, data, size_t(n - len));
  }
  return out;
}

handle_dummy_struct* M4StoredAsIsHandle(handle_dummy_struct* h, int len) {
  if (!h) return nullptr;
  const int n = m4blocksize(h);
  handle_dummy_struct* out = nullptr;
  if (!HM2SetSize(&out, n + kSizeField)) return nullptr;
  unsigned char* o = bytes_of(out);
  std::memcpy(o, h, size_t(len));
  put_be32(o + len, -1);
  std::memcpy(o + len + kSizeField, bytes_of(h) + len, size_t(n - len));
  return out;
}

namespace {

// The code stream of count bytes of data in out (room for count - 1
// bytes), or -1 when it would not be shorter than the data. Data whose
// first kPackProbeBytes do not pack shorter is stored as it is: tested in
// the same pass as the packing, when they are read.
int pack_if_shorter(const unsigned char* data, int count, unsigned char* out, uint32_t key) {
  const int probe_at = count >= 2 * kPackProbeBytes ? kPackProbeBytes : 0;
  return pack_codes(data, count, out, count - 1, key, probe_at, kPackProbeBytes - 1);
}

}  // namespace

handle_dummy_struct* M4PackGappedIfSmaller(handle_dummy_struct* h, int len, uint32_t key) {
  if (!h) return nullptr;
  const int n = m4blocksize(h);
  const int count = n - len - kSizeField;
  unsigned char* p = bytes_of(h);
  if (count > 0) {
    // Not cleared: the packer writes before it reads, and random data ends
    // the attempt after its probe.
    auto* out = static_cast<handle_dummy_struct*>(m4malloc(len + kSizeField + count));
    unsigned char* o = bytes_of(out);
    const int d = pack_if_shorter(p + len + kSizeField, count, o + len + kSizeField, key);
    if (d >= 0) {
      std::memcpy(o, p, size_t(len));
      put_be32(o + len, n - kSizeField);
      (void)HM2SetSize(&out, len + kSizeField + d);  // shrinks in place
      m4free(h);
      return out;
    }
    m4free(out);
  }
  put_be32(p + len, -1);
  return h;
}

handle_dummy_struct* M4PackHandleKeyIfSmaller(handle_dummy_struct* h, int len, uint32_t key) {
  if (!h) return nullptr;
  const int n = m4blocksize(h);
  if (n <= len) return CopyM4Handle(h);
  const int count = n - len;
  const unsigned char* data = bytes_of(h) + len;
  handle_dummy_struct* out = nullptr;
  if (!HM2SetSize(&out, len + kSizeField + count)) return nullptr;
  unsigned char* o = bytes_of(out);
  std::memcpy(o, h, size_t(len));
  const int d = pack_if_shorter(data, count, o + len + kSizeField, key);
  if (d < 0) {
    m4free(out);
    return M4StoredAsIsHandle(h, len);
  }
  put_be32(o + len, n);
  (void)HM2SetSize(&out, len + kSizeField + d);  // shrinks in place
  return out;
}

handle_dummy_struct* M4PackHandle(handle_dummy_struct* h, int len, unsigned char force) {
  return M4PackHandleKey(h, len, gvaluesp->packKey, force);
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
  return M4UnpackHandleKey(h, len, gvaluesp->packKey, nullptr);
}
