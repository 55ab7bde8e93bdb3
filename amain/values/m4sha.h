// The secure digests and the keyed message authentication codes built on
// them. SHA-1 and SHA-512 (FIPS 180) are our own code; SHA-256 comes from
// OpenSSL's libcrypto. HMAC (RFC 2104, block size 64) over SHA-1 and
// SHA-256.
//
// Output forms:
//   raw      the digest bytes as FIPS 180 defines them (20, 32 or 64)
//   hex      two characters per byte, "0".."9" and "A".."F", high nibble
//            first
//   Base64   RFC 4648 alphabet, "=" padding, no line breaks (28 characters
//            for 20 bytes, 44 for 32)
//
// Nothing here keeps state between calls; every context is the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/m4sha256.h"

class hstring;
struct m4area;
struct handle_dummy_struct;

constexpr int kSHA1DigestBytes = 20;
constexpr int kSHA256DigestBytes = 32;
constexpr int kSHA512DigestBytes = 64;
constexpr int kHMACBlockBytes = 64;

// ---- SHA-1 ----

struct SHA1_CTX {
  uint32_t state[5];         // chaining words
  uint32_t count[2];         // bits digested, low word first
  unsigned char buffer[64];  // input not yet digested
};

void SHA1Init(SHA1_CTX* ctx);
void SHA1Update(SHA1_CTX* ctx, const void* data, uint32_t count);
// Writes the 20 raw bytes, then wipes the context (count and buffer
// zeroed, the state words overwritten by a compression of the zeroed
// buffer): it must be initialised again before reuse.
void SHA1Final(unsigned char digest[20], SHA1_CTX* ctx);
// One compression step of one 64-byte block.
void SHA1Transform(uint32_t state[5], const unsigned char block[64]);

// ---- SHA-512 ----

struct M4_SHA512_CTX {
  uint64_t count;             // bits digested (the low 64 bits of the
                              // 128-bit length)
  uint64_t state[8];          // chaining words
  uint32_t buffered;          // bytes in the buffer, 0..127
  unsigned char buffer[128];  // input not yet digested
};

void M4SHA512Init(M4_SHA512_CTX* ctx);
void M4SHA512Update(M4_SHA512_CTX* ctx, const void* data, uint64_t count);
// Writes the 64 raw bytes and wipes the context.
void M4SHA512Final(unsigned char digest[64], M4_SHA512_CTX* ctx);

// ---- SHA-256 (libcrypto): M4SHA256Ctx in base/m4sha256.h ----

// ---- One-shot digests ----

// The raw digest of the string's / handle's / area's bytes into out (a
// null handle or area is empty).
void SHA1String(const hstring& in, unsigned char out[20]);
void SHA1Handle(handle_dummy_struct* h, unsigned char out[20]);
void SHA1Area(const m4area* area, unsigned char out[20]);
void SHA256Area(const m4area* area, unsigned char out[32]);
// SHA256StringToHex: in base/m4sha256.h.
// out = the 128 hex characters of the area's SHA-512.
void SHA512AreaHash(const m4area* area, hstring& out);

// ---- HMAC ----
// The key comes first; the result replaces out's content. out may be the
// key or the message.

void HMACSHA1Area(const hstring& key, const m4area* msg, hstring& out);     // Base64
void HMACSHA1Mem(const hstring& key, const void* p, int32_t len, hstring& out);  // Base64
// The 20-byte HMAC-SHA1 of the text under the key (a key over 64 bytes is
// replaced by its SHA-1 digest).
void hmac_sha1(const unsigned char* text, size_t text_len, const unsigned char* key, size_t key_len,
               unsigned char* digest);
void HMACSHA1String(const hstring& key, const hstring& msg, hstring& out);  // Base64
void HMACSHA256Area(const hstring& key, const m4area* msg, hstring& out);   // Base64
void HMACSHA256String(const hstring& key, const hstring& msg, hstring& out);  // Base64
void HMACSHA256StringHex(const hstring& key, const hstring& msg, hstring& out);  // hex
void HMACSHA256StringBin(const hstring& key, const hstring& msg, hstring& out);  // raw

// Prepares the inner and outer pad blocks of the key and leaves ctx
// initialised with the inner pad already digested. A key longer than 64
// bytes is first replaced by its digest under the same hash.
void HMACSHA1Start(SHA1_CTX* ctx, const hstring& key, unsigned char ipad[64], unsigned char opad[64]);
void HMACSHA256Start(M4SHA256Ctx* ctx, const hstring& key, unsigned char ipad[64], unsigned char opad[64]);
// One pad block for an HMAC that its caller builds over another hash: at
// most the first 64 key bytes in a zero-filled block, each XOR pad. The
// caller replaces a longer key by its digest first.
void MakeHMACKey(const hstring& key, unsigned char pad, unsigned char block[64]);
