#include "impex/i4texttools.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/hstring.h"
#include "base/m4area.h"
#include "files/f4file.h"
#include "files/f4name.h"
#include "values/m4date.h"
#include "values/m4dateparse.h"

bool StringIsDate(const hstring& text) {
  // The reader takes any text (missing parts come from today): a date is
  // digits and the separators between them, nothing else.
  bool digit = false;
  for (int i = 0; i < text.length(); i++) {
    const char c = text.data()[i];
    if (c >= '0' && c <= '9')
      digit = true;
    else if (c != '-' && c != '.' && c != '/' && c != ' ' && c != ',')
      return false;
  }
  if (!digit) return false;
  m4date date{};
  StrToDate(text, &date, DateOrder());
  if (date.year <= 0 || date.month < 1 || date.month > 12 || date.day < 1) return false;
  return date.day <= M4DaysInMonth(date.year, date.month);
}

void AreaBase64Encode(const m4area* src, m4area* dst) {
  hstring text;
  M4AreaToHStr(src, text);
  text.base64encode();
  M4AreaSetSize(dst, 0);
  AddHstrToM4Area(dst, text);
}

void AreaBase64Decode(const m4area* src, m4area* dst) {
  hstring text;
  M4AreaToHStr(src, text);
  // The decoder stops at a line break: drop the breaks of wrapped Base64.
  hstring joined;
  for (int i = 0; i < text.length(); i++) {
    const char c = text.data()[i];
    if (c != '\r' && c != '\n' && c != ' ' && c != '\t') joined.catchr(c);
  }
  joined.base64decode();
  M4AreaSetSize(dst, 0);
  AddHstrToM4Area(dst, joined);
}

namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// One group of at most 48 bytes as Base64 (RFC 4648, "=" padding).
void EncodeGroup(const unsigned char* in, size_t n, std::string& out) {
  for (size_t i = 0; i < n; i += 3) {
    const uint32_t b0 = in[i], b1 = i + 1 < n ? in[i + 1] : 0, b2 = i + 2 < n ? in[i + 2] : 0;
    const uint32_t v = b0 << 16 | b1 << 8 | b2;
    out += kBase64[(v >> 18) & 63];
    out += kBase64[(v >> 12) & 63];
    out += i + 1 < n ? kBase64[(v >> 6) & 63] : '=';
    out += i + 2 < n ? kBase64[v & 63] : '=';
  }
}

}  // namespace

bool AddFileToArea(const unsigned char* path, m4area* area, bool base64, bool lineBreaks) {
  if (!path || !area) return false;
  const std::string name(reinterpret_cast<const char*>(path + 1), path[0]);
  const int fd = F4OpenRegular(name.c_str(), O_RDONLY);
  if (fd < 0) return false;
  // The file is read a piece at a time (whole 48-byte groups): only the
  // collected result is held, never the file and its text at once.
  constexpr size_t kPiece = 48 * 1024;
  std::vector<unsigned char> piece(kPiece);
  std::string collected;
  bool ok = true;
  for (;;) {
    const ssize_t got = read(fd, piece.data(), kPiece);
    if (got < 0) {
      ok = false;
      break;
    }
    if (got == 0) break;
    if (!base64) {
      collected.append(reinterpret_cast<const char*>(piece.data()), size_t(got));
      continue;
    }
    // A short read in the middle of the file would split a group: read on
    // to the end of the piece.
    size_t have = size_t(got);
    while (have < kPiece) {
      const ssize_t more = read(fd, piece.data() + have, kPiece - have);
      if (more < 0) ok = false;
      if (more <= 0) break;
      have += size_t(more);
    }
    if (!ok) break;
    for (size_t at = 0; at < have; at += 48) {
      EncodeGroup(piece.data() + at, have - at < 48 ? have - at : 48, collected);
      if (lineBreaks) collected += '\n';
    }
    if (have < kPiece) break;
  }
  close(fd);
  // A read error appends nothing.
  if (!ok) return false;
  AddToM4Area(area, collected.data(), int32_t(collected.size()));
  return true;
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void ResolveBackslashEscapes(const hstring& in, hstring& out) {
  hstring result;
  const char* p = in.data();
  const int n = in.length();
  for (int i = 0; i < n; i++) {
    if (p[i] != '\\' || i + 1 >= n) {
      result.catchr(p[i]);
      continue;
    }
    const char e = p[i + 1];
    char c = 0;
    switch (e) {
      case 'n': c = '\n'; break;
      case 'r': c = '\r'; break;
      case 't': c = '\t'; break;
      case '0': c = '\0'; break;
      case '\\': c = '\\'; break;
      case '"': c = '"'; break;
      case '\'': c = '\''; break;
      case 'x':
        if (i + 3 < n && HexDigit(p[i + 2]) >= 0 && HexDigit(p[i + 3]) >= 0) {
          result.catchr(char(HexDigit(p[i + 2]) * 16 + HexDigit(p[i + 3])));
          i += 3;
          continue;
        }
        result.catchr(p[i]);
        continue;
      default:
        result.catchr(p[i]);
        continue;
    }
    result.catchr(c);
    i++;
  }
  out = std::move(result);
}
