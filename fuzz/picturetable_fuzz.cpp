// Fuzz target of the picture table: the bytes are a picture table as the
// program's picture file loads it (entries of a 12-byte head and
// width x height x 4 pixel bytes, ended by number 0, which a table may
// lack). The walk must stay inside the table, every entry it answers must
// hold its pixels inside it, and the look-ups, dimmed copies and raw images
// made of them must not read past it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/osimages.h"
#include "fuzz_init.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  // A copy of exactly the table's size, so that a read past it is seen.
  std::vector<uint8_t> table(data, data + size);
  const uint8_t* begin = table.data();
  const uint8_t* end = begin + table.size();
  OSWalkPictureTable(begin, table.size());
  OSSetPictureTable(begin, table.size());
  // The numbers named in the first heads, in both resolutions.
  for (size_t at = 0; at + 2 <= table.size() && at < 64; at += 12) {
    const int number = (table[at] << 8) | table[at + 1];
    for (int resolution = 0; resolution < 2; resolution++) {
      OSPictureEntry e;
      if (!OSFindPicture(number, resolution, &e)) continue;
      if (e.pixels < begin || e.pixels + e.length > end) abort();
      if (uint64_t(e.width) * uint64_t(e.height) * 4 != e.length) abort();
      std::vector<uint8_t> dimmed(e.length);
      OSDimPixels(e.pixels, dimmed.data(), e.length);
      DataToNSImage(e.pixels, e.length, e.width, e.height, kImageRaw);
      DrawM4Pix3(0, int16_t(number), 0, 0, 36, 36, 1.0, resolution == 1, true, false);
    }
  }
  OSSetPictureTable(nullptr, 0);
  return 0;
}
