#include "defs/d8dbcnames.h"

#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"

void SetupDBCnames() {
#define M4_FILL_REGISTER_SLOT(name) gdefsp->dbc.name = NameToVc(gdefsp, #name);
#define M4_FILL_BLOCK_SLOT(name) gdefsp->dbc.name = NameToBlock(#name);
  M4_REGISTER_SLOTS(M4_FILL_REGISTER_SLOT)
  M4_BLOCK_SLOTS(M4_FILL_BLOCK_SLOT)
#undef M4_FILL_REGISTER_SLOT
#undef M4_FILL_BLOCK_SLOT
}
