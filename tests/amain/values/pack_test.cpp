// The packer: round trips over random and record-like data with and
// without prefix and force flag, the exact stored forms (checked against
// streams made by an independent encoder of the documented format), the
// stated-size checks, damaged streams and wrong keys, and the limits for
// received messages.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "startup/m4global.h"
#include "testenv.h"
#include "values/m4pack.h"

namespace {

// Owns a handle for a test's length.
struct PackH {
  handle_dummy_struct* h = nullptr;
  PackH() = default;
  explicit PackH(handle_dummy_struct* p) : h(p) {}
  explicit PackH(const std::string& s) : h(M4HandleFromMem(s.data(), int(s.size()))) {}
  PackH(const PackH&) = delete;
  PackH& operator=(const PackH&) = delete;
  ~PackH() { m4free(h); }
  std::string bytes() const { return h ? std::string(reinterpret_cast<const char*>(h), size_t(m4blocksize(h))) : ""; }
};

std::string Random(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(rng());
  return s;
}

// Database-record-like bytes: fixed fields of length-byte names and codes
// padded with zeros, big-endian numbers and dates, much repetition.
std::string Records(size_t n, unsigned seed) {
  static const char* const kNames[] = {"Invoice", "Customer AB", "Stockholm", "EUR", "Net 30", "Item 1000-A"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) {
    for (int f = 0; f < 4; f++) {
      std::string name = kNames[rng() % 6];
      std::string field(22, '\0');
      field[0] = char(name.size());
      std::copy(name.begin(), name.end(), field.begin() + 1);
      s += field;
    }
    uint32_t amount = rng() % 100000;
    for (int i = 3; i >= 0; i--) s += char(amount >> (8 * i));
    s += std::string("\x07\xE8\x03", 3) + char(1 + rng() % 28);
  }
  s.resize(n);
  return s;
}

// A prefix of the de Bruijn sequence over bytes: no two adjacent pairs are
// equal, so every byte after the first assigns a dictionary code.
std::string DistinctPairs(size_t n) {
  std::string s;
  for (int a = 0; a < 256 && s.size() < n; a++) {
    s += char(a);
    for (int b = a + 1; b < 256 && s.size() < n; b++) s += std::string{char(a), char(b)};
  }
  s.resize(n);
  return s;
}

std::string Packed(const std::string& data, int len, unsigned char force, uint32_t key) {
  PackH in(data);
  PackH out(M4PackHandleKey(in.h, len, key, force));
  return out.bytes();
}

std::string Be32(int32_t v) {
  uint32_t u = uint32_t(v);
  return std::string{char(u >> 24), char(u >> 16), char(u >> 8), char(u)};
}

uint32_t Crc(const std::string& s) {
  return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(s.data()), uInt(s.size())));
}

TEST(Packer, RoundTripsEveryKindOfDataWithEachPrefixAndForce) {
  struct Case {
    const char* name;
    std::string data;
  } cases[] = {
      {"one byte", "x"},
      {"two bytes", "ab"},
      {"repeats ending within a wide copy of the end", "abcabcabcabcabcabcabcabcabcab"},
      {"records", Records(5000, 1)},
      {"records, several blocks", Records(300000, 2)},
      {"random, several blocks", Random(20000, 3)},
      {"one long run", std::string(100000, '\0')},
      {"dictionary full at the last byte", DistinctPairs(3841)},
      {"dictionary full one byte before the end", DistinctPairs(3842)},
  };
  std::vector<unsigned char> reused;  // one buffer for every case, as a reader keeps it
  for (const Case& c : cases) {
    for (int len : {0, 20}) {
      for (unsigned char force : {0, 1}) {
        SCOPED_TRACE(std::string(c.name) + " len " + std::to_string(len) + " force " + std::to_string(force));
        std::string data = std::string(size_t(len), 'P') + c.data;
        PackH in(data);
        PackH packed(M4PackHandleKey(in.h, len, ggp->packKey, force));
        ASSERT_NE(packed.h, nullptr);
        EXPECT_EQ(packed.bytes().substr(0, size_t(len)), data.substr(0, size_t(len)));
        EXPECT_EQ(in.bytes(), data);  // the source is left alone
        unsigned char error = 0;
        PackH back(M4UnpackHandleKey(packed.h, len, ggp->packKey, &error));
        EXPECT_EQ(error, 0);
        EXPECT_TRUE(back.bytes() == data);
        PackH back2(M4UnpackHandle(packed.h, len));
        EXPECT_TRUE(back2.bytes() == data);
        if (len == 0) {
          ASSERT_TRUE(M4UnpackBytesKey(reinterpret_cast<const unsigned char*>(packed.h), m4blocksize(packed.h),
                                       ggp->packKey, &reused));
          EXPECT_TRUE(std::string(reused.begin(), reused.end()) == data);
        }
      }
    }
  }
}

