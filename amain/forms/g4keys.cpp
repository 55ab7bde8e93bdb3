#include "forms/g4keys.h"

#include "forms/g4docedit.h"

bool HandleDocKey(int wn, int32_t key, bool) {
  switch (key) {
    case 0xF700: DocMoveSels(short(wn), 0, -1); return true;
    case 0xF701: DocMoveSels(short(wn), 0, 1); return true;
    case 0xF702: DocMoveSels(short(wn), -1, 0); return true;
    case 0xF703: DocMoveSels(short(wn), 1, 0); return true;
    default: return false;
  }
}

bool HandleRepGenDKey(int, int32_t, bool, bool) { return false; }
