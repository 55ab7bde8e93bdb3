// Fuzz target of the business-intelligence sums requests (2006 and 2007)
// as the server reads them: the first byte picks the request, the rest is
// its body, answered from a small published cube. Nothing may crash, leak,
// read outside the input or loop without bound.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/m4area.h"
#include "forms/g4bisums.h"
#include "fuzz_init.h"
#include "server/s4services.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"

namespace {

std::shared_ptr<const bi_ctx> FuzzCube() {
  auto cube = std::make_shared<bi_ctx>();
  for (int set = 0; set < kBIDataSets; set++)
    for (int i = 0; i < 24; i++) {
      bi_datum d;
      d.FactDate = m4date{int16_t(1 + i % 28), int16_t(1 + i % 12), int16_t(2024 + i / 12), 0};
      SetM4IntVal(&d.Amount, i * 10 + set);
      SetM4IntVal(&d.Quantity, i);
      for (int k = 0; k < kBIKeys; k++) d.Keys[k] = i % 3 == 0 ? "" : "K" + std::to_string(i % 5) + ",X";
      cube->Facts[set].push_back(std::move(d));
    }
  return cube;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  PublishBICubeForTests(FuzzCube());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 8192) return 0;
  const int16_t type = (data[0] & 1) ? mpGetBIDateRangeSums : mpGetBISums;
  mem_reader in;
  in.set(data + 1, int32_t(size - 1), 0);
  m4area* out = NewM4Area();
  (void)DoSumRequest(type, in, out);
  FreeM4Area(out);
  return 0;
}
