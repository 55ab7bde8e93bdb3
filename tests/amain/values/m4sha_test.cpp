#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4hand.h"
#include "testtext.h"
#include "values/m4sha.h"

namespace {

std::string ShaHex(const unsigned char* p, size_t n) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kHex[p[i] >> 4];
    s += kHex[p[i] & 15];
  }
  return s;
}

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(c));
  return s;
}

std::string ShaPattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 131 + i / 3) & 0xFF);
  return s;
}

std::string ShaReference(const EVP_MD* md, const std::string& s) {
  unsigned char d[64];
  unsigned int len = 0;
  EVP_Digest(s.data(), s.size(), d, &len, md, nullptr);
  return ShaHex(d, len);
}

std::string ReferenceHmac(const EVP_MD* md, const std::string& key, const std::string& msg) {
  unsigned char d[64];
  unsigned int len = 0;
  HMAC(md, key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), d, &len);
  return ShaHex(d, len);
}

std::string Sha1(const std::string& s) {
  unsigned char d[20];
  SHA1String(H(s), d);
  return ShaHex(d, 20);
}

std::string Sha512(const std::string& s) {
  M4_SHA512_CTX ctx;
  M4SHA512Init(&ctx);
  M4SHA512Update(&ctx, s.data(), s.size());
  unsigned char d[64];
  M4SHA512Final(d, &ctx);
  return ShaHex(d, 64);
}

std::string FromBase64(const hstring& b64) {
  hstring h(b64);
  h.base64decode();
  return ShaHex(reinterpret_cast<const unsigned char*>(h.data()), size_t(h.length()));
}

const std::string kTwoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const std::string kTwoBlocks512 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

