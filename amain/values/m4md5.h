// MD5 (RFC 1321) in our own code: a streaming context for callers that
// digest several pieces, one-shot digests of a memory block, an area or a
// string, and the entity tag of content uploaded in numbered parts.
//
// Digest forms:
//   raw          16 bytes in RFC 1321 order (words A..D, each least
//                significant byte first)
//   length-byte  one byte 16, then the 16 raw bytes (17 bytes in all)
//   hex text     32 characters "0".."9", "A".."F", high nibble first
//
// No shared state: every call works on the context or area it is given.
#pragma once

#include <cstdint>

class hstring;
struct m4area;

// The running state of one digest, in the layout of the RFC 1321
// reference.
struct M4_MD5_CTX {
  uint32_t state[4];      // chaining words A, B, C, D
  uint32_t count[2];      // bits digested so far, low word first
  unsigned char buffer[64];  // input not yet digested (fewer than 64 bytes)
};

constexpr int kMD5DigestBytes = 16;

// Sets the initial chaining words and a zero bit count.
void MD5Init(M4_MD5_CTX* ctx);
// Digests count bytes; data may be null only when count is 0.
void MD5Update(M4_MD5_CTX* ctx, const void* data, uint32_t count);
// Writes the 16 raw digest bytes, then clears the whole context to zeros:
// it must be initialised again before reuse.
void MD5Final(unsigned char digest[16], M4_MD5_CTX* ctx);

// The digest of len bytes at p in length-byte form: out (at least 17
// bytes) receives the byte 16 and the raw digest. A length below 0 counts
// as 0.
void MD5Block(const void* p, int32_t len, unsigned char* out);
// out = the hex text of the digest of all bytes of the area (null: no
// bytes); the area is not changed.
void MD5Area(const m4area* area, hstring& out);
// out = the hex text of the digest of the string's bytes. out may be in.
void MD5String(const hstring& in, hstring& out);
// The entity tag of content sent in numbered parts. parts keeps the raw
// part digests of one upload between calls: part number 1 empties it
// first; the given part's digest (hex text) is decoded and appended. out =
// the hex MD5 of all bytes in parts, "-", the part number in decimal.
void CalcETag(m4area* parts, const hstring& partDigest, int16_t partNumber, hstring& out);