// The form chosen for file-transfer frames: packed only when shorter;
// random data (a chunk of a compressed backup) is stored as it is, also
// when only its start is random. Either form unpacks to the data.
TEST(Packer, PackIfSmallerStoresWhatDoesNotShrinkAndPacksTheRest) {
  const std::string head(20, 'h');
  const std::string randomThenText = Random(1024, 5) + Records(9000, 6);
  const struct {
    std::string data;
    bool stored;
  } cases[] = {{Random(9900, 1), true},      {Random(1500, 2), true},     {Records(9900, 3), false},
               {Records(1500, 4), false},    {randomThenText, true},      {std::string(3000, 'a'), false},
               {Records(2048, 7), false},    {"x", true}};
  for (const auto& c : cases) {
    PackH in(head + c.data);
    PackH packed(M4PackHandleKeyIfSmaller(in.h, 20, 0x7A31C4E9u));
    const std::string bytes = packed.bytes();
    ASSERT_GE(bytes.size(), 21u);
    EXPECT_EQ(bytes.substr(0, 20), head);
    EXPECT_EQ(bytes.substr(20, 4) == Be32(-1), c.stored) << c.data.size();
    if (!c.stored) { EXPECT_LT(bytes.size(), 24 + c.data.size()); }
    unsigned char error = 0;
    PackH back(M4UnpackHandleKey(packed.h, 20, 0x7A31C4E9u, &error));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(back.bytes(), head + c.data) << c.data.size();
  }
}

TEST(Packer, StoredFormsMatchTheDocumentedFormat) {
  uint32_t key = ggp->packKey;
  EXPECT_EQ(key, kDefaultPackKey);
  // "A": one 9-bit code 0x41 XOR the low 9 bits of the key (0x067) = 0x026.
  EXPECT_EQ(Packed("A", 0, 1, key), Be32(1) + std::string("\x13\x00", 2));
  // Without force a one-byte stream does not fit in n - 1 = 0 bytes.
  EXPECT_EQ(Packed("A", 0, 0, key), Be32(-1) + "A");
  // Random bytes: stored as they are without prefix; packed however long
  // the stream with one.
  std::string random = Random(1000, 7);
  EXPECT_EQ(Packed(random, 0, 0, key), Be32(-1) + random);
  std::string framed = std::string(20, 'h') + random;
  std::string packed = Packed(framed, 20, 0, key);
  EXPECT_EQ(packed.substr(0, 24), std::string(20, 'h') + Be32(1020));
  EXPECT_GT(packed.size(), framed.size() + 4);
  // A handle of at most len bytes is a plain copy.
  EXPECT_EQ(Packed("0123456789", 10, 1, key), "0123456789");

  // Streams made by a separate encoder written from the format's
  // description: "AB", "ABABABABAB", three blocks of pseudo-random bytes
  // and a text under another key.
  EXPECT_EQ(Packed("AB", 0, 1, key), Be32(2) + std::string("\x13\x32\x80", 3));
  EXPECT_EQ(Packed("ABABABABAB", 0, 1, key), Be32(10) + std::string("\x13\x32\xb1\x34\xb7\x14\x88", 7));
  std::string lcg;
  uint32_t x = 1;
  for (int i = 0; i < 12000; i++) {
    x = (x * 1103515245u + 12345u) & 0x7FFFFFFFu;
    lcg += char((x >> 16) & 255);
  }
  std::string blocks = Packed(lcg, 0, 1, key).substr(4);
  EXPECT_EQ(blocks.size(), 16417u);
  EXPECT_EQ(Crc(blocks), 0x22A75437u);
  std::string text;
  for (int i = 0; i < 4; i++)
    for (int b = 0; b < 256; b++) text += char(b);
  for (int i = 0; i < 200; i++) text += "tarno";
  std::string other = Packed(text, 0, 1, 0x12345678u).substr(4);
  EXPECT_EQ(other.size(), 837u);
  EXPECT_EQ(Crc(other), 0xCFE73402u);
}