TEST(SHA, FipsExamples) {
  EXPECT_EQ(Sha1("abc"), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  EXPECT_EQ(Sha1(kTwoBlocks), "84983E441C3BD26EBAAE4AA1F95129E5E54670F1");
  EXPECT_EQ(Sha1(std::string(1000000, 'a')), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F");

  hstring out;
  SHA256StringToHex(H("abc"), out);
  EXPECT_EQ(S(out), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");

  EXPECT_EQ(Sha512("abc"),
            "DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A"
            "2192992A274FC1A836BA3C23A3FEEBBD454D4423643CE80E2A9AC94FA54CA49F");
  EXPECT_EQ(Sha512(kTwoBlocks512),
            "8E959B75DAE313DA8CF4F72814FC143F8F7779C6EB9F7FA17299AEADB6889018"
            "501D289E4900F7E4331B99DEC4B5433AC7D329EEB6DD26545E96E55B874BE909");
}

TEST(SHA, PaddingBoundariesAndPieces) {
  for (size_t n : {0, 1, 55, 56, 57, 63, 64, 65, 111, 112, 113, 127, 128, 129, 255, 256, 1000}) {
    std::string data = ShaPattern(n);
    EXPECT_EQ(Sha1(data), ShaReference(EVP_sha1(), data)) << n;
    EXPECT_EQ(Sha512(data), ShaReference(EVP_sha512(), data)) << n;
    for (size_t piece : {1, 7, 64, 127, 129}) {
      SHA1_CTX c1;
      M4_SHA512_CTX c5;
      SHA1Init(&c1);
      M4SHA512Init(&c5);
      for (size_t at = 0; at < n; at += piece) {
        size_t k = std::min(piece, n - at);
        SHA1Update(&c1, data.data() + at, uint32_t(k));
        M4SHA512Update(&c5, data.data() + at, k);
      }
      unsigned char d1[20], d5[64];
      SHA1Final(d1, &c1);
      M4SHA512Final(d5, &c5);
      EXPECT_EQ(ShaHex(d1, 20), ShaReference(EVP_sha1(), data)) << n << "/" << piece;
      EXPECT_EQ(ShaHex(d5, 64), ShaReference(EVP_sha512(), data)) << n << "/" << piece;
    }
  }
}

TEST(SHA, PortableAndAcceleratedSha1Agree) {
  // SHA1Transform goes through the same dispatch as the stream; compare a
  // long run of blocks against the reference to exercise the fast path's
  // chaining across many blocks.
  std::string data = ShaPattern(64 * 257 + 3);
  EXPECT_EQ(Sha1(data), ShaReference(EVP_sha1(), data));
}

TEST(SHA, Sha1FinalLeavesNoTraceOfTheMessage) {
  SHA1_CTX a, b;
  unsigned char d[20];
  SHA1Init(&a);
  SHA1Update(&a, "first secret", 12);
  SHA1Final(d, &a);
  SHA1Init(&b);
  SHA1Update(&b, "another, longer secret text", 27);
  SHA1Final(d, &b);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  EXPECT_EQ(a.count[0], 0u);
  EXPECT_EQ(a.count[1], 0u);
}

TEST(SHA, EmptyInputsGiveTheDigestOfNoBytes) {
  const std::string empty1 = ShaReference(EVP_sha1(), "");
  unsigned char d[64];
  SHA1String(hstring(), d);
  EXPECT_EQ(ShaHex(d, 20), empty1);
  SHA1Handle(nullptr, d);
  EXPECT_EQ(ShaHex(d, 20), empty1);
  M4AreaOwner area(NewM4Area());
  SHA1Area(area.get(), d);
  EXPECT_EQ(ShaHex(d, 20), empty1);
  SHA256Area(area.get(), d);
  EXPECT_EQ(ShaHex(d, 32), ShaReference(EVP_sha256(), ""));
  hstring out;
  SHA512AreaHash(area.get(), out);
  EXPECT_EQ(S(out), ShaReference(EVP_sha512(), ""));
}

TEST(SHA, AreaAndHandleDigestsWalkEveryByte) {
  std::string data = ShaPattern(2 * kM4AreaChunkData + 500);
  M4AreaOwner area(NewM4Area());
  AddToM4Area(area.get(), data.data(), int(data.size()));
  unsigned char d[64];
  SHA1Area(area.get(), d);
  EXPECT_EQ(ShaHex(d, 20), ShaReference(EVP_sha1(), data));
  SHA256Area(area.get(), d);
  EXPECT_EQ(ShaHex(d, 32), ShaReference(EVP_sha256(), data));
  hstring out;
  SHA512AreaHash(area.get(), out);
  EXPECT_EQ(S(out), ShaReference(EVP_sha512(), data));

  handle_dummy_struct* h = M4HandleFromMem(data.data(), int(data.size()));
  SHA1Handle(h, d);
  m4free(h);
  EXPECT_EQ(ShaHex(d, 20), ShaReference(EVP_sha1(), data));
}

TEST(HMAC, RfcCases) {
  const std::string kLongKeyText = "Test Using Larger Than Block-Size Key - Hash Key First";
  struct Case {
    std::string key, msg, sha1, sha256;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There", "B617318655057264E28BC0B6FB378C8EF146BE00",
       "B0344C61D8DB38535CA8AFCEAF0BF12B881DC200C9833DA726E9376C2E32CFF7"},
      {"Jefe", "what do ya want for nothing?", "EFFCDF6AE5EB2FA2D27416D5F184DF9C259A7C79",
       "5BDCC146BF60754E6A042426089575C75A003F089D2739839DEC58B964EC3843"},
      {std::string(80, '\xaa'), kLongKeyText, "AA4AE5E15272D00E95705637CE8A3B55ED402112",
       Upper(ReferenceHmac(EVP_sha256(), std::string(80, '\xaa'), kLongKeyText))},
      {std::string(131, '\xaa'), kLongKeyText, Upper(ReferenceHmac(EVP_sha1(), std::string(131, '\xaa'), kLongKeyText)),
       "60E431591EE0B67F0D8A26AACBF5B77F8E0BC6213728C5140546040F0EE37F54"},
  };
  for (const Case& c : cases) {
    hstring out;
    HMACSHA1String(H(c.key), H(c.msg), out);
    EXPECT_EQ(out.length(), 28);
    EXPECT_EQ(FromBase64(out), c.sha1);
    HMACSHA256String(H(c.key), H(c.msg), out);
    EXPECT_EQ(out.length(), 44);
    EXPECT_EQ(FromBase64(out), c.sha256);
    HMACSHA256StringHex(H(c.key), H(c.msg), out);
    EXPECT_EQ(S(out), c.sha256);
    HMACSHA256StringBin(H(c.key), H(c.msg), out);
    EXPECT_EQ(ShaHex(reinterpret_cast<const unsigned char*>(out.data()), 32), c.sha256);
  }
}

TEST(HMAC, KeyLengthsAroundTheBlockSizeAndAreas) {
  std::string msg = ShaPattern(3 * kM4AreaChunkData);
  M4AreaOwner area(NewM4Area());
  AddToM4Area(area.get(), msg.data(), int(msg.size()));
  for (size_t keyLen : {0, 1, 63, 64, 65, 200}) {
    std::string key = ShaPattern(keyLen + 5).substr(5);
    hstring out;
    HMACSHA1Area(H(key), area.get(), out);
    EXPECT_EQ(FromBase64(out), ReferenceHmac(EVP_sha1(), key, msg)) << keyLen;
    HMACSHA256Area(H(key), area.get(), out);
    EXPECT_EQ(FromBase64(out), ReferenceHmac(EVP_sha256(), key, msg)) << keyLen;
    HMACSHA1Mem(H(key), msg.data(), 10, out);
    EXPECT_EQ(FromBase64(out), ReferenceHmac(EVP_sha1(), key, msg.substr(0, 10))) << keyLen;
  }
}

TEST(HMAC, PadBlocks) {
  unsigned char ipad[64], opad[64];
  SHA1_CTX ctx;
  HMACSHA1Start(&ctx, hstring(), ipad, opad);
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(ipad[i], 0x36);
    ASSERT_EQ(opad[i], 0x5C);
  }

  // A 64-byte key is used as it is; 65 bytes are hashed first.
  std::string key64 = ShaPattern(64);
  M4SHA256Ctx c256;
  HMACSHA256Start(&c256, H(key64), ipad, opad);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(ipad[i], uint8_t(key64[size_t(i)]) ^ 0x36);
  std::string key65 = ShaPattern(65);
  HMACSHA1Start(&ctx, H(key65), ipad, opad);
  unsigned char hashed[20];
  SHA1String(H(key65), hashed);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(opad[i], hashed[i] ^ 0x5C);
  for (int i = 20; i < 64; ++i) ASSERT_EQ(opad[i], 0x5C);

  // MakeHMACKey keeps only the first 64 bytes of a longer key.
  unsigned char block[64];
  MakeHMACKey(H(key65), 0x36, block);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i], uint8_t(key65[size_t(i)]) ^ 0x36);
}

}  // namespace
