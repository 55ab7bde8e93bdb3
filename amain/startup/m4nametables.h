// The block marks of the start-up sequence: InitBlockMem marks, once at
// start, which blocks a client keeps in its block cache. The fixed slots of
// the registers and settings blocks (ggp->dbc) and SetupDBCnames, which
// fills them after every build of the data dictionary, are in
// defs/d8dbcnames.h.
#pragma once

#include "defs/d8dbcnames.h"

void InitBlockMem();
