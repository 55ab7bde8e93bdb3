// Fuzz target of the restaurant table layout: the first 12 bytes place the
// table view and the press, the rest is a layout buffer as a script fills
// it (entries of five big-endian numbers and four length-byte texts, ended
// by a negative first number, which a buffer may lack). The reader must
// stay inside the buffer and the hit test must name a table it read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/m4filelock.h"
#include "commands/w4fieldmoves.h"
#include "controls/w4mouse.h"
#include "controls/w4track.h"
#include "fuzz_init.h"
#include "links/l4phonecalls.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 12 || size > 65536) return 0;
  auto n16 = [&](size_t i) { return int16_t((data[i] << 8) | data[i + 1]); };
  const M4Rect a{n16(0), n16(2), n16(4), n16(6)};
  const int32_t point = MakeM4Point(n16(8), n16(10));
  // A copy of exactly the layout's size, so that a read past it is seen.
  std::vector<uint8_t> layout(data + 12, data + size);
  int pos = 0;
  int tables = 0;
  TableLayout t;
  while (GetTableFromLayoutHandle(layout.data(), int(layout.size()), &pos, &t)) {
    if (pos <= 0 || size_t(pos) > layout.size()) abort();  // an entry read past the buffer
    tables++;
  }
  const int hit = HitTableLayout(layout.data(), int(layout.size()), a, point);
  if (hit < -1 || hit >= tables) abort();
  return 0;
}
