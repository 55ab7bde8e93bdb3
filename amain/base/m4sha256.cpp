#include "base/m4sha256.h"

#include <openssl/evp.h>

#include <cstring>

#include "base/hstring.h"

M4SHA256Ctx::M4SHA256Ctx() : md_(EVP_MD_CTX_new()) { init(); }

M4SHA256Ctx::~M4SHA256Ctx() { EVP_MD_CTX_free(md_); }

void M4SHA256Ctx::init() {
  if (md_) EVP_DigestInit_ex(md_, EVP_sha256(), nullptr);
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
  M4SHA256Ctx ctx;
  ctx.update(in.data(), size_t(in.length()));
  ctx.final(digest);
  char text[64];
  for (int i = 0; i < 32; ++i) {
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 15];
  }
  out.copy_data(text, 64);
}
