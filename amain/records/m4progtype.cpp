#include "records/m4progtype.h"

#include "vm/m4routines.h"

bool HasSkypeConnection() {
  if (!QslRoutineDefined("HasSkypeConnection")) return false;
  bool result = false;
  return QslCallByName("HasSkypeConnection", {}, &result) && result;
}
