// The decoders of m4handle (base/m4handle.h): quoted-printable, Base64 and
// uuencode through the byte codecs of m4codec.h.
#include <algorithm>
#include <cstring>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4handle.h"
#include "values/m4codec.h"

namespace {

// Calls line(p, n) for each line of the bytes, split at LF (the LF not
// included); a last line without LF counts too.
template <typename Line>
void for_each_line(const unsigned char* bytes, int n, Line line) {
  for (int start = 0; start < n;) {
    const void* lf = std::memchr(bytes + start, '\n', size_t(n - start));
    int end = lf ? int(static_cast<const unsigned char*>(lf) - bytes) : n;
    line(bytes + start, end - start);
    start = end + 1;
  }
}

}  // namespace

void m4handle::qpdecode() {
  if (len_ == 0) return;
  // The decoder reads up to a zero byte.
  resize(len_ + 1);
  buf_[len_ - 1] = 0;
  auto* out = static_cast<unsigned char*>(m4malloc(len_));
  const unsigned char* p = buf_;
  int n = decode_quoted_printable(&p, 0, out, len_);
  adopt(static_cast<unsigned char*>(m4realloc(out, n)), n);
}

void m4handle::base64decode() {
  // Each line is decoded straight into the output, whatever its length:
  // 4 characters give 3 bytes, and a line that ends inside a group gives at
  // most 3 bytes for its last 1 to 3 characters. The output is reserved
  // for the usual case up front and grows in place when a line needs more.
  int32_t used = 0;
  unsigned char* out = static_cast<unsigned char*>(m4malloc(len_ / 4 * 3 + 100));
  hstring text;
  for_each_line(buf_, len_, [&](const unsigned char* line, int n) {
    text.copy_data(line, n);
    text.catchr(0);
    int need = used + n / 4 * 3 + 4;  // the bytes and the decoder's zero
    if (need > m4blocksize(out)) out = static_cast<unsigned char*>(m4realloc(out, need));
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    int got = decode_base64(&p, out + used, need - used);
    if (got > 0) used += got;
  });
  adopt(static_cast<unsigned char*>(m4realloc(out, used)), used);
}

void m4handle::decode_uu() {
  int32_t used = 0;
  auto* out = static_cast<unsigned char*>(m4malloc(len_));
  hstring text;
  for_each_line(buf_, len_, [&](const unsigned char* line, int n) {
    text.copy_data(line, n);
    text.catchr(0);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    used += std::min(uudecode(&p, out + used, len_ - used), len_ - used);
  });
  adopt(static_cast<unsigned char*>(m4realloc(out, used)), used);
}
