#include "forms/g4keys.h"

bool HandleDocKey(int, int32_t, bool) { return false; }

bool HandleRepGenDKey(int, int32_t, bool, bool) { return false; }
