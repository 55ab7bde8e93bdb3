#include "records/m4runpack.h"

#include <cstring>

#include "base/hstring.h"
#include "values/m4numtext.h"
#include "values/m4val.h"

void RUnpack(const unsigned char* text, int length, hstring& out) {
  hstring result;
  int at = 0;
  while (at < length) {
    if (text[at] == 0x06 && length - at > 16) {
      m4val v;
      std::memcpy(v.b, text + at + 1, 16);
      hstring number;
      ValToStr(&v, 5, number);
      result.cat(number);
      at += 17;
    } else {
      result.catchr(char(text[at]));
      at++;
    }
  }
  out = result;
}
