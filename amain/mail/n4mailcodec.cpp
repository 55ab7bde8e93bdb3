#include "mail/n4mailcodec.h"

#include <cstdint>
#include <cstring>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4codepage.h"
#include "base/m4thread.h"
#include "records/m4blocks.h"
#include "values/m4codec.h"

// ---- RFC 2047 encoded words ----

namespace {

constexpr int kWordBuffer = 1000;
constexpr int kCharsetName = 31;

bool is_token_char(int c) {
  return c >= '!' && c <= '~' && !std::strchr("()<>@,;:\"/[]?.=", c);
}

const unsigned char* skip_blanks(const unsigned char* p) {
  while (*p == ' ' || *p == '\t') p++;
  return p;
}

}  // namespace

int encoded_word(const unsigned char** cursor, bool skip_blanks_first, char* out, int out_size) {
  const unsigned char* p = *cursor;
  if (skip_blanks_first) p = skip_blanks(p);
  if (p[0] != '=' || p[1] != '?') return 0;
  p += 2;
  char charset[kCharsetName + 1];
  if (*p == '?') {
    std::strcpy(charset, "utf-8");
  } else {
    p = skip_blanks(p);
    int n = 0;
    for (; is_token_char(*p); p++)
      if (n < kCharsetName) charset[n++] = char(*p);
    if (n == 0) return 0;
    charset[n] = 0;
  }
  if (*p != '?') return 0;
  p = skip_blanks(p + 1);
  int encoding = *p;
  if (encoding == 0 || !std::strchr("BbQq", encoding) || p[1] != '?') return 0;
  p += 2;
  char work[kWordBuffer];
  unsigned char* bytes = reinterpret_cast<unsigned char*>(work);
  if (encoding == 'B' || encoding == 'b') {
    if (decode_base64(&p, bytes, kWordBuffer) < 0) return 0;
    if (*p == '=') p += p[1] == '=' ? 2 : 1;
  } else {
    decode_quoted_printable(&p, 1, bytes, kWordBuffer);
  }
  if (p[0] != '?' || p[1] != '=') return 0;
  p += 2;
  // The blank between two encoded words is not part of the text; before
  // plain text it is (a word inside a subject keeps its spaces).
  if (*p == ' ') {
    const unsigned char* next = skip_blanks(p);
    if (*next == 0 || (next[0] == '=' && next[1] == '?')) p++;
  }
  *cursor = p;
  if (!out) return 1;
  // The decoder left a zero byte after the text; the conversion keeps at
  // most 255 bytes of it.
  cstrtouc(work, FindBestMapToUtf8(charset));
  int n = int(std::strlen(work));
  if (out_size > 0 && n > out_size - 1) n = out_size - 1;
  std::memcpy(out, work, size_t(n));
  out[n] = 0;
  return 1;
}

int encoded_text(const unsigned char** cursor, bool skip_leading_blanks, char* out, int out_size,
                 const hstring& charset) {
  const unsigned char* p = *cursor;
  if (skip_leading_blanks) p = skip_blanks(p);
  const uint8_t* map = charset.empty() ? nullptr : FindBestMapToUtf8(charset);
  int len = 0;
  out[0] = 0;
  while (out_size <= 0 || len < out_size - 1) {
    if (encoded_word(&p, false, out + len, out_size > 0 ? out_size - len : 0)) {
      len += int(std::strlen(out + len));
      continue;
    }
    if (*p == 0) break;
    char raw = char(*p++);
    if (charset.empty()) {
      out[len++] = raw;
    } else {
      // A character that no longer fits ends the text.
      int room = out_size > 0 ? out_size - 1 - len : 8;
      int n = CpToUtf8(&raw, 1, out + len, room, map);
      if (n == 0) break;
      len += n;
    }
  }
  out[len] = 0;
  *cursor = p;
  return len;
}

// The hstring form of encoded_text (declared with hstring, base/hstring.h).
hstring& hstring::mail_hdr_decode(const hstring& charset) {
  // The decoder reads up to a zero byte: decode a terminated copy into a
  // buffer of twice its size (an encoded word never grows by more).
  hstring source(*this);
  source.catchr(0);
  int room = 2 * source.length();
  char* out = static_cast<char*>(m4malloc(room));
  const unsigned char* cursor = reinterpret_cast<const unsigned char*>(source.data());
  encoded_text(&cursor, true, out, room, charset);
  out[room - 1] = 0;
  copyc(out);
  m4free(out);
  return *this;
}

void GetEncodings(std::string* db_encoding, std::string* mail_encoding) {
  auto field = [](const char* name) {
    hstring value;
    M4BlockGetText(GetThreadCompno(), "CYBlock", name, value);
    std::string text = value.length() ? std::string(value.data(), size_t(value.length())) : std::string();
    return text.substr(0, 255);
  };
  if (db_encoding) {
    *db_encoding = field("DBEncoding");
    if (db_encoding->empty()) *db_encoding = "macintosh";
  }
  if (mail_encoding) {
    *mail_encoding = field("DefMailEncoding");
    if (mail_encoding->empty()) *mail_encoding = "ISO-8859-1";
  }
}
