#include "records/m4texts.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4filelock.h"
#include "base/m4lang.h"
#include "base/m4langstate.h"
#include "defs/d8lang.h"
#include "engine/d4byteturn.h"
#include "records/m4convert.h"
#include "values/m4date.h"

namespace {

constexpr int kPatternMonthBase = 8661;

void ToPstr(const std::string& s, unsigned char* out) {
  const size_t n = s.size() > 255 ? 255 : s.size();
  out[0] = uint8_t(n);
  if (n) std::memcpy(out + 1, s.data(), n);
}

std::string Two(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

// Byte by byte up to limit: the pieces are a few bytes long, below what a
// call to memcpy pays for itself. The end.
unsigned char* PutBytes(unsigned char* p, unsigned char* limit, const char* bytes, size_t n) {
  for (size_t i = 0; i < n && p < limit; i++) *p++ = uint8_t(bytes[i]);
  return p;
}

// n in decimal up to limit, with a leading "0" after any sign when zero
// asks and the number has one digit. The end.
unsigned char* PutNumber(unsigned char* p, unsigned char* limit, int n, bool zero) {
  char digits[16];
  char* d = digits + sizeof digits;
  const unsigned magnitude = n < 0 ? 0u - unsigned(n) : unsigned(n);
  unsigned u = magnitude;
  do *--d = char('0' + u % 10); while ((u /= 10) > 0);
  if (zero && magnitude < 10) *--d = '0';
  if (n < 0) *--d = '-';
  return PutBytes(p, limit, d, size_t(digits + sizeof digits - d));
}

}  // namespace

void DateToString(const m4date* date, const char* pattern, unsigned char* out) {
  out[0] = 0;
  if (!date || date->year == 0 || !pattern || !*pattern) return;
  char order[3];
  int parts = 0, days = 0, months = 0, years = 0;
  char separator = 0;
  for (const char* p = pattern; *p; p++) {
    const char c = *p;
    int* count = c == 'D' ? &days : c == 'M' ? &months : c == 'Y' ? &years : nullptr;
    if (!count) {
      separator = c;
      continue;
    }
    if (*count == 0 && parts < 3) order[parts++] = c;
    (*count)++;
  }
  // Written straight into the result; only a long month name can reach
  // the 255-byte end, where the text is cut.
  unsigned char* const begin = out + 1;
  unsigned char* const limit = out + 256;
  unsigned char* p = begin;
  for (int i = 0; i < parts; i++) {
    if (i > 0 && p != begin && separator) p = PutBytes(p, limit, &separator, 1);
    if (order[i] == 'D') {
      p = PutNumber(p, limit, date->day, days == 2);
    } else if (order[i] == 'M' && months == 3) {
      hstring name;
      HSetStr(name, kPatternMonthBase + date->month);
      p = PutBytes(p, limit, name.data(), size_t(name.length()));
    } else if (order[i] == 'M') {
      p = PutNumber(p, limit, date->month, months == 2);
    } else {
      p = PutNumber(p, limit, years == 4 ? date->year : date->year % 100, true);
    }
  }
  out[0] = uint8_t(p - begin);
}

void TimeToStr(const M4TimeRec* time, unsigned char* out) {
  out[0] = 0;
  if (!time || time->hour == -1) return;
  ToPstr(Two(time->hour) + ":" + Two(time->minute) + ":" + Two(time->second), out);
}

void DurationToStr(const M4DurationRec* duration, hstring& out) {
  out = hstring();
  if (!duration || duration->hours == -1 || duration->minutes == -1 || duration->seconds == -1 ||
      duration->hundredths == -1)
    return;
  char text[40];
  char* p = text;
  auto two = [&p](int n) {
    n = n < 0 ? 0 : n % 100;
    *p++ = char('0' + n / 10);
    *p++ = char('0' + n % 10);
  };
  if (duration->hours > 23) {
    char days[8];
    int n = duration->hours / 24, k = 0;
    do days[k++] = char('0' + n % 10); while ((n /= 10) > 0);
    while (k > 0) *p++ = days[--k];
    *p++ = 'd';
    *p++ = ' ';
  }
  two(duration->hours % 24);
  *p++ = ':';
  two(duration->minutes);
  *p++ = ':';
  two(duration->seconds);
  if (duration->hundredths > 0) {
    *p++ = '.';
    two(duration->hundredths);
  }
  out.copy_data(text, int(p - text));
}

void ValToString(const void* value, M4Type type, const char* thousands, const char* decimal, unsigned char* out,
                 bool cut) {
  // The number is written with "Z" and "Y" as its separators and the
  // thousands separator on, then they are replaced: so any one-byte
  // separator works whatever the thread's format holds.
  // The writer reads the execution context's state when it has one.
  m4LangState* state = ExecLangState(nullptr);
  m4LangState own;
  ClearLangState(&own);
  if (!state) SetCurrentLangState(&own);
  m4LangState* now = ExecLangState(nullptr);
  const m4LangState saved = *now;
  now->decimalPt[0] = 1;
  now->decimalPt[1] = 'Z';
  now->thousSep[0] = 1;
  now->thousSep[1] = 'Y';
  now->thousSepf = 1;
  hstring written;
  M4To2Str(value, type, 0, written, 0);
  *now = saved;
  if (!state) SetCurrentLangState(nullptr);
  std::string text = Str(written);
  if (text.size() > 255) text.resize(255);
  auto mapped = [](const char* with) -> int {
    if (!with || !*with || static_cast<unsigned char>(with[0]) > 127) return -1;
    return with[0];
  };
  const int th = mapped(thousands), dc = mapped(decimal);
  std::string result;
  for (char c : text) {
    if (c == 'Y') {
      if (th >= 0) result += char(th);
    } else if (c == 'Z') {
      if (dc >= 0) result += char(dc);
    } else {
      result += c;
    }
  }
  if (cut && decimal && *decimal) {
    const size_t last = result.rfind(decimal[0]);
    if (last != std::string::npos) result.resize(last);
  }
  ToPstr(result, out);
}

void M4PadString(const void* value, M4Type type, int16_t width, char pad, bool right, unsigned char* out) {
  hstring written;
  M4To2Str(value, type, 0, written, 0);
  std::string text = Str(written);
  if (text.size() > 255) text.resize(255);
  const size_t w = width < 0 ? 0 : size_t(width > 255 ? 255 : width);
  if (text.size() > w) text.resize(w);
  const std::string fill(w - text.size(), pad);
  ToPstr(right ? fill + text : text + fill, out);
}

void M4ToPackStr(const void* value, int16_t type, unsigned char* out) {
  int n = DataM4Length(value, type);
  if (n < 0) n = 0;
  if (n > 252) n = 252;
  out[0] = uint8_t(n + 3);
  out[1] = 5;
  out[2] = uint8_t(uint16_t(type) >> 8);
  out[3] = uint8_t(type);
  if (n) std::memcpy(out + 4, value, size_t(n));
  ByteTurnField(type, n, out + 4);
}

void DBTurnField(int16_t type, void* value) { ByteTurnField(type, 0, value); }

void SpaceRemove(unsigned char* text) {
  while (text[0] > 0 && text[text[0]] == ' ') text[0]--;
}

void GetFrRect(M4Rect* rect, int16_t left, int16_t top, int16_t width, int16_t lines) {
  rect->top = int16_t(top - 9);
  rect->left = int16_t(left - 7);
  rect->bottom = int16_t(top + 16 * lines + 7);
  rect->right = int16_t(left + width + 7);
}
