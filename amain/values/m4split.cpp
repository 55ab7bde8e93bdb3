#include "values/m4split.h"

#include <cstring>

#include "base/hstring.h"
#include "base/pstring.h"
#include "values/m4numtext.h"

namespace {

bool InSet(int c, const char* set) { return c != 0 && std::strchr(set, c) != nullptr; }

bool IsRangeSep(int c) { return InSet(c, ",:;"); }
bool IsSplit3Sep(int c) { return InSet(c, " ,:;="); }
bool IsTokenSep(int c) { return InSet(c, " +,-:;"); }
bool IsNotToken(int c) { return InSet(c, " +,-.:;"); }
bool IsSep2(int c) { return InSet(c, "*+,-.:"); }
bool IsObjectSep(int c) { return InSet(c, ",.;"); }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }
bool IsContinuation(int c) { return (c & 0xC0) == 0x80; }

// A reader over a length-byte string with a 1-based index.
struct PReader {
  const unsigned char* p;
  int at;
  bool more() const { return at <= p[0]; }
  int peek() const { return p[at]; }
  void skip_blanks() {
    while (more() && peek() == ' ') at++;
  }
  // dst = the bytes up to the first one for which stop() holds.
  template <typename Stop>
  void take_until(unsigned char* dst, Stop stop) {
    dst[0] = 0;
    while (more() && !stop(peek())) dst[++dst[0]] = uint8_t(p[at++]);
  }
  // The run of bytes for which in() holds; true when it is not empty.
  template <typename In>
  bool skip_run(In in) {
    int from = at;
    while (more() && in(peek())) at++;
    return at > from;
  }
};

void ToPstr(const hstring& h, unsigned char* p) { h.topstr(reinterpret_cast<char*>(p), 255); }

void CopyP(unsigned char* dst, const unsigned char* src) { strpcpy(dst, src); }

// The from and to parts of a range text.
void SplitRange(const hstring& range, unsigned char* from, unsigned char* to) {
  unsigned char r[256];
  ToPstr(range, r);
  Split2Strs(r, from, to);
}

// After a part of a range: the separator run, blanks, the next part; with
// neither a run nor a part, the part repeats prev.
void NextRangePart(PReader& r, const unsigned char* prev, unsigned char* part) {
  bool run = r.skip_run(IsRangeSep);
  r.skip_blanks();
  r.take_until(part, IsRangeSep);
  if (!run && part[0] == 0) CopyP(part, prev);
}

// The object readers: separators skipped before the object and after it;
// keep(dst, byte) decides whether a byte of the object is kept.
template <typename IsSep, typename Keep>
void ExtractPart(const unsigned char* src, int16_t* pos, unsigned char* dst, IsSep isSep, Keep keep) {
  dst[0] = 0;
  int at = *pos < 1 ? 1 : *pos;
  while (at <= src[0]) {
    int c = src[at++];
    if (!isSep(c)) {
      if (keep(dst, c)) dst[++dst[0]] = uint8_t(c);
    } else if (dst[0] > 0) {
      while (at <= src[0] && isSep(src[at])) at++;
      break;
    }
  }
  *pos = int16_t(at);
}

}  // namespace

// ---- Splitters ----

void Split2Strs(const unsigned char* src, unsigned char* from, unsigned char* to) {
  // Parts are made apart first: an output may be the source itself.
  unsigned char a[256], b[256];
  PReader r{src, 1};
  r.skip_blanks();
  r.take_until(a, IsRangeSep);
  NextRangePart(r, a, b);
  CopyP(from, a);
  CopyP(to, b);
}

void Split3Strs(const unsigned char* src, unsigned char* a, unsigned char* b, unsigned char* c) {
  unsigned char first[256], second[256], third[256];
  PReader r{src, 1};
  r.skip_blanks();
  r.take_until(first, IsRangeSep);
  NextRangePart(r, first, second);
  NextRangePart(r, second, third);
  CopyP(a, first);
  CopyP(b, second);
  CopyP(c, third);
}