TEST(Packer, FullBlockEndsWithTwoTwelveBitCodes) {
  // 3841 bytes with distinct pairs: 256 codes of 9 bits, 512 of 10, 1024
  // of 11, 2047 of 12, then the two 12-bit codes: 43276 bits.
  std::string data = DistinctPairs(3841);
  unsigned char out[8000];
  EXPECT_EQ(M4Pack(reinterpret_cast<const unsigned char*>(data.data()), int(data.size()), out, sizeof out, 99),
            (43276 + 7) / 8);
}

TEST(Packer, PackRefusesEmptyInputAndTooLittleRoom) {
  unsigned char in[3] = {1, 2, 3};
  unsigned char out[8];
  EXPECT_EQ(M4Pack(in, 0, out, sizeof out, 1), -1);
  EXPECT_EQ(M4Pack(in, 3, out, 3, 1), -1);  // three 9-bit codes need 4 bytes
  EXPECT_EQ(M4Pack(in, 3, out, 4, 1), 4);
  PackH none;
  EXPECT_EQ(M4PackHandle(none.h, 0, 1), nullptr);
  EXPECT_EQ(M4UnpackHandle(none.h, 0), nullptr);
}

TEST(Packer, ShortPackedHandlesAndStoredFormUnpackAsCopies) {
  PackH tiny(std::string("abcd"));
  PackH back(M4UnpackHandle(tiny.h, 0));
  EXPECT_EQ(back.bytes(), "abcd");
  std::string header(20, 'r');
  PackH framed(header + "wxyz");
  PackH back2(M4UnpackHandle(framed.h, 20));
  EXPECT_EQ(back2.bytes(), header + "wxyz");
  PackH raw(header + Be32(-1) + "body");
  PackH back3(M4UnpackHandle(raw.h, 20));
  EXPECT_EQ(back3.bytes(), header + "body");
}

TEST(Packer, StatedSizesOutsideTheRangeAreLoggedAndRefused) {
  LogCapture log;
  for (int32_t size : {500000001, -2, 5}) {
    SCOPED_TRACE(size);
    std::string prefix(10, 'p');
    PackH bad(prefix + Be32(size) + "stream");
    unsigned char error = 0;
    EXPECT_EQ(M4UnpackHandleKey(bad.h, 10, 1, &error), nullptr);
    EXPECT_EQ(error, 1);
  }
  EXPECT_NE(log.text().find("corrupt packed data, nsz: 500000001"), std::string::npos);
  EXPECT_NE(log.text().find("corrupt packed data, nsz: -2"), std::string::npos);
  EXPECT_NE(log.text().find("corrupt packed data, nsz: 5"), std::string::npos);  // below the prefix
}

TEST(Packer, SizeTheStreamCannotHoldIsRefusedBeforeAllocating) {
  // A client (program mode 3) passes the message limits; a few bytes that
  // claim 400 MB must not get a 400 MB buffer.
  LogCapture log;
  std::string message = std::string(20, 'f') + Be32(400000000) + Random(16, 4);
  PackH in(message);
  unsigned char error = 0;
  EXPECT_EQ(M4UnpackHandleKeyMaxSz(in.h, 20, 5, kProgramMode(3), &error), nullptr);
  EXPECT_EQ(error, 1);
  EXPECT_NE(log.text().find("corrupt packed data, nsz: 400000000"), std::string::npos);
  // A two-byte stream holds one code: one byte at most.
  PackH one(Be32(1) + std::string("\x13\x00", 2));
  PackH back(M4UnpackHandle(one.h, 0));
  EXPECT_EQ(back.bytes(), "A");
  PackH two(Be32(2) + std::string("\x13\x00", 2));
  EXPECT_EQ(M4UnpackHandle(two.h, 0), nullptr);
}

