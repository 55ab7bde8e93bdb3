#include "base/m4handle.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4codepage.h"
#include "base/m4crash.h"
#include "base/m4hand.h"

namespace {

bool is_blank(int c) { return c == 0 || c == 9 || c == 10 || c == 11 || c == 13 || c == 32; }

}  // namespace

m4handle::m4handle(const m4handle& other) { copy(other); }

m4handle& m4handle::operator=(const m4handle& other) { return copy(other); }

m4handle& m4handle::operator=(m4handle&& other) noexcept {
  std::swap(len_, other.len_);
  std::swap(buf_, other.buf_);
  return *this;
}

m4handle::~m4handle() { m4free(buf_); }

void m4handle::resize(int32_t n) {
  if (buf_) buf_ = static_cast<unsigned char*>(m4realloc(buf_, n));
  else if (n) buf_ = static_cast<unsigned char*>(m4malloc(n));
  len_ = n;
}

void m4handle::adopt(unsigned char* buf, int32_t n) {
  m4free(buf_);
  buf_ = buf;
  len_ = n;
}

m4handle& m4handle::clear() {
  if (buf_) resize(0);
  len_ = 0;
  return *this;
}

m4handle& m4handle::copy(const m4handle& o) {
  if (&o == this || (o.buf_ && o.buf_ == buf_)) return *this;
  resize(o.len_);
  if (o.len_) std::memcpy(buf_, o.buf_, size_t(o.len_));
  return *this;
}

m4handle& m4handle::copy(handle_dummy_struct* h) {
  int n = m4blocksize(h);
  resize(n);
  if (n) std::memmove(buf_, h, size_t(n));
  return *this;
}

m4handle& m4handle::append(const void* p, int n) {
  if (n < 0) {
    OSBacktrace("BlockM4Move negative (or huge) len");
    return *this;
  }
  if (n == 0) return *this;
  // A source inside this buffer is remembered by its offset: the resize
  // may move the buffer.
  auto* src = static_cast<const unsigned char*>(p);
  std::less<const unsigned char*> before;
  bool inside = buf_ && !before(src, buf_) && before(src, buf_ + len_);
  std::ptrdiff_t offset = inside ? src - buf_ : 0;
  int32_t old = len_;
  resize(old + n);
  std::memmove(buf_ + old, inside ? buf_ + offset : src, size_t(n));
  return *this;
}

m4handle& m4handle::append(const char* s) { return s ? append(s, int(std::strlen(s))) : *this; }

int m4handle::char_at(int pos) const { return pos >= 0 && pos < len_ ? buf_[pos] : 0; }

bool m4handle::is_only_blanks() const {
  for (int i = 0; i < len_; i++)
    if (!is_blank(buf_[i])) return false;
  return true;
}

handle_dummy_struct* m4handle::as_new_handle() const { return len_ ? M4HandleFromMem(buf_, len_) : nullptr; }

void m4handle::convert_to_utf8(const hstring& charset) {
  const uint8_t* map = FindBestMapToUtf8(charset);
  int room = int(std::min<int64_t>(int64_t(len_) * 4, kMmMaxRequest));
  auto* out = static_cast<unsigned char*>(m4malloc(room));
  int n = CpToUtf8(reinterpret_cast<const char*>(buf_), len_, reinterpret_cast<char*>(out), room, map);
  adopt(static_cast<unsigned char*>(m4realloc(out, n)), n);
}
