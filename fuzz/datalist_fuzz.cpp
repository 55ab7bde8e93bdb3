// Fuzz target of the data-list walk: the whole input is a data-list area
// as scripts fill it (row count, last row's start, rows with their own
// lengths). Every row visited must lie inside the area; nothing may crash
// or read outside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_init.h"
#include "lists/u4datalist.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  // A copy of exactly the input's size, so that a read past it is seen.
  std::vector<uint8_t> area(data, data + size);
  size_t bytes = 0;
  WalkDataList(area.data(), area.size(), [&](const DataListRow& r) {
    bytes += r.text.size();
    for (const auto& p : r.pairs) bytes += p.first.size() + p.second.size();
    return true;
  });
  if (bytes > size) abort();  // a row's texts came from outside the area
  return 0;
}
