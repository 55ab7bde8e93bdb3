#include "values/m4textsearch.h"

#include <cstring>
#include <utility>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4lang.h"
#include "base/pstring.h"
#include "base/utf8.h"
#include "values/m4numtext.h"

namespace {

m4baseenv* Env(m4baseenv* env) { return env ? env : gbasep; }

bool HasUpperMap(m4baseenv* env) { return env && env->upcTable.data; }

// A code point as the case-insensitive block searches compare it: through
// the upper map, or (without one) with the ASCII letters folded.
int32_t FoldCp(bool upperMap, int32_t c) {
  if (upperMap) return UpperUcChar(c);
  return c >= 'a' && c <= 'z' ? c - 32 : c;
}

// 1-based search of sub in text, both length-byte strings.
int PstrSearch(const unsigned char* t, const unsigned char* s) {
  if (t[0] == 0) return 0;
  if (s[0] == 0) return 1;
  for (int i = 1; i + s[0] - 1 <= t[0]; i++)
    if (std::memcmp(t + i, s + 1, s[0]) == 0) return i;
  return 0;
}

int UpperPstrSearch(const unsigned char* text, const unsigned char* sub) {
  unsigned char t[256], s[256];
  UppercaseP2Str(gbasep, text, t);
  UppercaseP2Str(gbasep, sub, s);
  return PstrSearch(t, s);
}

// Whether sub matches data at offset at, comparing decoded characters
// (folded when fold is set); on a match *end is the offset after the
// matched data.
bool MatchAt(const char* data, int n, int at, const char* sub, int m, bool fold, bool upperMap, int* end) {
  int32_t i = at, j = 0;
  while (j < m) {
    if (i > n - 1) return false;  // the data ended first
    int32_t a = GetUtf8Ch(data, i, n - 1);
    int32_t b = GetUtf8Ch(sub, j, m - 1);
    if (fold) {
      a = FoldCp(upperMap, a);
      b = FoldCp(upperMap, b);
    }
    if (a != b) return false;
  }
  *end = i < n ? i : n;
  return true;
}

// The offset after the character at at.
int NextChar(const char* data, int n, int at) {
  int32_t next = at;
  GetUtf8Ch(data, next, n - 1);
  return next;
}

// BlockInBlock and BlockInBlockCS over decoded characters; *end receives
// the offset after the matched data.
int CharBlockSearch(const char* data, int n, const char* sub, int m, bool fold, int* end) {
  bool upperMap = HasUpperMap(gbasep);
  for (int s = 0; s < n; s = NextChar(data, n, s))
    if (MatchAt(data, n, s, sub, m, fold, upperMap, end)) return s;
  return -1;
}

// BlockInBlock with the end of the match. Without the upper map the
// upper-cased copies of OldInBlock keep the byte lengths, so the match
// takes m bytes.
int FindIgnoringCase(m4baseenv* env, const char* data, int n, const char* sub, int m, int* end) {
  if (!HasUpperMap(Env(env))) {
    int at = OldInBlock(data, n, sub, m);
    *end = at + m;
    return at;
  }
  return CharBlockSearch(data, n, sub, m, true, end);
}

int PeriodSizeClass(uint32_t seconds) {
  uint64_t bound = 86400;
  int size = 0;
  while (size < 6 && seconds > bound - 1) {
    bound *= 4;
    size++;
  }
  return size;
}

}  // namespace

// ---- Short strings ----

int InString(const unsigned char* text, const unsigned char* sub) { return UpperPstrSearch(text, sub); }

int InString(const unsigned char* text, const hstring& sub) {
  unsigned char s[256];
  sub.topstr(reinterpret_cast<char*>(s), 255);
  return UpperPstrSearch(text, s);
}

int InString(const hstring& text, const unsigned char* sub) {
  unsigned char t[256];
  text.topstr(reinterpret_cast<char*>(t), 255);
  return UpperPstrSearch(t, sub);
}

int InString(const hstring& text, const hstring& sub) {
  unsigned char t[256];
  text.topstr(reinterpret_cast<char*>(t), 255);
  return InString(t, sub);
}

int InStringHC(const hstring& text, const char* sub) {
  unsigned char s[256];
  strPCcpy(s, sub ? sub : "");
  return InString(text, s);
}

