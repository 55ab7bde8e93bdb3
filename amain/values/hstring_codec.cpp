// hstring text codecs (the members are declared in base/hstring.h; their
// home is here, with the byte codecs and number text they use): each builds
// its output apart from the string and then gives it to the string, so the
// input is read whole first.
#include <cstring>
#include <utility>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4codepage.h"
#include "base/m4time.h"
#include "base/utf8.h"
#include "values/m4codec.h"
#include "values/m4numtext.h"

namespace {

bool IsUnreserved(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

void CatHexByte(hstring& out, uint8_t b) {
  char two[2] = {ToHex(b >> 4), ToHex(b & 15)};
  out.cat_data(two, 2);
}

void CatReference(hstring& out, int32_t value) {
  out.catc("&#");
  out.catlong(value);
  out.catchr(';');
}

// The characters XML 1.0 allows in a document: TAB, LF, CR, and from the
// blank on, less the surrogate halves and the two non-characters FFFE and
// FFFF.
bool IsXmlChar(int32_t c) {
  return c == 9 || c == 10 || c == 13 || (c >= 32 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// The character of the well-formed UTF-8 sequence at buf[at] (its
// continuation bytes all there, not an overlong form), at moved past it;
// -1 with at moved one byte on when the byte there starts none.
int32_t StrictUtf8Ch(const char* buf, int32_t& at, int32_t len) {
  const auto* b = reinterpret_cast<const unsigned char*>(buf) + at;
  at++;
  if (b[0] < 0x80) return b[0];
  // A continuation byte (lead length 1) starts nothing; a lead of five
  // or more bytes, or past F4, spells no character.
  const int n = Utf8ChLen2(b[0]);
  if (n == 1 || n > 4 || b[0] > 0xF4 || int64_t(at) - 1 + n > len) return -1;
  for (int k = 1; k < n; k++)
    if ((b[k] & 0xC0) != 0x80) return -1;
  int32_t from = at - 1;
  const int32_t c = GetUtf8Ch(buf, from, len - 1);
  static const int32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kLeast[n]) return -1;
  at = from;
  return c;
}

}  // namespace

// ---- 16-bit unit texts ----

ucs2string::~ucs2string() { m4free(units); }

void ucs2string::copy(handle_dummy_struct* h) {
  m4free(units);
  units = nullptr;
  bytes = 0;
  int n = m4blocksize(h);
  if (n <= 0) return;
  units = static_cast<uint16_t*>(m4malloc(n));
  std::memcpy(units, h, size_t(n));
  bytes = uint32_t(n);
}

// ---- URLs ----

hstring& hstring::urlencode() {
  hstring out;
  for (int i = 0; i < len_; i++) {
    uint8_t c = uint8_t(buf()[i]);
    if (IsUnreserved(c)) {
      out.catchr(char(c));
    } else {
      out.catchr('%');
      CatHexByte(out, c);
    }
  }
  return *this = std::move(out);
}

hstring& hstring::urldecode() {
  hstring out;
  for (int i = 0; i < len_;) {
    if (buf()[i] != '%') {
      out.catchr(buf()[i++]);
      continue;
    }
    // "%" always takes the next two bytes, even past the end (read as 0).
    int first = FromHex(i + 1 < len_ ? uint8_t(buf()[i + 1]) : 0);
    int second = FromHex(i + 2 < len_ ? uint8_t(buf()[i + 2]) : 0);
    if (first < 0) first = 15;
    out.catchr(char((16 * first + second) & 0xFF));
    i += 3;
  }
  ::fixup_utf8(out.buf(), out.len_);
  return *this = std::move(out);
}

// ---- XML and JSON ----

hstring& hstring::xmlencode(unsigned char esc_lines) {
  hstring out;
  int32_t at = 0;
  while (at < len_) {
    int32_t c = StrictUtf8Ch(buf(), at, len_);
    switch (c) {
      case '"': out.catc("&quot;"); break;
      case '&': out.catc("&amp;"); break;
      case '\'': out.catc("&#39;"); break;
      case '<': out.catc("&lt;"); break;
      case '>': out.catc("&gt;"); break;
      default:
        if ((c >= 32 && c <= 127) || (!esc_lines && (c == '\r' || c == '\n'))) out.catchr(char(c));
        // A byte that starts no UTF-8 character, and a character XML does
        // not allow (NUL and most other controls) even as a reference,
        // become the replacement character: the document stays one that
        // every XML reader takes.
        else CatReference(out, IsXmlChar(c) ? c : 0xFFFD);
    }
  }
  return *this = std::move(out);
}

hstring& hstring::xmlencode() { return xmlencode(1); }

hstring& hstring::jsonencode(unsigned char esc_lines) {
  hstring out;
  int32_t at = 0;
  while (at < len_) {
    int32_t start = at;
    int32_t c = GetUtf8Ch(buf(), at, len_ - 1);
    switch (c) {
      case '\t': out.catc("\\t"); break;
      case '\f': out.catc("\\f"); break;
      case '"': out.catc("\\\""); break;
      case '\\': out.catc("\\\\"); break;
      case '\n': esc_lines ? out.catc("\\n") : out.catchr('\n'); break;
      case '\r': esc_lines ? out.catc("\\r") : out.catchr('\r'); break;
      default:
        if (c >= 32 && c <= 127) out.catchr(char(c));
        else if (c >= 128) out.cat_data(buf() + start, (at < len_ ? at : len_) - start);
        // other controls and undecodable bytes are dropped
    }
  }
  return *this = std::move(out);
}

// ---- Base64 and hexadecimal ----

hstring& hstring::base64encode() {
  int chars = encode_base64(nullptr, len_, nullptr, 0);
  hstring out;
  out.resize(chars + 1);  // the encoder writes a zero after the text
  encode_base64(reinterpret_cast<const unsigned char*>(buf()), len_, out.buf(), chars + 1);
  out.resize(chars);
  return *this = std::move(out);
}

hstring& hstring::base64decode() {
  int room = len_;
  trim();
  // The decoder reads up to a zero byte.
  hstring text(*this);
  text.catchr(0);
  hstring out;
  out.resize(room);
  const auto* cursor = reinterpret_cast<const unsigned char*>(text.buf());
  int n = decode_base64(&cursor, reinterpret_cast<unsigned char*>(out.buf()), room);
  out.resize(n < 0 ? 0 : n);
  return *this = std::move(out);
}

hstring& hstring::hexencode() {
  hstring out;
  for (int i = 0; i < len_; i++) CatHexByte(out, uint8_t(buf()[i]));
  return *this = std::move(out);
}

hstring& hstring::hexdecode() {
  hstring out;
  for (int i = 0; i + 1 < len_; i += 2) {
    out.catchr(char((16 * FromHex(uint8_t(buf()[i])) + FromHex(uint8_t(buf()[i + 1]))) & 0xFF));
  }
  return *this = std::move(out);
}

// ---- Code pages and UTF-8 ----

hstring& hstring::convert_to_utf8(const void* map) {
  int64_t want = int64_t(len_) * 4;
  int room = want > int64_t(kMmMaxRequest) ? int(kMmMaxRequest) : int(want);
  hstring out;
  out.resize(room);
  int n = CpToUtf8(buf(), len_, out.buf(), room, static_cast<const uint8_t*>(map));
  out.resize(n);
  return *this = std::move(out);
}

hstring& hstring::fixup_utf8() {
  ::fixup_utf8(buf(), len_);
  return *this;
}

hstring& hstring::copy(const ucs2string& u) {
  int count = int(u.bytes / 2) - 1;
  if (count < 0 || !u.units) count = 0;
  hstring out;
  out.resize(4 * count);
  out.resize(Ucs2ToUtf8(u.units, count, out.buf(), 4 * count));
  return *this = std::move(out);
}

// ---- Random text ----

hstring& hstring::gen_random_chars(int n) {
  for (int i = 0; i < n; i++) catchr(char(GetRandom(0, 255)));
  base64encode();
  return cut_right(len_ - (n > 0 ? n : 0));
}
