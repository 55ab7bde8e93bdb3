#include "devtools/t4devmode.h"

#include "startup/m4global.h"

bool DeveloperMode() { return ggp && ggp->devSetByte != 0; }
