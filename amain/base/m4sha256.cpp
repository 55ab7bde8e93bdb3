#include "base/m4sha256.h"

#include <openssl/evp.h>

#include <cstring>

#include "base/hstring.h"

namespace {

// SHA-256 fetched from its provider once: a start with EVP_sha256() looks
// the digest up again every time, which costs more than hashing a short
// text.
const EVP_MD* Sha256() {
  static const EVP_MD* const md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched ? fetched : EVP_sha256();
  }();
  return md;
}

}  // namespace

M4SHA256Ctx::M4SHA256Ctx() : md_(EVP_MD_CTX_new()) { init(); }

M4SHA256Ctx::~M4SHA256Ctx() { EVP_MD_CTX_free(md_); }

void M4SHA256Ctx::init() {
  if (md_) EVP_DigestInit_ex(md_, Sha256(), nullptr);
}

void M4SHA256Ctx::update(const void* data, size_t count) {
  if (md_ && count > 0) EVP_DigestUpdate(md_, data, count);
}

void M4SHA256Ctx::final(unsigned char digest[32]) {
  unsigned int len = 0;
  std::memset(digest, 0, 32);
  if (md_) EVP_DigestFinal_ex(md_, digest, &len);
}

void SHA256StringToHex(const hstring& in, hstring& out) {
  static const char kHex[] = "0123456789ABCDEF";
  unsigned char digest[32];
  // A context of the thread's own, started again for each text.
  thread_local M4SHA256Ctx ctx;
  ctx.init();
  ctx.update(in.data(), size_t(in.length()));
  ctx.final(digest);
  char text[64];
  for (int i = 0; i < 32; ++i) {
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 15];
  }
  out.copy_data(text, 64);
}