void Split2Str2(const unsigned char* src, unsigned char* a, unsigned char* b, int width) {
  unsigned char from[256], to[256];
  Split2Strs(src, from, to);
  strp2cpy(a, from, width);
  strp2cpy(b, to, width);
}

void Split2Strs3(const unsigned char* src, unsigned char* a, unsigned char* b) {
  unsigned char first[256];
  PReader r{src, 1};
  r.skip_blanks();
  r.take_until(first, IsSplit3Sep);
  if (r.more()) {
    // One separator byte; "=" separates as a whole run.
    if (r.peek() == '=') r.skip_run([](int c) { return c == '='; });
    else r.at++;
  }
  unsigned char second[256];
  r.skip_blanks();
  r.take_until(second, IsSplit3Sep);
  if (second[0] == 0) CopyP(second, first);
  CopyP(a, first);
  CopyP(b, second);
}

void Split2Longs(const unsigned char* src, int32_t* x, int32_t* y) {
  unsigned char first[256], second[256];
  PReader r{src, 1};
  r.take_until(first, [](int c) { return !IsDigit(c); });
  bool run = r.skip_run([](int c) { return !IsDigit(c); });
  r.take_until(second, [](int c) { return !IsDigit(c); });
  if (!run && second[0] == 0) CopyP(second, first);
  *x = first[0] ? StrToLongInt(first) : -1;
  *y = second[0] ? StrToLongInt(second) : -1;
}

void Split2LongsH(const hstring& h, int32_t* x, int32_t* y) {
  unsigned char p[256];
  ToPstr(h, p);
  Split2Longs(p, x, y);
}

// ---- Ranges ----

bool StringInRange(const hstring& value, const hstring& range) {
  if (range.empty()) return true;
  unsigned char from[256], to[256], v[256];
  SplitRange(range, from, to);
  ToPstr(value, v);
  return strpcomp(from, v) <= 0 && strpcomp(v, to) <= 0;
}

bool LongInRange(int32_t n, const hstring& range) {
  if (range.empty()) return true;
  unsigned char from[256], to[256];
  SplitRange(range, from, to);
  return StrToLongInt(from) <= n && n <= StrToLongInt(to);
}

void FirstInRange(const hstring& range, hstring& out) {
  unsigned char from[256], to[256];
  SplitRange(range, from, to);
  out.copyp(reinterpret_cast<const char*>(from));
}

void LastInRange(const hstring& range, hstring& out) {
  unsigned char from[256], to[256];
  SplitRange(range, from, to);
  out.copyp(reinterpret_cast<const char*>(to));
}

// ---- Tokens and objects ----

bool GetNextToken(const unsigned char* src, int16_t* pos, unsigned char* dst) {
  PReader r{src, *pos < 1 ? 1 : *pos};
  r.skip_blanks();
  r.take_until(dst, IsTokenSep);
  *pos = int16_t(r.at);
  return dst[0] > 0;
}

bool GetNext2Sep(const unsigned char* src, int16_t* pos, unsigned char* dst) {
  PReader r{src, *pos < 1 ? 1 : *pos};
  r.take_until(dst, [](int c) { return !IsSep2(c); });
  *pos = int16_t(r.at);
  return dst[0] > 0;
}

bool GetNextVal(const unsigned char* src, int16_t* pos, m4val* v) {
  unsigned char text[256];
  PReader r{src, *pos < 1 ? 1 : *pos};
  r.skip_blanks();
  r.take_until(text, IsRangeSep);
  *pos = int16_t(r.at);
  StrToValPoint(text, v);
  return text[0] > 0;
}

void ExtractObj(const unsigned char* src, int16_t* pos, unsigned char* dst) {
  // Whole characters: the continuation bytes of the 20th are kept.
  bool keeping = true;
  int chars = 0;
  ExtractPart(src, pos, dst, IsObjectSep, [&](const unsigned char*, int c) {
    if (IsContinuation(c)) return keeping;
    keeping = chars < 20;
    if (keeping) chars++;
    return keeping;
  });
}

void ExtractAddr(const unsigned char* src, int16_t* pos, unsigned char* dst) {
  ExtractPart(src, pos, dst, [](int c) { return c == ','; },
              [](const unsigned char* d, int) { return d[0] < 60; });
}

