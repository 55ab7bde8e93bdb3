#include "vm/g4styp.h"

stack_type FieldToStackType(int m4type) {
  if (m4type < 0 || m4type >= kM4TypeCount) return STYP_UNK;
  switch (BaseType(m4type)) {
    case M4Str: return STYP_STR;
    case M4Val: return STYP_VAL;
    case M4Long: return STYP_LONGINT;
    case M4Date: return STYP_DATE;
    case M4Int: return STYP_INT;
    case M4Bool: return STYP_BOOL;
    case M4Time: return STYP_TIME;
    case M4Duration: return STYP_DURATION;
    case M4ULong64: return STYP_ULONG64;
    default: return STYP_UNK;
  }
}

stack_type M4TypeToStyp(int m4type) {
  const stack_type t = FieldToStackType(m4type);
  return t == STYP_BOOL || t == STYP_ULONG64 ? STYP_UNK : t;
}

M4Type StackToFieldType(stack_type type) {
  switch (type) {
    case STYP_BOOL: return M4Bool;
    case STYP_INT: return M4Int;
    case STYP_STR: return M4Str;
    case STYP_VAL: return M4Val;
    case STYP_LONGINT: return M4Long;
    case STYP_DATE: return M4Date;
    case STYP_TIME: return M4Time;
    case STYP_DURATION: return M4Duration;
    case STYP_ULONG64: return M4ULong64;
    default: return M4Type(0);
  }
}
