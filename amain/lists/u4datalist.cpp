#include "lists/u4datalist.h"

namespace {

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Reads a length-byte string at *at within end; false when it does not fit.
bool PString(const uint8_t* base, size_t* at, size_t end, std::string* out) {
  if (*at >= end) return false;
  const size_t n = base[*at];
  if (*at + 1 + n > end) return false;
  out->assign(reinterpret_cast<const char*>(base + *at + 1), n);
  *at += 1 + n;
  return true;
}

}  // namespace

void WalkDataList(const uint8_t* area, size_t size, const std::function<bool(const DataListRow&)>& visit) {
  if (!area || size < 8) return;
  const uint32_t count = Be32(area);
  size_t at = 8;
  constexpr size_t kHead = 4 + 2 + 1 + 2 + 2;  // length, value, empty text, two values
  for (uint32_t i = 0; i < count; i++) {
    if (at + 4 > size) return;
    size_t length = Be32(area + at);
    if (length == 0 && i + 1 == count) length = size - at;  // the last row, still open
    if (length < kHead || length > size - at) return;
    const size_t end = at + length;
    size_t p = at + 6;
    DataListRow row;
    if (!PString(area, &p, end, &row.text) || p + 4 > end) return;
    p += 4;
    for (;;) {
      std::string name, value;
      if (!PString(area, &p, end, &name) || !PString(area, &p, end, &value)) break;
      row.pairs.emplace_back(std::move(name), std::move(value));
    }
    if (!visit(row)) return;
    at = end;
  }
}