TEST(Packer, DamagedStreamIsReportedAndNeverWritesPastTheStatedSize) {
  std::string data = Records(20000, 5);
  std::string packed = Packed(data, 0, 0, ggp->packKey);
  ASSERT_LT(packed.size(), data.size());
  struct Damage {
    const char* name;
    std::string bytes;
  } damages[] = {
      {"truncated", packed.substr(0, packed.size() - 7)},
      {"a byte changed", [&] {
         std::string s = packed;
         s[s.size() / 2] ^= 0x5A;
         return s;
       }()},
      {"bytes appended", packed + "xyz"},
      {"stated size one less", Be32(int32_t(data.size()) - 1) + packed.substr(4)},
      {"stated size one more", Be32(int32_t(data.size()) + 1) + packed.substr(4)},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    PackH in(d.bytes);
    EXPECT_EQ(M4UnpackHandle(in.h, 0), nullptr);
    std::vector<unsigned char> out(size_t(1) << 16, 0xEE);
    EXPECT_FALSE(M4UnpackBytesKey(reinterpret_cast<const unsigned char*>(d.bytes.data()), int(d.bytes.size()),
                                  ggp->packKey, &out));
    unsigned char error = 0;
    PackH kept(M4UnpackHandleKey(in.h, 0, ggp->packKey, &error));
    EXPECT_EQ(error, 1);
    EXPECT_EQ(m4blocksize(kept.h), int32_t(uint32_t(uint8_t(d.bytes[0])) << 24 | uint32_t(uint8_t(d.bytes[1])) << 16 |
                                           uint32_t(uint8_t(d.bytes[2])) << 8 | uint8_t(d.bytes[3])));
    if (std::string(d.name) == "truncated") {
      // What was decoded, then zeros: nothing of the decoder's own copies
      // is left past the end of what it wrote.
      std::string got = kept.bytes();
      size_t same = 0;
      while (same < got.size() && got[same] == data[same]) same++;
      EXPECT_GT(same, data.size() / 2);
      EXPECT_EQ(got.find_first_not_of('\0', same), std::string::npos);
    }
  }
}

TEST(Packer, WrongKeyIsDetected) {
  for (const std::string& data : {Records(3000, 6), Random(3000, 6)}) {
    std::string packed = Packed(data, 20, 1, 1111);
    PackH in(packed);
    EXPECT_EQ(M4UnpackHandleKey(in.h, 20, 2222, nullptr), nullptr);
    unsigned char error = 0;
    PackH kept(M4UnpackHandleKey(in.h, 20, 2222, &error));
    EXPECT_EQ(error, 1);
    EXPECT_EQ(m4blocksize(kept.h), int32_t(data.size()));
  }
}

TEST(Packer, RandomByteFlipsNeverCrash) {
  std::string data = Records(6000, 8);
  std::string packed = Packed(data, 20, 1, 77);
  std::mt19937 rng(9);
  for (int round = 0; round < 300; round++) {
    std::string s = packed;
    for (int flips = 1 + int(rng() % 3); flips > 0; flips--) s[24 + rng() % (s.size() - 24)] ^= char(1 + rng() % 255);
    PackH in(s);
    unsigned char error = 0;
    PackH out(M4UnpackHandleKey(in.h, 20, 77, &error));
    ASSERT_NE(out.h, nullptr);
    EXPECT_EQ(m4blocksize(out.h), int32_t(data.size()));
    if (!error) {
      EXPECT_TRUE(out.bytes() == s.substr(0, 20) + data.substr(20));
    }
  }
}

TEST(Packer, ReceivedMessageLimits) {
  LogCapture log;
  // The packed size: 1,000,000 bytes pass, 1,000,001 do not, except for a
  // client of a remote server.
  for (int total : {1000000, 1000001}) {
    SCOPED_TRACE(total);
    std::string body = Random(size_t(total - 24), unsigned(total));
    PackH in(std::string(20, 'h') + Be32(-1) + body);
    PackH out(M4UnpackHandleKeyMaxSz(in.h, 20, 3, kProgramMode(1), nullptr));
    EXPECT_EQ(out.h != nullptr, total == 1000000);
    PackH client(M4UnpackHandleKeyMaxSz(in.h, 20, 3, kProgramMode(3), nullptr));
    EXPECT_EQ(m4blocksize(client.h), total - 4);
  }
  EXPECT_NE(log.text().find("M4UnpackHandleKeyMaxSz1 too big message"), std::string::npos);
  // The stated size: 2,000,000 passes, 2,000,001 does not.
  for (int size : {2000000, 2000001}) {
    SCOPED_TRACE(size);
    std::string data(size_t(size), 'z');
    std::string packed = Packed(data, 0, 1, 3);
    PackH in(packed);
    PackH out(M4UnpackHandleKeyMaxSz(in.h, 0, 3, kProgramMode(0), nullptr));
    EXPECT_EQ(out.h != nullptr, size == 2000000);
    PackH client(M4UnpackHandleKeyMaxSz(in.h, 0, 3, kProgramMode(3), nullptr));
    EXPECT_TRUE(client.bytes() == data);
  }
  std::string expected = "M4UnpackHandleKeyMaxSz2 too big message, unpacked size 2000001 packed size ";
  EXPECT_NE(log.text().find(expected), std::string::npos);
}

