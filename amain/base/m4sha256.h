// SHA-256 (FIPS 180) from OpenSSL's libcrypto: the running digest and
// the hex digest of a string. The other digests and the HMACs built on
// them are in values/m4sha.h.
#pragma once

#include <cstddef>

class hstring;
struct evp_md_ctx_st;

// The running state of one SHA-256 digest: owns a libcrypto digest
// context, freed with the value. A context that could not be made (out
// of memory) digests nothing and gives 32 zero bytes.
class M4SHA256Ctx {
 public:
  M4SHA256Ctx();
  ~M4SHA256Ctx();
  M4SHA256Ctx(const M4SHA256Ctx&) = delete;
  M4SHA256Ctx& operator=(const M4SHA256Ctx&) = delete;

  // Starts a new digest (the constructor already did).
  void init();
  void update(const void* data, size_t count);
  // Writes the 32 raw bytes; init() must come before the next update.
  void final(unsigned char digest[32]);

 private:
  evp_md_ctx_st* md_;
};

// out = the 64 hex characters ("0".."9", "A".."F") of the string's
// SHA-256.
void SHA256StringToHex(const hstring& in, hstring& out);
