#include "accounting/a4transcodes.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

// Leading blanks skipped; digits after an optional '-' up to the first
// other byte; saturated to 32 bits; 0 for none.
int32_t NumberOf(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  int64_t value = 0;
  bool negative = false;
  size_t i = 0;
  if (i < s.size() && s[i] == '-') {
    negative = true;
    i++;
  }
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++) {
    value = value * 10 + (s[i] - '0');
    if (value > INT32_MAX) value = INT32_MAX;
  }
  return int32_t(negative ? -value : value);
}

void SplitEnd(std::string_view side, int* type, int32_t* number) {
  const size_t dot = side.find('.');
  if (dot == std::string_view::npos) {
    *type = 0;
    *number = NumberOf(side);
    return;
  }
  *type = int(NumberOf(side.substr(0, dot)));
  *number = NumberOf(side.substr(dot + 1));
}

}  // namespace

std::string StrTRCode(int code) { return std::to_string(code); }

TransRange Split2Trans(std::string_view range) {
  TransRange r;
  const size_t colon = range.find(':');
  SplitEnd(range.substr(0, colon), &r.firstType, &r.firstNumber);
  if (colon == std::string_view::npos) {
    r.lastType = r.firstType;
    r.lastNumber = r.firstNumber;
  } else {
    SplitEnd(range.substr(colon + 1), &r.lastType, &r.lastNumber);
  }
  return r;
}

void ConvertSpecStr(unsigned char*, std::string_view) {}