bool Is_token(const hstring& h) {
  int n = h.length() < 255 ? h.length() : 255;
  for (int i = 0; i < n; i++)
    if (IsNotToken(uint8_t(h.data()[i]))) return false;
  return true;
}

// ---- Separated lists ----

namespace {

// ExtractSeparatedObj over the set of setLen separator bytes.
bool ExtractWithSet(const hstring& src, const char* set, int setLen, int* pos, hstring& out) {
  int at = *pos < 0 ? 0 : *pos;
  int len = src.length();
  if (at >= len) {
    out.copy_data(nullptr, 0);
    return false;
  }
  const char* data = src.data();
  int start = at;
  while (at < len && !(setLen > 0 && std::memchr(set, data[at], size_t(setLen)))) at++;
  out.copy_data(data + start, at - start);
  if (at < len) at++;  // one separator only
  *pos = at;
  return !out.empty() || at < len;
}

}  // namespace

bool ExtractSeparatedObj(const hstring& src, const char* seps, int* pos, hstring& out) {
  return ExtractWithSet(src, seps, seps ? int(std::strlen(seps)) : 0, pos, out);
}

bool ExtractSeparatedObj(const hstring& src, const hstring& seps, int* pos, hstring& out) {
  return ExtractWithSet(src, seps.data(), seps.length(), pos, out);
}

bool ExtractSeparatedObj(const char* data, int n, int ch, int* pos, unsigned char* out, int max) {
  hstring src, part;
  src.copy_data(data, n);
  char sep = char(ch);
  int at = *pos > 0 ? *pos - 1 : *pos;
  bool found = ExtractWithSet(src, &sep, 1, &at, part);
  *pos = at >= 0 ? at + 1 : at;
  part.topstr(reinterpret_cast<char*>(out), max > 255 ? 255 : max);
  return found;
}

bool ExtractSeparatedObj(const unsigned char* src, int ch, int* pos, unsigned char* out, int max) {
  return ExtractSeparatedObj(reinterpret_cast<const char*>(src + 1), src[0], ch, pos, out, max);
}

bool ExtractCommaObj(const unsigned char* src, int* pos, unsigned char* out, int max) {
  return ExtractSeparatedObj(src, ',', pos, out, max);
}

bool ExtractCommaObj(const hstring& src, int* pos, hstring& out) { return ExtractSeparatedObj(src, ",", pos, out); }

void AddToList(const hstring& item, const char* seps, hstring& list) {
  if (list.empty()) {
    list = item;
    return;
  }
  hstring part;
  int pos = 0;
  while (ExtractSeparatedObj(list, seps, &pos, part))
    if (part.eq(item)) return;
  list.catc(seps);
  list.cat(item);
}

// ---- Cursors over C text ----

void GetWord(const char* text, int* pos, hstring& out, int max, int stop) {
  int at = *pos;
  while (text[at] == ' ') at++;
  int start = at;
  while (text[at] != 0 && text[at] != ' ' && uint8_t(text[at]) != (stop & 0xFF) && at - start < max) at++;
  out.copy_data(text + start, at - start);
  *pos = at;
}

void SkipUntil(const char* text, int* pos, int ch) {
  int at = *pos;
  while (text[at] != 0 && uint8_t(text[at]) != (ch & 0xFF)) at++;
  *pos = at;
}

int GetLong(const char* text, int* pos) {
  int at = *pos;
  while (text[at] == ' ') at++;
  unsigned char digits[256];
  digits[0] = 0;
  while (IsDigit(text[at]) && digits[0] < 19) digits[++digits[0]] = uint8_t(text[at++]);
  *pos = at;
  return digits[0] ? StrToLongInt(digits) : 0;
}

bool SkipString(const char* text, int* pos, const char* s) {
  if (!s) return true;
  size_t n = std::strlen(s);
  // strncmp stops at the text's zero, so a text that ends within s fails.
  if (std::strncmp(text + *pos, s, n) != 0) return false;
  *pos += int(n);
  return true;
}
