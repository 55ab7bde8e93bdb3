#include "hstring.h"

#include <cstring>

#include "m4alloc.h"

hstring::hstring(const hstring& other) {
  if (other.len_ > 0) {
    buf_ = static_cast<char*>(m4malloc(other.len_));
    std::memcpy(buf_, other.buf_, size_t(other.len_));
    len_ = other.len_;
  }
}

hstring::~hstring() { m4free(buf_); }

hstring& hstring::operator=(const hstring& other) {
  if (buf_ == other.buf_) return *this;
  if (buf_) {
    if (other.len_ <= m4blockroom(buf_)) {
      buf_ = static_cast<char*>(m4realloc(buf_, other.len_));
    } else {
      m4free(buf_);
      buf_ = static_cast<char*>(m4malloc(other.len_));
    }
  } else if (other.len_ > 0) {
    buf_ = static_cast<char*>(m4malloc(other.len_));
  }
  len_ = other.len_;
  if (len_) std::memcpy(buf_, other.buf_, size_t(len_));
  return *this;
}

hstring& hstring::operator=(hstring&& other) noexcept {
  if (this != &other) {
    m4free(buf_);
    len_ = other.len_;
    buf_ = other.buf_;
    other.len_ = 0;
    other.buf_ = nullptr;
  }
  return *this;
}

void hstring::resize(int32_t n, mm_ctx* ctx) {
  if (buf_) {
    buf_ = static_cast<char*>(m4realloc(buf_, n, ctx));
  } else if (n) {
    buf_ = static_cast<char*>(m4malloc(n, ctx));
  }
  len_ = n;
}

hstring& hstring::cat_data(const char* bytes, int n) {
  if (n <= 0) return *this;
  // The source may lie inside this string's own buffer (s.cat(s)): a move
  // of the buffer by the resize would leave it pointing at freed memory,
  // so such a source is remembered by its offset.
  bool inside = buf_ && bytes >= buf_ && bytes < buf_ + len_;
  intptr_t offset = inside ? bytes - buf_ : 0;
  int32_t old = len_;
  resize(old + n);
  std::memmove(buf_ + old, inside ? buf_ + offset : bytes, size_t(n));
  return *this;
}

hstring& hstring::cat(const hstring& other) { return cat_data(other.buf_, other.len_); }

hstring& hstring::catc(const char* text) { return text ? cat_data(text, int(std::strlen(text))) : *this; }

hstring& hstring::catchr(char c) { return cat_data(&c, 1); }

hstring& hstring::copyc(const char* text, mm_ctx* ctx) {
  int n = text ? int(std::strlen(text)) : 0;
  if (buf_ && text >= buf_ && text < buf_ + len_) {
    hstring copy;
    copy.cat_data(text, n);
    return *this = copy;
  }
  resize(n, ctx);
  if (n) std::memcpy(buf_, text, size_t(n));
  return *this;
}

hstring& hstring::copy_data(const void* bytes, int n) {
  if (n < 0) n = 0;
  const char* src = static_cast<const char*>(bytes);
  if (buf_ && src >= buf_ && src < buf_ + len_) {
    std::memmove(buf_, src, size_t(n));
    resize(n);
    return *this;
  }
  resize(n);
  if (n) std::memcpy(buf_, src, size_t(n));
  return *this;
}
