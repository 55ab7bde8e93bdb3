#include "output/r4reptrack.h"

bool Rep2Hit(int /*wn*/, int32_t /*point*/, bool /*shift*/, bool /*doubleClick*/) { return false; }

void EndTrackRep(int /*wn*/, int32_t /*point*/, bool /*doubleClick*/) {}
