#include "startup/m4features.h"

#include <cstdint>

#include "base/m4thread.h"
#include "defs/d8dbcnames.h"
#include "defs/d8lookup.h"
#include "defs/d8strings.h"
#include "devtools/t4devmode.h"
#include "engine/d4desc.h"
#include "records/m4blockcache.h"
#include "records/m4blocks.h"
#include "startup/m4global.h"

bool HasKPIs() {
  // No script routines can be called yet: the objects define no "HasKPIs".
  return false;
}

void UpdateSampleDatabaseFlag() {
  // "Deflag" of the company's "TempBlock": a sample database; a block or
  // field that is not there is no sample database.
  int64_t deflag = 0;
  if (!M4BlockGetInt(GetThreadCompno(), "TempBlock", "Deflag", &deflag)) deflag = 0;
  ggp->sampleDatabase = deflag != 0 ? 1 : 0;
  // The developer byte is the first byte of "DevSetBlock" as stored.
  uint8_t devByte = 0;
  const BlockDesc* dev = NameToBlock("DevSetBlock");
  if (dev && dev->kind == kBlockKindStatic && dev->length > 0) {
    if (const void* image = BlockLoad(dev)) devByte = *static_cast<const uint8_t*>(image);
  }
  ggp->devSetByte = devByte;
  if (DeveloperMode()) ReloadUserInterfaceFully();
}
