// Fuzz target of a frame from an NT7000 payment terminal as the socket
// layer hands it on: checked for its header and data lengths, answered or
// traced. Nothing may crash or read outside the input.
#include <cstddef>
#include <cstdint>

#include "fuzz_init.h"
#include "phone/p4devlinks.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 17) return 0;
  TreatNt7000Frame(-1, data, size);
  return 0;
}
