#include "base/m4hand.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4crash.h"
#include "base/m4fatal.h"

namespace {

char* bytes_of(handle_dummy_struct* h) { return reinterpret_cast<char*>(h); }

handle_dummy_struct* as_handle(void* p) { return static_cast<handle_dummy_struct*>(p); }

// A byte count a copy may use. A negative count (or one no block could
// hold) is a caller's bug: it is logged with a backtrace and refused, so
// the handle is left exactly as it was instead of being cut or overrun.
bool count_ok(int n) {
  if (n >= 0 && uint32_t(n) <= kMmMaxRequest) return true;
  OSBacktrace("BlockM4Move negative (or huge) len");
  return false;
}

// The offset of p inside the data of h, or -1 when p lies elsewhere. A
// source inside the handle must be found again by its offset once a resize
// may have moved the handle and freed its old block.
std::ptrdiff_t offset_inside(handle_dummy_struct* h, const void* p) {
  const char* base = bytes_of(h);
  const char* src = static_cast<const char*>(p);
  if (!base || !src) return -1;
  std::less<const char*> before;
  if (before(src, base) || !before(src, base + m4blocksize(base))) return -1;
  return src - base;
}

// Resizes without clearing the new bytes, for callers that write all of
// them at once.
bool resize_handle(handle_dummy_struct** h, int n) {
  if (!*h && n == 0) return true;
  void* fresh = m4realloc(*h, n);
  if (!fresh) {
    M4Trace("HM2SetSize failed, h==NIL");
    *h = nullptr;
    return false;
  }
  *h = as_handle(fresh);
  return true;
}

void append_bytes(handle_dummy_struct** h, const void* p, int n) {
  if (!count_ok(n) || n == 0) return;
  std::ptrdiff_t offset = offset_inside(*h, p);
  int32_t old = m4blocksize(*h);
  if (!resize_handle(h, old + n)) return;
  const char* src = offset >= 0 ? bytes_of(*h) + offset : static_cast<const char*>(p);
  std::memmove(bytes_of(*h) + old, src, size_t(n));
}

}  // namespace

bool HM2SetSize(handle_dummy_struct** h, int n) {
  int32_t old = m4blocksize(*h);
  if (!resize_handle(h, n)) return false;
  if (n > old) std::memset(bytes_of(*h) + old, 0, size_t(n - old));
  return true;
}

void CopyM4ToHandle(handle_dummy_struct* src, handle_dummy_struct** dst) {
  if (src == *dst) return;
  int32_t n = m4blocksize(src);
  if (!resize_handle(dst, n)) return;
  if (n) std::memmove(*dst, src, size_t(n));
}

handle_dummy_struct* DupM4Handle(handle_dummy_struct* h) { return M4HandleFromMem(h, m4blocksize(h)); }

handle_dummy_struct* CopyM4Handle(handle_dummy_struct* h) { return DupM4Handle(h); }

handle_dummy_struct* M4HandleFromMem(const void* p, int n) {
  if (!count_ok(n) || n == 0) return nullptr;
  void* fresh = m4malloc(n);
  std::memcpy(fresh, p, size_t(n));
  return as_handle(fresh);
}

void FillM4Mem(void* p, int byte, int n) {
  if (n > 0) std::memset(p, byte & 0xFF, size_t(n));
}

int HandleM4Search(handle_dummy_struct* h, const unsigned char* text) {
  int32_t n = m4blocksize(h);
  int m = text ? text[0] : 0;
  if (m == 0 || m >= n) return 0;
  const char* base = bytes_of(h);
  // Every start up to and including n - m, so that a text ending exactly
  // at the end of the handle is found too. The result stays 0 for a miss,
  // which callers test for, even though a match at 0 reads the same.
  for (int pos = 0; pos <= n - m; pos++) {
    if (std::memcmp(base + pos, text + 1, size_t(m)) == 0) return pos;
  }
  return 0;
}

void M4PermLock(handle_dummy_struct* h, void* out) { *static_cast<void**>(out) = h; }

void InsertAreaInHandle(handle_dummy_struct** h, int pos, const void* p, int n) {
  if (!count_ok(n) || n == 0) return;
  int32_t old = m4blocksize(*h);
  if (pos < 0) pos = 0;
  if (pos > old) pos = old;
  std::ptrdiff_t offset = offset_inside(*h, p);
  if (!resize_handle(h, old + n)) return;
  char* base = bytes_of(*h);
  std::memmove(base + pos + n, base + pos, size_t(old - pos));
  if (offset < 0) {
    std::memcpy(base + pos, p, size_t(n));
    return;
  }
  // The source was inside the handle: its part below pos stayed where it
  // was, its part from pos on has just moved up by n. Neither overlaps the
  // gap [pos, pos + n) being filled.
  std::ptrdiff_t below = offset < pos ? std::min<std::ptrdiff_t>(pos - offset, n) : 0;
  if (below) std::memcpy(base + pos, base + offset, size_t(below));
  if (below < n) std::memcpy(base + pos + below, base + offset + below + n, size_t(n - below));
}

void AddToHandleSz(handle_dummy_struct** h, const void* p, int n) { append_bytes(h, p, n); }

void AddAreaToHandle(handle_dummy_struct** h, const void* p, int n) { append_bytes(h, p, n); }

void AddHandleToHandle(handle_dummy_struct** destination, handle_dummy_struct* source) {
  append_bytes(destination, source, m4blocksize(source));
}

void AddToHandle(handle_dummy_struct** h, const char* text) {
  if (text) append_bytes(h, text, int(std::strlen(text)));
}

void AddToHandle(handle_dummy_struct** h, const hstring& text) {
  const char* data = text.data();
  if (!data) return;
  const void* zero = std::memchr(data, 0, size_t(text.length()));
  append_bytes(h, data, zero ? int(static_cast<const char*>(zero) - data) : text.length());
}

void AddToHandle0(handle_dummy_struct** h, const char* text) {
  if (text) append_bytes(h, text, int(std::strlen(text)) + 1);
  else AddNulToHandle(h);
}

void AddLineToHandle(handle_dummy_struct** h, const char* text) {
  AddToHandle(h, text);
  AddCRToHandle(h);
}

void AddCRToHandle(handle_dummy_struct** h) {
  const char cr = 13;
  append_bytes(h, &cr, 1);
}

void AddNulToHandle(handle_dummy_struct** h) {
  const char nul = 0;
  append_bytes(h, &nul, 1);
}

void AddLongIntToHandle(handle_dummy_struct** h, int32_t value) {
  uint32_t v = uint32_t(value);
  const unsigned char le[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  append_bytes(h, le, 4);
}

void AddTurnedLongIntToHandle(handle_dummy_struct** h, int32_t value) {
  uint32_t v = uint32_t(value);
  const unsigned char be[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  append_bytes(h, be, 4);
}

void AddPstrToHandle(handle_dummy_struct** h, const unsigned char* text) {
  if (text) append_bytes(h, text, text[0] + 1);
  else AddNulToHandle(h);
}

void AddStrAsPstrToHandle(handle_dummy_struct** h, const hstring& text) {
  char pstr[256];
  text.topstr(pstr, 255);
  append_bytes(h, pstr, uint8_t(pstr[0]) + 1);
}
