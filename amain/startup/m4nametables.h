// The fixed slots of the registers and settings blocks that native code
// uses: after every build of the data dictionary SetupDBCnames looks each
// name up and stores its descriptor (null when the definitions declare no
// such register or block) in ggp->dbc, a field named after it.
// InitBlockMem marks, once at start, which blocks a client keeps in its
// block cache.
#pragma once

#include "defs/d8dbcnames.h"

void SetupDBCnames();
void InitBlockMem();
