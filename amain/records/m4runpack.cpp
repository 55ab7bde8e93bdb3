#include "records/m4runpack.h"

#include <cstring>

#include "base/hstring.h"
#include "defs/d8lang.h"
#include "engine/d4types.h"
#include "engine/d4byteturn.h"
#include "records/m4convert.h"
#include "values/m4val.h"

namespace {

constexpr int kMaxText = 255;

int BE16(const unsigned char* p) { return int16_t(uint16_t(p[0] << 8 | p[1])); }

}  // namespace

void RUnpack(const unsigned char* text, int length, hstring& out) {
  hstring result;
  int at = 0;
  while (at < length && result.length() < kMaxText) {
    const unsigned char tag = text[at];
    const int left = length - at - 1;
    if (tag == 6) {
      if (left < 16) break;
      m4val v;
      std::memcpy(v.b, text + at + 1, 16);
      hstring number;
      M4To2Str(&v, M45Val, 0, number, 0);
      result.cat(number);
      at += 17;
    } else if (tag == 5) {
      if (left < 2) break;
      const int type = BE16(text + at + 1);
      // The value is read from a copy with room for the largest value, so
      // a length read from a string's first byte never reaches past it.
      unsigned char value[256] = {};
      const int avail = left - 2 < 255 ? left - 2 : 255;
      std::memcpy(value, text + at + 3, size_t(avail));
      const int n = DataM4Length(value, int16_t(type));
      if (n <= 0 || n > avail) break;
      ByteTurnField(type, n, value);
      hstring shown;
      M4To2Str(value, M4Type(type), 0, shown, 0);
      result.cat(shown);
      at += 3 + n;
    } else if (tag == 4) {
      if (left < 2) break;
      hstring message;
      HSetStr(message, BE16(text + at + 1));
      result.cat(message);
      at += 3;
    } else {
      result.catchr(char(tag));
      at++;
    }
  }
  if (result.length() > kMaxText) {
    hstring cut;
    result.left(kMaxText, cut);
    result = cut;
  }
  out = result;
}

void RUnpack(const unsigned char* packed, unsigned char* out) {
  hstring text;
  RUnpack(packed + 1, packed[0], text);
  text.topstr(reinterpret_cast<char*>(out), kMaxText);
}