// The decoder as it was first written, one code at a time with byte-wise
// copies: the reference the faster decoder must match on every stream,
// whole or damaged. Returns the bytes decoded into a zero-filled buffer of
// the stated size and whether the stream was sound and filled it.
std::pair<std::string, bool> ReferenceUnpack(const std::string& packed, uint32_t key) {
  auto byte = [&](size_t i) { return uint32_t(uint8_t(packed[i])); };
  const int32_t size = int32_t(byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3));
  std::string out(size_t(size), '\0');
  std::vector<std::pair<int, int>> dict(4096);  // offset, length of codes from 256
  size_t bit = 32, bits = packed.size() * 8;
  uint32_t state = key;
  int written = 0, k = 0;
  std::pair<int, int> prev{0, 0};
  for (;;) {
    const int next_k = k + 1;
    const int width = next_k <= 256 ? 9 : next_k <= 768 ? 10 : next_k <= 1792 ? 11 : 12;
    if (bits - bit < size_t(width)) break;
    uint32_t value = 0;
    for (int i = 0; i < width; i++, bit++) value = value << 1 | (byte(bit / 8) >> (7 - bit % 8) & 1);
    const int code = int((value ^ state) & ((1u << width) - 1));
    state = (state + value) * kPackStateMul + kPackStateAdd;
    k = next_k;
    const int added = 254 + k;
    if (code > added) return {out, false};
    if (k > 1) dict[size_t(added)] = {prev.first, prev.second + 1};
    const int len = code < 256 ? 1 : dict[size_t(code)].second;
    if (len > size - written) return {out, false};
    if (code < 256) {
      out[size_t(written)] = char(code);
    } else {
      for (int i = 0; i < len; i++) out[size_t(written + i)] = out[size_t(dict[size_t(code)].first + i)];
    }
    prev = {written, len};
    written += len;
    if (k == 3841) k = 0;
  }
  // Only zero padding of less than a byte may follow the last code.
  bool padding = bits - bit < 8;
  for (; bit < bits; bit++) padding = padding && (byte(bit / 8) >> (7 - bit % 8) & 1) == 0;
  return {out, padding && written == size};
}

// Strings of every length around the decoder's 16-byte pieces, runs that
// reach the end of the output, and the block sizes.
std::string MixedRuns(unsigned seed) {
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < 12000) {
    const int kind = s.empty() ? 0 : int(rng() % 4);
    const size_t n = 1 + rng() % 70;
    if (kind == 0) s += std::string(n, char('a' + rng() % 3));
    else if (kind == 1) s += Random(n, unsigned(rng()));
    else s += s.substr(rng() % s.size(), n);  // a repeat of earlier bytes
  }
  return s;
}

// A stated size of zero (or below one 16-byte piece) with codes after it:
// damaged, and nothing is written, also into an empty buffer.
TEST(Packer, CodesBeyondASmallStatedSizeAreRefusedWithoutWriting) {
  const std::string stream = Packed(Records(200, 40), 0, 1, ggp->packKey).substr(4);
  for (int32_t size : {0, 1, 15}) {
    SCOPED_TRACE(size);
    const std::string in = Be32(size) + stream;
    std::vector<unsigned char> out;  // never allocated
    EXPECT_FALSE(M4UnpackBytesKey(reinterpret_cast<const unsigned char*>(in.data()), int(in.size()),
                                  ggp->packKey, &out));
    EXPECT_EQ(out.size(), size_t(size));
    PackH h(in);
    unsigned char error = 0;
    PackH kept(M4UnpackHandleKey(h.h, 0, ggp->packKey, &error));
    if (kept.h) {
      EXPECT_EQ(error, 1);
    }
  }
}

