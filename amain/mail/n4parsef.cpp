#include "mail/n4parsef.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>

namespace {

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsHex(unsigned char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int HexValue(unsigned char c) { return IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// Reads one conversion spec at f (after '%'); fills its parts and returns
// the position after it.
struct Spec {
  bool suppress = false;
  int width = -1;
  bool half = false;
  char letter = 0;
  const char* set = nullptr;  // after '[' (for '[')
  const char* after = nullptr;
};

Spec ReadSpec(const char* f) {
  Spec s;
  if (*f == '*') {
    s.suppress = true;
    f++;
  }
  if (IsDigit(static_cast<unsigned char>(*f))) {
    s.width = 0;
    while (IsDigit(static_cast<unsigned char>(*f))) s.width = s.width * 10 + (*f++ - '0');
  }
  if (*f == 'h' || *f == 'H') {
    s.half = true;
    f++;
  } else if (*f == 'l' || *f == 'L') {
    f++;
  }
  s.letter = *f;
  if (*f) f++;
  if (s.letter == '[') {
    s.set = f;
    if (*f == '^') f++;
    if (*f == ']') f++;
    while (*f && *f != ']') f++;
    if (*f == ']') f++;
  }
  s.after = f;
  return s;
}

// Adds the stop bytes of a scan set; false for a range that runs backwards.
bool SetStops(const char* set, bool stop[256]) {
  bool negate = false;
  if (*set == '^') {
    negate = true;
    set++;
  }
  bool member[256] = {};
  const char* p = set;
  if (*p == ']') member[static_cast<unsigned char>(*p++)] = true;
  if (*p == '-') member[static_cast<unsigned char>(*p++)] = true;
  while (*p && *p != ']') {
    if (p[1] == '-' && p[2] == ']') {
      member[static_cast<unsigned char>(*p)] = true;
      p += 2;
      continue;
    }
    if (p[1] == '-' && p[2] && p[2] != ']') {
      const unsigned char a = static_cast<unsigned char>(p[0]), b = static_cast<unsigned char>(p[2]);
      if (b < a) return false;
      for (int c = a; c <= b; c++) member[c] = true;
      p += 3;
      continue;
    }
    member[static_cast<unsigned char>(*p++)] = true;
  }
  for (int c = 1; c < 256; c++) stop[c] = negate ? !member[c] : member[c];
  return true;
}

// The look-ahead stops of the format after a conversion.
void LookAhead(const char* f, bool stop[256]) {
  for (;;) {
    if (!*f) return;
    if (*f != '%') {
      if (*f != ' ' && *f != '\t') stop[static_cast<unsigned char>(*f)] = true;
      else stop[static_cast<unsigned char>(*f)] = true;
      return;
    }
    Spec next = ReadSpec(f + 1);
    switch (next.letter) {
      case '%': stop['%'] = true; return;
      case 'd':
        for (int c = '0'; c <= '9'; c++) stop[c] = true;
        return;
      case 'x':
        for (int c = 0; c < 256; c++)
          if (IsHex(static_cast<unsigned char>(c))) stop[c] = true;
        return;
      case 's':
      case 'c':
        f = next.after;
        continue;
      default: return;
    }
  }
}

}  // namespace

int parsef(const char* text, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
  const char* f = format;
  int count = 0;
  while (*f) {
    if (*f == ' ' || *f == '\t') {
      while (*t == ' ' || *t == '\t') t++;
      f++;
      continue;
    }
    if (*f != '%' || f[1] == '%') {
      const char want = *f == '%' ? '%' : *f;
      if (*t != static_cast<unsigned char>(want)) break;
      t++;
      f += *f == '%' ? 2 : 1;
      continue;
    }
    Spec s = ReadSpec(f + 1);
    f = s.after;
    bool stop[256] = {};
    stop[0] = true;
    switch (s.letter) {
      case 'd':
        for (int c = 1; c < 256; c++) stop[c] = !IsDigit(static_cast<unsigned char>(c));
        break;
      case 'x':
        for (int c = 1; c < 256; c++) stop[c] = !IsHex(static_cast<unsigned char>(c));
        break;
      case '[':
        if (!SetStops(s.set, stop)) {
          va_end(args);
          return count;
        }
        break;
      default: break;
    }
    stop[0] = true;
    LookAhead(f, stop);
    if (s.letter == 'd' || s.letter == 'x') {
      const int base = s.letter == 'd' ? 10 : 16;
      // Too many digits wrap around rather than overflow.
      uint32_t value = 0;
      int n = 0;
      while (!stop[*t]) {
        if (s.width < 0 || n < s.width) value = value * base + uint32_t(base == 10 ? *t - '0' : HexValue(*t));
        n++;
        t++;
      }
      if (!s.suppress) {
        if (s.half) *va_arg(args, int16_t*) = int16_t(value);
        else *va_arg(args, int32_t*) = int32_t(value);
      }
      count++;
    } else if (s.letter == 's' || s.letter == 'c' || s.letter == '[') {
      const int width = s.width >= 0 ? s.width : (s.letter == 'c' ? 1 : -1);
      char* out = s.suppress ? nullptr : va_arg(args, char*);
      int n = 0;
      while (!stop[*t]) {
        if (width < 0 || n < width) {
          if (out) out[n] = char(*t);
          n++;
        }
        t++;
      }
      if (out) out[n] = 0;
      count++;
    } else {
      count++;
    }
  }
  va_end(args);
  return count;
}
