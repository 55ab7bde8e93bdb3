#include "forms/g4keys.h"

#include "commands/w4keys.h"
#include "forms/g4docedit.h"
#include "forms/g4repgenhooks.h"
#include "winmgr/w4wait.h"


bool HandleDocKey(int wn, int32_t key, bool) {
  switch (key) {
    case 0xF700: DocMoveSels(short(wn), 0, -1); return true;
    case 0xF701: DocMoveSels(short(wn), 0, 1); return true;
    case 0xF702: DocMoveSels(short(wn), -1, 0); return true;
    case 0xF703: DocMoveSels(short(wn), 1, 0); return true;
    default: return false;
  }
}

bool HandleRepGenDKey(int wn, int32_t key, bool, bool) {
  if (wn == 0) return false;
  int code = M4NavChar(key);
  if (WindowIsMirrored(short(wn))) code = code == 7 ? 9 : code == 9 ? 7 : code;
  switch (code) {
    case 5:
      return gRepGenHooks.deleteMarked(short(wn));
    case 7:
      gRepGenHooks.moveMarked(short(wn), -1);
      return true;
    case 9:
      gRepGenHooks.moveMarked(short(wn), 1);
      return true;
    default:
      return false;
  }
}
