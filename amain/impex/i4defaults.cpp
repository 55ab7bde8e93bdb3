#include "impex/i4defaults.h"

#include "records/m4blocks.h"

int16_t GetDefaultVATLaw() {
  int64_t law = -1;
  if (!M4BlockGetInt(kInstallationBlocks, "CYBlock", "VATLaw", &law)) return -1;
  return int16_t(law);
}
