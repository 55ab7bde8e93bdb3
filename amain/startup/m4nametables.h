// The block marks of the start-up sequence: InitBlockMem marks, once at
// start, which blocks a client keeps in its block cache. The fixed slots of
// the registers and settings blocks (ggp->dbc) are in defs/d8dbcnames.h;
// SetupDBCnames, which fills them after every build of the data
// dictionary, in defs/d8lookup.h.
#pragma once

#include "defs/d8dbcnames.h"

void InitBlockMem();