int InStringCNoUpper(const char* text, const char* sub) {
  unsigned char t[256], s[256];
  strPCcpy(t, text ? text : "");
  strPCcpy(s, sub ? sub : "");
  return PstrSearch(t, s);
}

// ---- Byte blocks ----

int BlockInBlock(m4baseenv* env, const char* data, int n, const char* sub, int m) {
  int end;
  return FindIgnoringCase(env, data, n, sub, m, &end);
}

int BlockInBlockCS(m4baseenv* env, const char* data, int n, const char* sub, int m) {
  // Compares code points as they are, so it needs no case data and stays
  // case-sensitive when none is loaded.
  int end;
  return CharBlockSearch(data, n, sub, m, false, &end);
}

int OldInBlock(const char* data, int n, const char* sub, int m) {
  if (m <= 0 || n <= 0) return -1;
  hstring text, needle;
  text.copy_data(data, n);
  needle.copy_data(sub, m);
  UppercaseStr(text);
  UppercaseStr(needle);
  int len = text.length(), k = needle.length();
  for (int i = 0; i + k <= len; i++)
    if (std::memcmp(text.data() + i, needle.data(), size_t(k)) == 0) return i;
  return -1;
}

int FindLineInBlock(m4baseenv* env, const char* data, int n, int start, const hstring& sub, int& lineStart,
                    int& lineEnd, int& matchStart, int& matchEnd) {
  hstring up;
  UppercaseStr(sub, up);
  bool upperMap = HasUpperMap(Env(env));
  int currentLine = lineStart;
  int32_t before = ' ';  // the character before the first candidate counts as a blank
  for (int d = start < 0 ? 0 : start; d < n;) {
    if (before == '\r' || before == '\n') currentLine = d;
    int end;
    if (MatchAt(data, n, d, up.data(), up.length(), true, upperMap, &end)) {
      // The line ends at the first CR or LF from the match on; for CR LF
      // the CR is reported.
      int32_t e = d;
      for (;;) {
        if (e > n - 1) break;
        int32_t c = GetUtf8Ch(data, e, n - 1);
        if (c == '\r' || c == '\n') break;
      }
      if (e > n) e = n;
      if (e < n && (data[e] == '\r' || data[e] == '\n')) e--;
      lineStart = currentLine;
      lineEnd = e;
      matchStart = d;
      matchEnd = d + up.length();
      return d;
    }
    int32_t next = d;
    before = GetUtf8Ch(data, next, n - 1);
    d = next;
  }
  return -1;
}

void ReplaceSubStringsWithString(const hstring& src, hstring& out, const char* find, const char* repl) {
  hstring result;
  int m = find ? int(std::strlen(find)) : 0;
  if (m == 0) {
    out = src;
    return;
  }
  int len = src.length();
  for (int at = 0; at < len;) {
    int end;
    int k = FindIgnoringCase(gbasep, src.data() + at, len - at, find, m, &end);
    if (k < 0) {
      result.cat_data(src.data() + at, len - at);
      break;
    }
    result.cat_data(src.data() + at, k);
    result.catc(repl);
    // Past the matched text itself: its upper-case form may be longer or
    // shorter than find, and skipping find's length would split a
    // character.
    at += end;
  }
  out = std::move(result);
}

int NormalizeLineEndings(const char* src, int n, char* dst, int cap, const char* eol) {
  if (cap < 1 || n < 1) return 0;
  int k = eol ? int(std::strlen(eol)) : 0;
  int written = 0;
  // Each put stops at cap; true while dst has room left.
  auto put = [&](const char* bytes, int count) {
    for (int i = 0; i < count && written < cap; i++) dst[written++] = bytes[i];
    return written < cap;
  };
  if (k == 0) {
    for (int i = 0; i < n; i++)
      if (src[i] != '\r' && src[i] != '\n' && !put(src + i, 1)) break;
    return written;
  }
  bool afterCr = false;
  for (int i = 0; i < n; i++) {
    char c = src[i];
    bool room = true;
    if (c == '\n') {
      room = put(eol, k);  // CR LF and a lone LF alike
    } else {
      if (afterCr) room = put(eol, k);  // the CR before this byte
      if (room && c != '\r') room = put(&c, 1);
    }
    afterCr = c == '\r';
    if (!room) return written;
  }
  if (afterCr) put(eol, k);
  return written;
}

