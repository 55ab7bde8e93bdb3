#include "links/l4recid.h"

#include "records/m4progtype.h"

bool IsOstrel2(bool flag) {
  const int type = ProgramType();
  const bool inGroup = type == 7 || type == 8 || type == 13;
  return inGroup ? flag : !flag;
}
