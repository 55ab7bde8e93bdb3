#include "vm/g4styp.h"

#include "engine/d4types.h"

stack_type M4TypeToStyp(int m4type) {
  if (m4type == M4Bool) return STYP_BOOL;
  switch (BaseType(m4type)) {
    case M4Str: return STYP_STR;
    case M4Val: return STYP_VAL;
    case M4Long: return STYP_LONGINT;
    case M4Int: return STYP_INT;
    case M4Date: return STYP_DATE;
    case M4Time: return STYP_TIME;
    case M4Duration: return STYP_DURATION;
    case M4ULong64: return STYP_ULONG64;
    case M4UUID: return STYP_UUID;
    default: return STYP_UNK;
  }
}