TEST(Packer, DecodesEveryStreamAsTheByteWiseDecoder) {
  const uint32_t key = ggp->packKey;
  std::vector<std::string> inputs = {Records(5000, 21), Random(3000, 22), DistinctPairs(3842), std::string(5000, 'q'),
                                     Records(40000, 23)};
  for (unsigned seed = 30; seed < 36; seed++) inputs.push_back(MixedRuns(seed));
  for (size_t n : {1, 2, 15, 16, 17, 31, 32, 33, 47}) inputs.push_back(std::string(n, 'r'));
  // Record-sized data whose last strings are long repeats: the decoder's
  // groups of codes change from unchecked to checked writes near the end.
  for (size_t n : {60, 97, 130, 203, 301, 411, 555}) inputs.push_back(MixedRuns(40 + unsigned(n)).substr(0, n));
  std::mt19937 rng(24);
  for (const std::string& data : inputs) {
    SCOPED_TRACE("data of " + std::to_string(data.size()) + " bytes");
    const std::string packed = Packed(data, 0, 1, key);
    std::vector<std::string> streams = {packed, packed.substr(0, packed.size() - 1), packed + '\x01'};
    for (int round = 0; round < 40; round++) {
      std::string s = packed;
      if (round % 2) s.resize(4 + rng() % (s.size() - 4));
      if (s.size() > 4 && round % 3 != 1) s[4 + rng() % (s.size() - 4)] ^= char(1 + rng() % 255);
      streams.push_back(s);
    }
    for (const std::string& s : streams) {
      if (s.size() <= 4) continue;
      const auto [want, sound] = ReferenceUnpack(s, key);
      PackH in(s);
      unsigned char error = 0;
      PackH got(M4UnpackHandleKey(in.h, 0, key, &error));
      if (!got.h) continue;  // a stated size the stream cannot hold: refused before decoding
      ASSERT_EQ(error == 0, sound);
      ASSERT_TRUE(got.bytes() == want);
      if (sound) {
        // Decoding only a start gives at least that start, as decoded whole.
        std::vector<unsigned char> out;
        for (int start : {1, 40, int(data.size()) / 2}) {
          int valid = 0;
          ASSERT_TRUE(M4UnpackBytesKeyPrefix(reinterpret_cast<const unsigned char*>(s.data()), int(s.size()), key,
                                             start, &out, &valid));
          ASSERT_GE(valid, std::min(start, int(want.size())));
          ASSERT_TRUE(std::string(out.begin(), out.begin() + valid) == want.substr(0, size_t(valid)));
        }
      }
    }
  }
}

// The encoder as it was first written: the dictionary in a map, one code
// at a time, each byte of the stream leaving with the room tested before
// it. The reference the faster encoder must match byte for byte; -1 as
// M4Pack gives it.
std::pair<std::string, int> ReferencePack(const std::string& data, int room, uint32_t key) {
  if (data.empty()) return {"", -1};
  std::string out;
  uint64_t bits = 0;
  int pending = 0;
  uint32_t state = key;
  bool overflow = false;
  auto put = [&](uint32_t code, int width) {
    const uint32_t value = (code ^ state) & ((1u << width) - 1);
    state = (state + value) * kPackStateMul + kPackStateAdd;
    bits = bits << width | value;
    pending += width;
    while (pending >= 8) {
      if (int(out.size()) >= room) overflow = true;
      out += char(bits >> (pending - 8));
      pending -= 8;
    }
  };
  auto width = [](int c) { return c < 512 ? 9 : c < 1024 ? 10 : c < 2048 ? 11 : 12; };
  size_t pos = 0;
  while (pos < data.size()) {
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> dict;
    uint32_t w = uint8_t(data[pos++]);
    int next = 256;
    bool full = false;
    while (pos < data.size()) {
      const uint32_t b = uint8_t(data[pos++]);
      auto found = dict.find({w, b});
      if (found != dict.end()) {
        w = found->second;
        continue;
      }
      if (next == 4095) {
        put(w, 12);
        put(b, 12);
        full = true;
        break;
      }
      put(w, width(next));
      dict[{w, b}] = uint32_t(next++);
      w = b;
    }
    if (!full) put(w, width(next));
  }
  if (pending > 0) {
    if (int(out.size()) >= room) overflow = true;
    out += char(bits << (8 - pending));
  }
  if (overflow) return {"", -1};
  return {out, int(out.size())};
}

