// Fuzz target of the report-object stream: the input is replayed as a
// chunk of report objects on the text medium (every item the replay knows
// runs its local operation; anything else refuses the rest of the chunk),
// and read as a style record of each version. Fails on a crash, a leak or
// a read outside the input.
#include <cstddef>
#include <cstdint>

#include "base/m4thread.h"
#include "forms/g4style.h"
#include "output/r4jobarea.h"
#include "output/r4media.h"
#include "output/r4repobj.h"
#include "wire/c4memreader.h"
#include "fuzz_init.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  // The text medium collects in memory; no files are written by a stream
  // unless it names them, and then only under "Export/".
  SetMedia(kMediaNone);
  SetThreadRepCancel(0);
  SetupPrintJobArea(&ThreadPrintJob());
  unsigned char cancelled = 0;
  int32_t version = 2;
  DoRepObj(data, int(size), &cancelled, &version);
  DisposeThreadScrTxtH();
  SetThreadRepCancel(0);
  for (int version = 0; version <= 6; version++) {
    mem_reader in;
    in.set(data, int32_t(size), 0);
    m4style style{};
    in.get_style(&style, version);
  }
  return 0;
}
