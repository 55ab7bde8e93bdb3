#include "startup/m4features.h"

#include <cstdint>

#include "startup/m4global.h"

namespace {

bool (*g_sample_reader)(int32_t*, uint8_t*) = nullptr;

}  // namespace

bool HasKPIs() {
  // No script routines can be called yet: the objects define no "HasKPIs".
  return false;
}

void SetSampleDatabaseReader(bool (*reader)(int32_t* deflag, uint8_t* devByte)) { g_sample_reader = reader; }

void UpdateSampleDatabaseFlag() {
  int32_t deflag = 0;
  uint8_t devByte = 0;
  if (!g_sample_reader || !g_sample_reader(&deflag, &devByte)) {
    deflag = 0;
    devByte = 0;
  }
  ggp->sampleDatabase = deflag != 0 ? 1 : 0;
  ggp->devSetByte = devByte;
}