// Byte for byte as the reference, with the room just enough and one byte
// short, and through the handle operations: forced with a prefix (the
// packed form however long), and the pack-if-smaller test of its start.
TEST(Packer, PacksExactlyAsTheByteWiseEncoder) {
  std::string edgeRuns = std::string(700, 'e') + Records(3000, 50) + std::string(9000, '\0');
  std::string longRuns;
  for (int i = 0; i < 40; i++) longRuns += std::string(size_t(1 + i * 997 % 5000), char('A' + i % 3));
  const struct {
    const char* name;
    std::string data;
  } cases[] = {
      {"one byte", "z"},
      {"all one byte, many blocks", std::string(200000, '\xff')},
      {"no repeats: a full block and one over", DistinctPairs(3841) + DistinctPairs(3842)},
      {"runs at both edges", edgeRuns},
      {"long runs of changing lengths", longRuns},
      {"records, several blocks", Records(120000, 51)},
      {"random, several blocks", Random(30000, 52)},
      {"random start, records after", Random(1024, 53) + Records(5000, 54)},
      {"records start, random after", Records(1024, 55) + Random(5000, 56)},
      {"mixed runs", MixedRuns(57)},
  };
  for (const auto& c : cases) {
    for (uint32_t key : {kDefaultPackKey, kFileTransferPackKey, 0u}) {
      SCOPED_TRACE(std::string(c.name) + " key " + std::to_string(key));
      const auto [want, length] = ReferencePack(c.data, 1 << 30, key);
      ASSERT_GT(length, 0);
      const auto* in = reinterpret_cast<const unsigned char*>(c.data.data());
      std::vector<unsigned char> out(size_t(length) + 16, 0xAB);
      ASSERT_EQ(M4Pack(in, int(c.data.size()), out.data(), length, key), length);
      ASSERT_TRUE(std::string(out.begin(), out.begin() + length) == want);
      EXPECT_EQ(M4Pack(in, int(c.data.size()), out.data(), length - 1, key), -1);

      const std::string head(20, 'H');
      PackH framed(head + c.data);
      PackH forced(M4PackHandleKey(framed.h, 20, key, 0));
      ASSERT_TRUE(forced.bytes() == head + Be32(int32_t(c.data.size()) + 20) + want);

      PackH ifSmaller(M4PackHandleKeyIfSmaller(framed.h, 20, key));
      const bool probeFails = c.data.size() >= 2 * size_t(kPackProbeBytes) &&
                              ReferencePack(c.data.substr(0, kPackProbeBytes), kPackProbeBytes - 1, key).second < 0;
      const bool stored = probeFails || length >= int(c.data.size());
      ASSERT_TRUE(ifSmaller.bytes() == head + (stored ? Be32(-1) + c.data : Be32(int32_t(c.data.size()) + 20) + want));
    }
  }
}

// The pack-if-smaller test of the start at its edge: starts that pack to
// exactly one byte less than the probe (packed) and to one or two bytes
// more (stored), made of random bytes and then a run.
TEST(Packer, PackIfSmallerDecidesAtTheProbesEdgeAsThePackedStartSays) {
  const std::string random = Random(kPackProbeBytes, 60);
  const std::string rest = Records(4000, 61);
  int found = 0;
  for (int r = 700; r <= kPackProbeBytes && found != 3; r++) {
    const std::string start = random.substr(0, size_t(r)) + std::string(size_t(kPackProbeBytes - r), 'a');
    const int length = ReferencePack(start, 1 << 30, kFileTransferPackKey).second;
    if (length < kPackProbeBytes - 1 || length > kPackProbeBytes + 1) continue;
    found |= length >= kPackProbeBytes ? 1 : 2;
    SCOPED_TRACE("random bytes " + std::to_string(r) + ", start packs to " + std::to_string(length));
    PackH in(start + rest);
    PackH packed(M4PackHandleKeyIfSmaller(in.h, 0, kFileTransferPackKey));
    EXPECT_EQ(packed.bytes().substr(0, 4) == Be32(-1), length >= kPackProbeBytes);
    PackH back(M4UnpackHandleKey(packed.h, 0, kFileTransferPackKey, nullptr));
    EXPECT_TRUE(back.bytes() == start + rest);
  }
  EXPECT_EQ(found, 3);  // both sides of the edge were met
}

}  // namespace
