#include "wire/c4memreader.h"

#include "records/m4fatal.h"

void mem_reader::set(const void* bytes, int32_t n, int32_t position) {
  data = static_cast<const unsigned char*>(bytes);
  length = n;
  pos = position;
  failed = 0;
}

void mem_reader::clear() { set(nullptr, 0, 0); }

int16_t mem_reader::get_int() {
  if (pos < length && (pos & 1)) M4Fatal("unaligned get", &pos, M4Long);
  uint16_t v = 0;
  for (int i = 0; i < 2; i++) {
    v = uint16_t(v << 8);
    if (pos >= 0 && pos < length) v |= data[pos];
    else failed = 1;
    pos++;
  }
  return int16_t(v);
}
