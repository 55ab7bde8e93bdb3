#include "output/r4repkeys.h"

int HandleRepWKey(int, int32_t, int, bool) { return 0; }
