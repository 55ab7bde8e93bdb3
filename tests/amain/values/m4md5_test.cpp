#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4area.h"
#include "testtext.h"
#include "values/m4md5.h"

namespace {

std::string Md5Hex(const unsigned char* p, int n) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (int i = 0; i < n; ++i) {
    s += kHex[p[i] >> 4];
    s += kHex[p[i] & 15];
  }
  return s;
}

std::string Md5Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 31 + i / 7) & 0xFF);
  return s;
}

std::string ReferenceMD5(const std::string& s) {
  unsigned char d[16];
  unsigned int len = 0;
  EVP_Digest(s.data(), s.size(), d, &len, EVP_md5(), nullptr);
  return Md5Hex(d, 16);
}

TEST(MD5, RfcSuiteInUpperHex) {
  struct Case {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (const Case& c : cases) {
    hstring out;
    MD5String(H(c.text), out);
    EXPECT_EQ(S(out), c.digest) << c.text;
  }
}

TEST(MD5, PaddingBoundariesAndPiecewiseUpdates) {
  for (size_t n : {55, 56, 57, 63, 64, 65, 119, 120, 128, 1000}) {
    std::string data = Md5Pattern(n);
    std::string want = ReferenceMD5(data);
    unsigned char whole[16];
    M4_MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, data.data(), uint32_t(n));
    MD5Final(whole, &ctx);
    EXPECT_EQ(Md5Hex(whole, 16), want) << n;

    // Pieces of awkward sizes cross the buffer in every way.
    for (size_t piece : {1, 3, 63, 64, 65}) {
      unsigned char split[16];
      MD5Init(&ctx);
      for (size_t at = 0; at < n; at += piece) MD5Update(&ctx, data.data() + at, uint32_t(std::min(piece, n - at)));
      MD5Final(split, &ctx);
      EXPECT_EQ(Md5Hex(split, 16), want) << n << " in pieces of " << piece;
    }
  }
}

TEST(MD5, FinalClearsTheContext) {
  M4_MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, "secret", 6);
  unsigned char d[16];
  MD5Final(d, &ctx);
  M4_MD5_CTX zero;
  std::memset(&zero, 0, sizeof zero);
  EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof ctx), 0);
}

TEST(MD5, BlockWritesLengthByteFormWithZeroBytes) {
  // An input whose digest holds a zero byte: the digest is not text, and
  // all 17 bytes (and no more) are written.
  std::string data;
  for (int i = 0; i < 100000; ++i) {
    std::string d = ReferenceMD5(std::to_string(i));
    bool zero = false;
    for (size_t j = 0; j < 32; j += 2) zero = zero || d.compare(j, 2, "00") == 0;
    if (zero) {
      data = std::to_string(i);
      break;
    }
  }
  ASSERT_FALSE(data.empty());
  unsigned char out[20];
  std::memset(out, 0xEE, sizeof out);
  MD5Block(data.data(), int32_t(data.size()), out);
  EXPECT_EQ(out[0], 16);
  EXPECT_EQ(Md5Hex(out + 1, 16), ReferenceMD5(data));
  EXPECT_EQ(out[17], 0xEE);

  MD5Block(nullptr, 0, out);
  EXPECT_EQ(Md5Hex(out + 1, 16), "D41D8CD98F00B204E9800998ECF8427E");
}

TEST(MD5, AreaAcrossChunksAndEmpty) {
  M4AreaOwner area(NewM4Area());
  hstring out;
  MD5Area(area.get(), out);
  EXPECT_EQ(S(out), "D41D8CD98F00B204E9800998ECF8427E");

  std::string data = Md5Pattern(3 * kM4AreaChunkData + 17);
  AddToM4Area(area.get(), data.data(), int(data.size()));
  MD5Area(area.get(), out);
  EXPECT_EQ(S(out), ReferenceMD5(data));
  EXPECT_EQ(M4AreaGetSize(area.get()), data.size());
}

TEST(MD5, EntityTagOfParts) {
  M4AreaOwner parts(NewM4Area());
  std::string d1 = ReferenceMD5("part one"), d2 = ReferenceMD5("part two");
  auto raw = [](const std::string& hex) {
    hstring h = H(hex);
    h.hexdecode();
    return S(h);
  };

  // Something left from an earlier upload is forgotten at part 1.
  AddToM4Area(parts.get(), "stale", 5);
  hstring tag;
  CalcETag(parts.get(), H(d1), 1, tag);
  EXPECT_EQ(S(tag), ReferenceMD5(raw(d1)) + "-1");

  // Lower-case hex is read as well.
  std::string lower = d2;
  for (char& c : lower) c = char(std::tolower(c));
  CalcETag(parts.get(), H(lower), 2, tag);
  EXPECT_EQ(M4AreaGetSize(parts.get()), 32u);
  EXPECT_EQ(S(tag), ReferenceMD5(raw(d1) + raw(d2)) + "-2");
}

}  // namespace
