// Fuzz target of the walk a print job makes over its report objects
// before printing: the input is walked as a stream (HTML blocks laid out,
// every other item passed over). Fails on a crash, a leak or a read
// outside the input; an item the walk does not know ends the walk.
#include <cstddef>
#include <cstdint>

#include "platform/osreport.h"
#include "output/r4docout.h"
#include "output/r4preflight.h"
#include "fuzz_init.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  PreflightRenderHTMLOf(data, int(size));
  OSThreadPrintHtml() = OSPrintHtmlState{};
  SetThreadExportWriteMode(0);
  return 0;
}