// ---- Identifier and period text ----

void SHA1DigestToStr(const unsigned char* digest, hstring& out, bool grouped) {
  // 40 digits and at most four "-", written into one buffer and copied once.
  char text[48];
  int n = 0;
  for (int i = 0; i < 20; i++) {
    if (grouped && i > 0 && i % 4 == 0) text[n++] = '-';
    text[n++] = ToHex(digest[i] >> 4);
    text[n++] = ToHex(digest[i] & 15);
  }
  out.copy_data(text, n);
}

void UUIDToStr(const m4_uuid_t* id, hstring& out, bool grouped) { SHA1DigestToStr(id->bytes, out, grouped); }

namespace {

// Each byte's value as a hexadecimal digit (either case), -1 for the others.
struct HexValues {
  int8_t v[256];
  constexpr HexValues() : v{} {
    for (int c = 0; c < 256; c++)
      v[c] = int8_t(c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                           : -1);
  }
};
constexpr HexValues kHexValues{};

}  // namespace

void UUIDFromText(m4_uuid_t* id, const unsigned char* text, size_t n) {
  memset(id->bytes, 0, sizeof id->bytes);
  int filled = 0, high = -1;
  for (size_t i = 0; i < n && filled < int(sizeof id->bytes); ++i) {
    const int digit = kHexValues.v[text[i]];
    if (digit < 0) continue;
    if (high < 0) {
      high = digit;
    } else {
      id->bytes[filled++] = uint8_t(high << 4 | digit);
      high = -1;
    }
  }
}

void UUIDFromPStr(m4_uuid_t* id, const unsigned char* text) { UUIDFromText(id, text + 1, text[0]); }

void UUIDFromCStr(m4_uuid_t* id, const char* text) {
  const size_t n = text ? strnlen(text, 255) : 0;
  UUIDFromText(id, reinterpret_cast<const unsigned char*>(text ? text : ""), n);
}

m4_uuid_t StringToUUID(const hstring& text) {
  m4_uuid_t id{};
  text.parse_uuid(&id);
  return id;
}

void UUIDToPStr(const m4_uuid_t* id, unsigned char* out, bool grouped) {
  hstring text;
  UUIDToStr(id, text, grouped);
  text.topstr(reinterpret_cast<char*>(out), 255);  // 44 bytes at most
}

void CalPeriodToStr(const m4_period_t* period, hstring& out) {
  hstring text;
  text.catlong(period->year[0] << 8 | period->year[1]).catchr('-');
  text.catlong(period->month).catchr('-');
  text.catlong(period->day).catchr(' ');
  text.catlong(period->hour).catchr(':');
  text.catlong(period->minute).catchr(':');
  text.catlong(period->second).catchr(' ');
  text.catuint32(period->length);
  out = std::move(text);
}

void CalPeriodFromPStr(m4_period_t* period, const unsigned char* text) {
  const int last = text[0];
  int pos = 1;
  unsigned char digits[256];
  // The digit run at pos into digits; pos moves past all of it. Runs longer
  // than 31 digits keep their first 31 (and read as no number).
  auto collect = [&]() {
    digits[0] = 0;
    while (pos <= last && text[pos] >= '0' && text[pos] <= '9') {
      if (digits[0] < 31) digits[++digits[0]] = text[pos];
      pos++;
    }
  };
  collect();
  int32_t year = StrToLongInt(digits);
  period->year[0] = uint8_t(year >> 8);
  period->year[1] = uint8_t(year);
  static const char kSeparators[] = "-- :: ";
  uint8_t* fields[] = {&period->month, &period->day, &period->hour, &period->minute, &period->second};
  for (int f = 0; f < 6; f++) {
    // A separator that is the text's last byte has no field after it.
    if (pos >= last || text[pos] != kSeparators[f]) return;
    pos++;
    collect();
    if (f < 5) {
      *fields[f] = uint8_t(StrToLongInt(digits));
    } else {
      period->length = uint32_t(StrToLongInt64(digits, false));
      if (pos > last) period->sizeClass = uint8_t(PeriodSizeClass(period->length));
    }
  }
}
